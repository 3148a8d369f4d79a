// LWIP_RAND(): forwards to the installed random source.
#include "random_source.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>

#include "arch/cc.h"

namespace {

// Default until the chip's random generator driver installs itself: the
// simulator's host kernel.
uint32_t host_random() {
  uint32_t value = 0;
  ssize_t got;
  do {
    got = getrandom(&value, sizeof value, 0);
  } while (got < 0 && errno == EINTR);
  configASSERT(got == static_cast<ssize_t>(sizeof value));
  return value;
}

std::atomic<vumo_lwip_random_fn> g_source{host_random};

}  // namespace

extern "C" void vumo_lwip_set_random_source(vumo_lwip_random_fn source) {
  g_source.store(source != nullptr ? source : host_random);
}

extern "C" uint32_t vumo_lwip_rand(void) { return g_source.load()(); }
