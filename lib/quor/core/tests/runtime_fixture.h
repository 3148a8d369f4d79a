// Harness for runtime tests: the runtime initialised once per process, a
// fresh kernel per test, test bodies that run as runtime threads (so they
// are firmware code, on the firmware heap), and the log captured. ctest runs
// every test in a process of its own; running a whole test binary at once
// works for a while, until the threads' memory that each run leaves on the
// 200 KB firmware heap has filled it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "failed_check.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"

namespace runtime_test {

using rtos_test::failed_check;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `body` in a runtime thread (with a reaper beside it, as the Init
  // thread is on the device) until it returns; then the run ends. Once per
  // test: the kernel is reset between tests, not between runs.
  void run_in_thread(std::function<void()> body, uint32_t stack_size = 8192);
  // Starts another runtime thread from inside a test body.
  QuorThread* start_thread(const char* name, std::function<void()> body, uint32_t stack_size = 4096);

  // Everything the log printed since SetUp, with colour sequences removed.
  std::string log_text() const;
};

// The log's raw output, as captured.
const std::string& captured_log();

}  // namespace runtime_test
