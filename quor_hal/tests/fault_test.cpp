// Processor faults end in readable reports: a null read, an access to
// memory that is not there, a division by zero, a stack overflow; and a
// fault whose own exception is off escalates to a hard fault.
#include "quor_hal/fault.h"

#include <sys/mman.h>

#include "chip/core.h"
#include "quor_hal/interrupt.h"
#include "FreeRTOS.h"
#include "rtos_port.h"
#include "task.h"
#include "runtime_fixture.h"

namespace hal_test {
namespace {

using runtime_test::RuntimeTest;
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// Keeps the compiler from seeing through the faulting access.
template <typename T>
T launder(T value) {
  asm volatile("" : "+r"(value));
  return value;
}

uint32_t read_word(uintptr_t address) { return *launder(reinterpret_cast<volatile uint32_t*>(address)); }

uintptr_t unmapped_address() {
  long page = sysconf(_SC_PAGESIZE);
  void* p = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(p, static_cast<size_t>(page));
  return reinterpret_cast<uintptr_t>(p) + 0x40;
}

// The sanitizer build would report the division itself; here the processor
// must see it.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int divide(int a, int b) { return a / b; }

__attribute__((noinline)) uint32_t recurse(uint32_t depth) {
  volatile uint8_t frame[512];
  frame[0] = static_cast<uint8_t>(depth);
  if (depth == launder(UINT32_MAX)) return 0;  // never: the stack ends first
  return recurse(depth + 1) + frame[0];
}

class Fault : public RuntimeTest {};
using FaultDeathTest = Fault;

TEST_F(Fault, InterruptInitSetsSystemPrioritiesAndSeparateFaults) {
  run_in_thread([] {
    quor_hal_interrupt_init();
    EXPECT_EQ(chip_scb_get_priority(ChipExceptionSvCall), 0u);
    EXPECT_EQ(chip_scb_get_priority(ChipExceptionPendSv), 15u);
    uint32_t all = SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
    EXPECT_EQ(SCB->SHCSR & all, all);
  });
  EXPECT_NE(log_text().find("[I][QuorHalInterrupt] Init OK"), std::string::npos) << log_text();
}

TEST_F(FaultDeathTest, NullReadIsANullPointerDereference) {
  EXPECT_EXIT(run_in_thread([] {
                quor_hal_interrupt_init();
                (void)read_word(0x10);
              }),
              kHalted, "NULL pointer dereference");
}

TEST_F(FaultDeathTest, ReadOfMissingMemoryIsAPreciseBusFaultWithItsAddress) {
  EXPECT_EXIT(run_in_thread([] {
                quor_hal_interrupt_init();
                (void)read_word(unmapped_address());
              }),
              kHalted, "Bus fault:.* - precise data access.* -- at 0x[0-9a-f]+.*BusFault");
}

TEST_F(FaultDeathTest, DivisionByZeroIsAUsageFault) {
  EXPECT_EXIT(run_in_thread([] {
                quor_hal_interrupt_init();
                volatile int result = divide(7, launder(0));
                (void)result;
              }),
              kHalted, "Usage fault.* - division by zero.*possible stack overflow.*UsageFault");
}

TEST_F(FaultDeathTest, StackOverflowHitsTheGuardAsAnMpuFault) {
  EXPECT_EXIT(run_in_thread([this] {
                quor_hal_interrupt_init();
                start_thread("Deep", [] { (void)recurse(0); }, 4096);
                for (;;) vTaskDelay(1);
              }),
              kHalted, "MPU fault, possibly stack overflow");
}

TEST_F(FaultDeathTest, WithoutSeparateFaultsANullReadIsAHardFault) {
  EXPECT_EXIT(run_in_thread([] {
                quor_hal_fault_install_handlers();
                (void)read_word(0x10);
              }),
              kHalted, "HardFault");
}

}  // namespace
}  // namespace hal_test
