// Runs every test of the binary inside one task on the simulated kernel.
// lwIP may only be used from tasks (its protection is a kernel mutex), and it
// is initialised once per process, so all tests share one scheduler run; the
// runner task ends it with vTaskEndScheduler() when the tests are done.
#include <gtest/gtest.h>

#include <cstdio>

#include "FreeRTOS.h"
#include "rtos_sim.h"
#include "task.h"
#include "test_kernel.h"

namespace {

// Tests wait in simulated time only; a test stuck waiting would otherwise
// simulate forever.
constexpr uint64_t kTickLimit = 10ull * 60 * 1000;

int g_result = 1;
bool g_finished = false;

void run_all_tests(void*) {
  g_result = RUN_ALL_TESTS();
  g_finished = true;
  vTaskEndScheduler();
}

const char* describe(rtos_sim::StopReason reason) {
  switch (reason) {
    case rtos_sim::StopReason::NotStopped: return "not stopped";
    case rtos_sim::StopReason::Ended: return "ended";
    case rtos_sim::StopReason::Stalled: return "every task blocked";
    case rtos_sim::StopReason::TimeLimit: return "time limit";
    case rtos_sim::StopReason::Reset: return "chip reset";
    case rtos_sim::StopReason::PowerOff: return "power lost";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  rtos_sim::set_time_limit(kTickLimit);
  if (xTaskCreate(run_all_tests, "TestRunner", lwip_test::kTestTaskStackWords, nullptr, lwip_test::kTestTaskPriority,
                  nullptr) != pdPASS) {
    std::fprintf(stderr, "could not create the test runner task\n");
    return 1;
  }
  vTaskStartScheduler();
  if (!g_finished) {
    std::fprintf(stderr, "the kernel run stopped before the tests finished: %s\n", describe(rtos_sim::stop_reason()));
    return 1;
  }
  return g_result;
}
