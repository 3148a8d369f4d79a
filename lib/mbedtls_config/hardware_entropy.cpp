// mbedTLS's only entropy source (MBEDTLS_ENTROPY_HARDWARE_ALT): forwards each
// poll to the installed random source.
#include "hardware_entropy.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>

#include "mbedtls/entropy.h"
#include "mbedtls/entropy_poll.h"

namespace {

// Default until the chip's random generator driver installs itself: the
// simulator's host kernel.
int host_getrandom(uint8_t* out, size_t len) {
  while (len > 0) {
    ssize_t got = getrandom(out, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    out += got;
    len -= static_cast<size_t>(got);
  }
  return 0;
}

// Polls may come from any task; the source is swapped as a whole.
std::atomic<vumo_entropy_source_fn> g_source{host_getrandom};

}  // namespace

extern "C" void vumo_entropy_set_source(vumo_entropy_source_fn source) {
  g_source.store(source != nullptr ? source : host_getrandom);
}

extern "C" int mbedtls_hardware_poll(void* /*data*/, unsigned char* output, size_t len, size_t* olen) {
  *olen = 0;
  if (g_source.load()(output, len) != 0) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
  *olen = len;
  return 0;
}
