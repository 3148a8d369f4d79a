#include "quor/core/check.h"

// This board halts on a crash and keeps the report on the log port.
bool quor_crash_handler(bool dap_debug) {
  (void)dap_debug;
  return false;
}
