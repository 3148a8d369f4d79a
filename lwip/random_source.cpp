// LWIP_RAND(): forwards to the installed random source.
#include "random_source.h"

#include <errno.h>
#if !defined(VUMO_TARGET_CHIP)
#include <sys/random.h>
#endif

#include <atomic>

#include "arch/cc.h"

namespace {

#if defined(VUMO_TARGET_CHIP)
// The chip has no random numbers until its generator's driver installs
// itself, which the hardware layer does before the network starts: a draw
// before that is a start-up order bug.
uint32_t no_source_yet() {
  configASSERT(!"LWIP_RAND() before the random generator's driver was installed");
  return 0;
}
#define VUMO_DEFAULT_RANDOM no_source_yet
#else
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
#define VUMO_DEFAULT_RANDOM host_random
#endif

std::atomic<vumo_lwip_random_fn> g_source{VUMO_DEFAULT_RANDOM};

}  // namespace

extern "C" void vumo_lwip_set_random_source(vumo_lwip_random_fn source) {
  g_source.store(source != nullptr ? source : VUMO_DEFAULT_RANDOM);
}

extern "C" uint32_t vumo_lwip_rand(void) { return g_source.load()(); }
