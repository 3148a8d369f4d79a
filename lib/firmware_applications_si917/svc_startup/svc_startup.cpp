/*
 * Starts every service and start-up hook listed in the application tables, in table order. Each
 * service gets a service thread with its table name, stack size and appid, started with no context
 * and not freed here. Each hook runs on its own thread named "Hook thread", whose context is the
 * hook's table entry, and a state callback frees that thread once it has stopped.
 */
#include "firmware_applications_si917/svc_startup/svc_startup.h"

#include "firmware_applications_si917/applications.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/thread.h"

namespace {

constexpr const char* kTag = "SvcStartup";

void run_service(const VorlixInternalApplication& app) {
  quor_log_print_format(QuorLogLevelDebug, kTag, "Starting service %s", app.name);
  QuorThread* thread = quor_thread_alloc_service(app.name, app.stack_size, app.app, nullptr);
  quor_thread_set_appid(thread, app.appid);
  quor_thread_start(thread);
}

int32_t startup_hook_thread_callback(void* context) {
  // The context is the table entry passed in run_startup_hook; the const_cast there only gets it
  // through the void pointer, and it is only read here.
  static_cast<const VorlixInternalOnStartHook*>(context)->callback();
  return 0;
}

// Runs in the reaper (Init thread) once the hook thread has stopped.
void startup_hook_thread_state_callback(QuorThread* thread, QuorThreadState state, void* context) {
  (void)context;
  quor_assert(thread != nullptr);
  // Other states are ignored, so the thread is freed exactly once, when it reports Stopped.
  if (state == QuorThreadStateStopped) quor_thread_free(thread);
}

void run_startup_hook(const VorlixInternalOnStartHook& hook) {
  QuorThread* thread = quor_thread_alloc_ex("Hook thread", hook.stack_size, startup_hook_thread_callback,
                                            const_cast<VorlixInternalOnStartHook*>(&hook));
  quor_thread_set_state_callback(thread, startup_hook_thread_state_callback);
  quor_thread_start(thread);
}

}  // namespace

void run_all_services() {
  quor_log_print_format(QuorLogLevelInfo, kTag, "Starting %d services", static_cast<int>(VORLIX_SERVICES_COUNT));
  // Each service is started before the next entry is read; none is waited for.
  for (size_t i = 0; i < VORLIX_SERVICES_COUNT; i++) run_service(VORLIX_SERVICES[i]);
}

void run_all_startup_hooks() {
  quor_log_print_format(QuorLogLevelInfo, kTag, "Running %d startup hooks",
                        static_cast<int>(VORLIX_ON_SYSTEM_START_COUNT));
  for (size_t i = 0; i < VORLIX_ON_SYSTEM_START_COUNT; i++) run_startup_hook(VORLIX_ON_SYSTEM_START[i]);
}
