#include "runtime_fixture.h"

#include <cstdio>
#include <regex>

#include "FreeRTOS.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor/quor.h"
#include "task.h"

namespace runtime_test {
namespace {

std::string g_log;

// Test-side copies of the log go to the host heap and to stderr (where
// death tests look for crash reports).
void capture_log(const uint8_t* data, size_t size, void*) {
  rtos_sim::HostScope host;
  g_log.append(reinterpret_cast<const char*>(data), size);
  std::fwrite(data, 1, size, stderr);
}

void init_runtime_once() {
  static bool done = false;
  if (done) return;
  done = true;
  rtos_sim::set_firmware_startup(true);
  quor_init();
  quor_log_set_level(QuorLogLevelDebug);
  quor_log_add_handler({capture_log, nullptr});
  rtos_sim::set_firmware_startup(false);
}

struct Body {
  std::function<void()> fn;
};

int32_t run_body(void* context) {
  auto* body = static_cast<Body*>(context);
  body->fn();
  return 0;
}

int32_t reaper(void*) { quor_thread_scrub(); }

}  // namespace

const std::string& captured_log() { return g_log; }

void RuntimeTest::SetUp() {
  rtos_sim::reset();
  init_runtime_once();
  // A fresh reaper queue: the old one may still list the previous run's
  // reaper as a waiter, and that task is gone with the reset.
  rtos_sim::set_firmware_startup(true);
  quor_thread_init();
  rtos_sim::set_firmware_startup(false);
  g_log.clear();
}

void RuntimeTest::TearDown() { rtos_sim::reset(); }

void RuntimeTest::run_in_thread(std::function<void()> body, uint32_t stack_size) {
  rtos_sim::set_firmware_startup(true);
  auto* main_body = new Body{[body = std::move(body)] {
    body();
    vTaskEndScheduler();
  }};
  QuorThread* reaper_thread = quor_thread_alloc_ex("Init", 2048, reaper, nullptr);
  quor_thread_start(reaper_thread);
  QuorThread* thread = quor_thread_alloc_ex("test", stack_size, run_body, main_body);
  quor_thread_start(thread);
  rtos_sim::set_time_limit(60 * 60 * 1000);
  vTaskStartScheduler();  // as the firmware's start-up code does: its memory is the firmware's
  rtos_sim::set_firmware_startup(false);
  EXPECT_EQ(rtos_sim::stop_reason(), rtos_sim::StopReason::Ended) << "the test body did not finish";
}

QuorThread* RuntimeTest::start_thread(const char* name, std::function<void()> body, uint32_t stack_size) {
  auto* b = new Body{std::move(body)};  // on the firmware heap, which goes with the process
  QuorThread* thread = quor_thread_alloc_ex(name, stack_size, run_body, b);
  quor_thread_start(thread);
  return thread;
}

std::string RuntimeTest::log_text() const {
  rtos_sim::HostScope host;  // regex machinery is the test's, not the firmware's
  static const std::regex colour("\033\\[[0-9;]*m");
  return std::regex_replace(g_log, colour, "");
}

}  // namespace runtime_test
