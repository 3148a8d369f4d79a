#include "quor/core/check.h"
#include "quor/core/libc_names.h"

// The standard library's abort ends in a crash report.
extern "C" [[noreturn]] void VUMO_LIBC(abort)() { quor_crash("AbortHandler"); }
