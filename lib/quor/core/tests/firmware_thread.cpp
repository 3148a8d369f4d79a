/*
 * Runs a body once as a runtime thread on a freshly reset simulated kernel in virtual time. The
 * body is kept in a global so that a plain thread function can reach it. That thread calls the
 * body and then ends the scheduler, which is what lets vTaskStartScheduler return to the caller.
 * The runtime and its stderr log handler are set up only on the first call.
 */
#include "firmware_thread.h"

#include <cstdio>

#include "FreeRTOS.h"
#include "quor/core/log.h"
#include "quor/core/thread.h"
#include "quor/quor.h"
#include "rtos_sim.h"
#include "task.h"

namespace runtime_test {
namespace {

std::function<void()> g_body;

int32_t body_thread(void*) {
  g_body();
  // Without this the scheduler would keep running after the body returns, and
  // run_as_firmware_thread would not return.
  vTaskEndScheduler();
  return 0;
}

}  // namespace

void run_as_firmware_thread(std::function<void()> body, uint32_t stack_size, const std::function<void()>& set_up) {
  rtos_sim::reset();
  if (set_up) set_up();
  rtos_sim::set_time_mode(rtos_sim::TimeMode::Virtual);
  g_body = std::move(body);
  rtos_sim::set_firmware_startup(true);
  static bool runtime_up = false;
  if (!runtime_up) {
    quor_init();
    quor_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                            rtos_sim::HostScope host;
                            std::fwrite(data, 1, size, stderr);
                          },
                          nullptr});
    quor_log_set_level(QuorLogLevelWarn);
    runtime_up = true;
  }
  quor_thread_init();
  quor_thread_start(quor_thread_alloc_ex("bench", stack_size, body_thread, nullptr));
  vTaskStartScheduler();
  rtos_sim::set_firmware_startup(false);
}

}  // namespace runtime_test
