// Entry points of the chip vendor's SDK and its C library that end in our
// crash path instead of their own handling.
#pragma once

#include <stddef.h>

struct _reent;

extern "C" {
// The SDK's assertion hook: crashes with "AssertEFM".
[[noreturn]] void assertEFM(const char* file, int line);
// The C library's low-level write, reached on the chip through the linker's
// --wrap=_write_r. All output goes through the log and the thread streams,
// so a call means something bypassed them: crashes with "write_r()".
[[noreturn]] int __wrap__write_r(struct _reent* reent, int fd, const void* buffer, size_t count);
}
