// The crash report of the core's faults and of failed checks before (or
// without) the runtime's own report: a few lines on the board's console
// written register by register, without printf, the heap or interrupts, then
// the core stops (port_halt).
#include <stdint.h>
#include <string.h>

#include "FreeRTOS.h"
#include "board.h"
#include "task.h"

namespace {

constexpr uint32_t kScbCfsr = 0xE000ED28u;  // MemManage, BusFault and UsageFault status
constexpr uint32_t kScbHfsr = 0xE000ED2Cu;
constexpr uint32_t kScbMmfar = 0xE000ED34u;
constexpr uint32_t kScbBfar = 0xE000ED38u;

inline uint32_t reg32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

void put(const char* text) { board_console_write(text, strlen(text)); }

void put_hex(const char* label, uint32_t value) {
  char text[20];
  size_t n = 0;
  text[n++] = ' ';
  while (*label) text[n++] = *label++;
  text[n++] = '=';
  for (int shift = 28; shift >= 0; shift -= 4) text[n++] = "0123456789abcdef"[(value >> shift) & 0xFu];
  board_console_write(text, n);
}

void put_decimal(uint32_t value) {
  char text[10];
  size_t n = sizeof text;
  do {
    text[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  board_console_write(text + n, sizeof text - n);
}

const char* exception_name(uint32_t exception) {
  switch (exception) {
    case 2: return "NMI";
    case 3: return "HardFault";
    case 4: return "MemManage";
    case 5: return "BusFault";
    case 6: return "UsageFault";
    default: return "exception";
  }
}

}  // namespace

extern "C" {

void cortex_m4_crash_report(const char* what, const uint32_t* frame, uint32_t exc_return) {
  __asm volatile("cpsid i" ::: "memory");
  uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  put("\r\n*** CRASH: ");
  put(what);
  put("\r\n");
  put_hex("ipsr", ipsr & 0x1FFu);
  if (frame) {
    put_hex("pc", frame[6]);
    put_hex("lr", frame[5]);
    put_hex("xpsr", frame[7]);
    put_hex("sp", reinterpret_cast<uint32_t>(frame));
    put_hex("exc_return", exc_return);
    put("\r\n");
    put_hex("r0", frame[0]);
    put_hex("r1", frame[1]);
    put_hex("r2", frame[2]);
    put_hex("r3", frame[3]);
    put_hex("r12", frame[4]);
  }
  put("\r\n");
  put_hex("cfsr", reg32(kScbCfsr));
  put_hex("hfsr", reg32(kScbHfsr));
  put_hex("mmfar", reg32(kScbMmfar));
  put_hex("bfar", reg32(kScbBfar));
  put("\r\n task: ");
  TaskHandle_t task = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ? nullptr : xTaskGetCurrentTaskHandle();
  put(task ? pcTaskGetName(task) : "(start-up)");
  put("\r\n*** halted\r\n");
  port_halt();
}

// C part of the fault handlers: the stacked frame of the code that faulted.
__attribute__((used, noreturn)) void cortex_m4_fault(const uint32_t* frame, uint32_t exc_return) {
  uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  cortex_m4_crash_report(exception_name(ipsr & 0x1FFu), frame, exc_return);
}

// HardFault, MemManage, BusFault and UsageFault: EXC_RETURN bit 2 says
// which stack the frame is on (a task's or the main stack).
__attribute__((naked)) void cortex_m4_fault_entry(void) {
  __asm volatile(
      "  tst lr, #4\n"
      "  ite eq\n"
      "  mrseq r0, msp\n"
      "  mrsne r0, psp\n"
      "  mov r1, lr\n"
      "  b cortex_m4_fault\n");
}

// The kernel saw a task's stack pointer below its stack, or its lowest
// words overwritten, as it switched away from it.
__attribute__((weak)) void vApplicationStackOverflowHook(TaskHandle_t task, char* name) {
  (void)task;
  __asm volatile("cpsid i" ::: "memory");
  put("\r\n*** stack overflow in task ");
  put(name);
  cortex_m4_crash_report("stack overflow", nullptr, 0);
}

// A failed kernel check, unless the runtime reports it itself.
__attribute__((weak)) void vAssertCalled(const char* file, int line) {
  __asm volatile("cpsid i" ::: "memory");
  // Sources compiled through ccache are named relative to the build folder
  // (../../platform/...): without the leading steps the name is the checkout's.
  while (strncmp(file, "../", 3) == 0) file += 3;
  put("\r\n*** check failed at ");
  put(file);
  put(":");
  put_decimal(static_cast<uint32_t>(line));
  cortex_m4_crash_report("failed check", nullptr, 0);
}

}  // extern "C"
