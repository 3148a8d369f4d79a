// A small harness for kernel tests: tasks from lambdas, a shared event log,
// and a fresh kernel for every test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "rtos_sim.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

namespace kernel_test {

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a task that runs `body` and then deletes itself.
  TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                     uint32_t stack_words = 1024);
  // Starts the scheduler; returns when the run ends, stalls or hits the limit.
  rtos_sim::StopReason run(uint64_t tick_limit = 10 * 60 * 1000);

  void log(const std::string& what) { events.push_back(what); }
  std::vector<std::string> events;
};

// Ticks since reset, as a task sees them.
inline uint64_t ticks() { return rtos_sim::now_ticks(); }

}  // namespace kernel_test
