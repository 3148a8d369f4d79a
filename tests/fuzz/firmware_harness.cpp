#include "firmware_harness.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "FreeRTOS.h"
#include "quor/core/log.h"
#include "quor/core/thread.h"
#include "quor/quor.h"
#include "rtos_sim.h"
#include "task.h"

// libFuzzer's entry point for a program with its own main
// (libclang_rt.fuzzer_no_main).
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

namespace fuzz_firmware {
namespace {

struct Driver {
  int argc;
  char** argv;
  Target target;
};
Driver g_driver;
uint64_t g_log_bytes;

// Held while libFuzzer's own code runs on the firmware thread; let go for
// the length of each input.
std::optional<rtos_sim::HostScope> g_host;

// The log's last bytes, for the report of a firmware crash (the log goes
// nowhere else: printing every warning would drown the fuzzer's output).
constexpr size_t kLogTail = 8192;
char g_log_tail[kLogTail];

void keep_log(const uint8_t* data, size_t size, void*) {
  for (size_t i = 0; i < size; i++) g_log_tail[(g_log_bytes + i) % kLogTail] = static_cast<char>(data[i]);
  g_log_bytes += size;
}

// A firmware crash (failed check, fault) halts the core, which would end
// the process quietly with status 3: shown and turned into an abort
// instead, so that libFuzzer keeps the input.
void firmware_halted() {
  const size_t kept = g_log_bytes < kLogTail ? g_log_bytes : kLogTail;
  std::fprintf(stderr, "fuzz harness: the firmware halted; the end of its log:\n");
  for (size_t i = g_log_bytes - kept; i < g_log_bytes; i++) std::fputc(g_log_tail[i % kLogTail], stderr);
  std::fprintf(stderr, "\n");
  std::abort();
}

int one_input(const uint8_t* data, size_t size) {
  g_host.reset();
  g_driver.target.run(data, size);
  g_host.emplace();
  return 0;
}

// As the Init thread on the device: finished threads are handed to it, and
// their joiners wait until it has taken them (targets that start and join
// threads of their own, the shell's).
int32_t reaper_thread(void*) { quor_thread_scrub(); }

int32_t fuzz_thread(void*) {
  g_driver.target.setup();
  g_host.emplace();
  int status = LLVMFuzzerRunDriver(&g_driver.argc, &g_driver.argv, one_input);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

uint64_t log_bytes() { return g_log_bytes; }

void fail(const char* what) {
  rtos_sim::HostScope host;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

void run_fuzzer(int argc, char** argv, Target target) {
  g_driver = {argc, argv, target};
  // As the firmware's start-up code: the runtime, then the scheduler.
  rtos_sim::set_firmware_startup(true);
  quor_init();
  quor_log_set_level(QuorLogLevelDebug);  // every line formatted, debug ones too
  quor_log_add_handler({keep_log, nullptr});
  rtos_sim::set_halt_hook(firmware_halted);
  // libFuzzer and ASan's reports need a deep stack: the thread's host stack
  // is the port's fixed size whatever is asked here.
  quor_thread_start(quor_thread_alloc_ex("Init", 2048, reaper_thread, nullptr));
  QuorThread* thread = quor_thread_alloc_ex("FuzzSrv", 16384, fuzz_thread, nullptr);
  quor_thread_start(thread);
  vTaskStartScheduler();
  std::fprintf(stderr, "fuzz harness: the scheduler stopped before libFuzzer ended the process\n");
  std::_Exit(2);
}

}  // namespace fuzz_firmware
