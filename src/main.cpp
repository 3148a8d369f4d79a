// Reset to running services: the runtime, the early hardware layer, the Init
// thread, then the scheduler.
#include "quor/core/check.h"
#include "quor/core/libc_names.h"
#include "quor/core/log.h"
#include "quor/core/thread.h"
#include "quor/quor.h"
#include "quor_hal/hal.h"

namespace {

int32_t init_task(void* context) {
  (void)context;
  quor_hal_init();
  vorlix_init();
  quor_background();
}

}  // namespace

extern "C" int VUMO_FIRMWARE_MAIN() {
  quor_init();
  quor_log_set_level(QuorLogLevelDebug);
  quor_hal_init_early();
  QuorThread* init = quor_thread_alloc_ex("Init", 1024, init_task, nullptr);
  quor_thread_start(init);
  quor_run();
}
