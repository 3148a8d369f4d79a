/*
 * Brings the runtime up before the scheduler starts: quor_init sets up threads, log and record in
 * that order, and quor_run hands control to the kernel and crashes if the kernel ever returns.
 */
#include "quor/quor.h"

#include "FreeRTOS.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "task.h"

namespace {

void check_start_context() {
  quor_check(!xPortIsInsideInterrupt());
  quor_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

void quor_init() {
  check_start_context();
  quor_thread_init();
  quor_log_init();
  quor_record_init();
}

void quor_run() {
  check_start_context();
  vTaskStartScheduler();
  quor_crash("Kernel is Dead");
}

void quor_background() { quor_thread_scrub(); }
