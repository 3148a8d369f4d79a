// The test binary's vAssertCalled (the kernel's is a weak default): aborts
// like the firmware's, except while an AssertionCapture counts.
#include <cstdio>
#include <cstdlib>

#include "test_kernel.h"

namespace {
bool g_capturing = false;
int g_count = 0;
}  // namespace

namespace lwip_test {

AssertionCapture::AssertionCapture() {
  g_capturing = true;
  g_count = 0;
}

AssertionCapture::~AssertionCapture() { g_capturing = false; }

int AssertionCapture::count() const { return g_count; }

}  // namespace lwip_test

extern "C" void vAssertCalled(const char* file, int line) {
  if (g_capturing) {
    ++g_count;
    return;
  }
  std::fprintf(stderr, "assertion failed at %s:%d\n", file, line);
  std::fflush(stderr);
  std::abort();
}
