// mbedTLS's only entropy source (MBEDTLS_ENTROPY_HARDWARE_ALT): forwards each
// poll to the installed random source.
#include "hardware_entropy.h"

#include <errno.h>
#if !defined(VUMO_TARGET_CHIP)
#include <sys/random.h>
#endif

#include <atomic>

#include "mbedtls/entropy.h"
#include "mbedtls/entropy_poll.h"

namespace {

#if defined(VUMO_TARGET_CHIP)
// Until the chip's random generator driver installs itself there is no
// entropy on the chip: every poll fails, and mbedTLS reports it.
int no_source_yet(uint8_t* out, size_t len) {
  (void)out;
  (void)len;
  return -1;
}
#define VUMO_DEFAULT_ENTROPY no_source_yet
#else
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
#define VUMO_DEFAULT_ENTROPY host_getrandom
#endif

// Polls may come from any task; the source is swapped as a whole.
std::atomic<vumo_entropy_source_fn> g_source{VUMO_DEFAULT_ENTROPY};

}  // namespace

extern "C" void vumo_entropy_set_source(vumo_entropy_source_fn source) {
  g_source.store(source != nullptr ? source : VUMO_DEFAULT_ENTROPY);
}

extern "C" int mbedtls_hardware_poll(void* /*data*/, unsigned char* output, size_t len, size_t* olen) {
  *olen = 0;
  if (g_source.load()(output, len) != 0) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
  *olen = len;
  return 0;
}
