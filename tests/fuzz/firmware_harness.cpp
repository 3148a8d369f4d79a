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

void count_log(const uint8_t*, size_t size, void*) { g_log_bytes += size; }

int one_input(const uint8_t* data, size_t size) {
  g_host.reset();
  g_driver.target.run(data, size);
  g_host.emplace();
  return 0;
}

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
  quor_log_add_handler({count_log, nullptr});
  // libFuzzer and ASan's reports need a deep stack: the thread's host stack
  // is the port's fixed size whatever is asked here.
  QuorThread* thread = quor_thread_alloc_ex("FuzzSrv", 16384, fuzz_thread, nullptr);
  quor_thread_start(thread);
  vTaskStartScheduler();
  std::fprintf(stderr, "fuzz harness: the scheduler stopped before libFuzzer ended the process\n");
  std::_Exit(2);
}

}  // namespace fuzz_firmware
