/*
 * Routes the SDK's assertion hook and the wrapped C-library write into quor_crash, ignoring their
 * arguments.
 */
#include "toolbox/sdk_crash_hooks.h"

#include "quor/core/check.h"

extern "C" void assertEFM(const char* file, int line) {
  (void)file;
  (void)line;
  quor_crash("AssertEFM");
}

extern "C" int __wrap__write_r(struct _reent* reent, int fd, const void* buffer, size_t count) {
  (void)reent;
  (void)fd;
  (void)buffer;
  (void)count;
  quor_crash("write_r()");
}
