// Test double of the runtime's crash path: reports the message on stderr,
// where death tests look for it, and ends the process.
#include <stdio.h>
#include <stdlib.h>

#include "quor/core/check.h"

void __quor_crash_implementation(const char* message) {
  if (message == QUOR_CHECK_MARKER_ASSERT)
    message = "quor_assert failed";
  else if (message == QUOR_CHECK_MARKER_CHECK)
    message = "quor_check failed";
  else if (message == nullptr)
    message = "Fatal Error";
  fprintf(stderr, "crash: %s\n", message);
  fflush(stderr);
  _Exit(3);
}

#if VUMO_NAMED_CHECKS
// As the simulated chip reports a failed check: its line, then the crash.
void __quor_check_failed(const char* marker, const char* condition, const char* file, int line) {
  fprintf(stderr, "vumo-sim: check failed: %s at %s:%d\n", condition, file, line);
  __quor_crash_implementation(marker);
}
#endif
