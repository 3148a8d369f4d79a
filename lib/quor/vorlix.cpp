// The firmware's start-up sequence in the Init thread: version block, boot
// mode, services and hooks from the application tables.
#include "firmware_applications_si917/svc_startup/svc_startup.h"
#include "quor/core/log.h"
#include "quor/quor.h"
#include "quor_hal/nvm.h"

namespace {
constexpr const char* kTag = "Vorlix";
}  // namespace

// A null version logs a single fallback line that names the target.
void vorlix_print_version(const char* target, const Version* version) {
  if (version == nullptr) {
    quor_log_print_format(QuorLogLevelInfo, kTag, "No build info for %s", target);
    return;
  }
  // The branch number comes from version_get_gitbranchnum(), which, unlike the other fields, takes
  // no version; a dirty build appends " (dirty)" after it.
  quor_log_print_format(QuorLogLevelInfo, kTag,
                        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
                        target, version_get_version(version), version_get_builddate(version),
                        version_get_githash(version), version_get_gitbranchnum(),
                        version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void vorlix_init_services() {
  // Services run before the startup hooks.
  run_all_services();
  run_all_startup_hooks();
}

// "Startup complete" is logged only after every service and hook call has returned.
void vorlix_init() {
  vorlix_print_version("Firmware", version_get());
  quor_log_print_format(QuorLogLevelInfo, kTag, "Boot mode %d", static_cast<int>(quor_hal_nvm_get_boot_mode()));
  vorlix_init_services();
  quor_log_print_format(QuorLogLevelInfo, kTag, "Startup complete");
}
