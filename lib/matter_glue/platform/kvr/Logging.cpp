/*
 * Sends the Matter stack's log output to the firmware log. The sink that InstallLogSink installs
 * turns each call into one LogV call. LogV builds the whole line in a heap string, prints it once
 * and frees it. chipDie reports a VerifyOrDie failure and stops the firmware.
 */
#include "Logging.h"

#include "lib/support/VerifyOrDie.h"
#include "lib/support/logging.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/string.h"

namespace chip {
namespace Logging {
namespace Platform {

namespace {

constexpr uint8_t kCategoryError = 1;
constexpr uint8_t kCategoryDetail = 3;

void sink(const char* module, LogCategory category, const char* format, va_list args) {
  LogV(module, static_cast<uint8_t>(category), format, args);
}

}  // namespace

void LogV(const char* module, uint8_t category, const char* format, va_list args) {
  // Only categories 1 and 3 get their own level. Category 2, and any other number, falls to info.
  const QuorLogLevel level = category == kCategoryError    ? QuorLogLevelError
                             : category == kCategoryDetail ? QuorLogLevelDebug
                                                           : QuorLogLevelInfo;
  // The module prefix comes first, then the stack's text is appended with its own arguments. For
  // example, module "DL" and "x=%d" with 5 give "\b[DL] x=5".
  QuorString* text = quor_string_alloc_printf("\b[%s] ", module);
  quor_string_cat_vprintf(text, format, args);
  // As composed: a '%' in the stack's text is not a conversion any more.
  quor_log_print_format(level, "Matter", "%s", quor_string_get_cstr(text));
  quor_string_free(text);
}

void InstallLogSink() { SetLogSink(sink); }

}  // namespace Platform
}  // namespace Logging

// The failed condition is logged before quor_crash. The function is marked noreturn and never
// comes back to the VerifyOrDie site.
[[noreturn]] void chipDie(const char* what) {
  quor_log_print_format(QuorLogLevelError, "Matter", "VerifyOrDie failure: %s", what);
  quor_crash("Matter stack: VerifyOrDie failure");
}

}  // namespace chip
