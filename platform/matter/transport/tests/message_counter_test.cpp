// Message counters: what a peer's counters are taken as, on a secure
// session and on the unsecured one.
#include <gtest/gtest.h>

#include <vector>

#include "message_counter.h"

namespace {

using chip::Transport::CounterPolicy;
using chip::Transport::CounterVerdict;
using chip::Transport::PeerMessageCounter;
// Short names keep each case's steps on one line: N expects New, D expects Duplicate.
constexpr CounterVerdict N = CounterVerdict::New, D = CounterVerdict::Duplicate;

struct Step {
  uint32_t counter;
  CounterVerdict verdict;
};

// Each call uses a fresh counter, so every case starts with nothing received. A failure names the
// case, the step index and the counter that disagreed.
void run(CounterPolicy policy, const char* what, const std::vector<Step>& steps) {
  PeerMessageCounter c(policy);
  for (size_t i = 0; i < steps.size(); i++) {
    EXPECT_EQ(c.receive(steps[i].counter), steps[i].verdict) << what << ", step " << i << " (" << steps[i].counter << ")";
  }
}

TEST(PeerMessageCounter, SecureSessionsTakeNewCountersInTheWindowOnly) {
  const CounterPolicy e = CounterPolicy::Encrypted;
  run(e, "the first counter, whatever it is", {{0xF0000000u, N}, {0xF0000001u, N}});
  run(e, "a repeat", {{100, N}, {100, D}, {101, N}, {100, D}, {101, D}});
  run(e, "late but in the window", {{100, N}, {105, N}, {103, N}, {103, D}, {104, N}, {101, N}, {102, N}, {101, D}});
  run(e, "the window's far edge", {{100, N}, {132, N}, {100, D}, {101, N}, {101, D}});
  // Once 133 is the highest, 100 is 33 behind and is refused even though it was never seen, while
  // 101, 32 behind, is still new.
  run(e, "behind the window", {{100, N}, {133, N}, {100, D}, {101, N}});
  // After the jump to 1000, 999 and 968 (32 behind) are new, and 967 (33 behind) is refused.
  run(e, "a jump clears the window", {{100, N}, {99, N}, {1000, N}, {99, D}, {999, N}, {968, N}, {967, D}});
  // On a secure session, 0 and 1 after 0xFFFFFFFF count as behind the window, not as a wrap.
  run(e, "no wrap around on a secure session", {{0xFFFFFFFEu, N}, {0xFFFFFFFFu, N}, {0, D}, {1, D}});
  run(e, "the highest kept when an older one arrives", {{10, N}, {8, N}, {9, N}, {11, N}, {8, D}, {9, D}, {10, D}});
}

TEST(PeerMessageCounter, TheUnsecuredSessionWrapsAndTakesAPeerThatStartedAgain) {
  const CounterPolicy u = CounterPolicy::Unencrypted;
  // Here 0 after 0xFFFFFFFF counts as ahead. With 1 highest, 0xFFFFFFFD is 4 behind modulo 2^32
  // and was never seen, so it is new.
  run(u, "wrap around", {{0xFFFFFFFEu, N}, {0xFFFFFFFFu, N}, {0, N}, {1, N}, {0xFFFFFFFFu, D}, {0xFFFFFFFDu, N}});
  run(u, "a peer that started again", {{5000, N}, {5001, N}, {12, N}, {12, D}, {13, N}, {5001, N}});
  run(u, "in the window as on a secure session", {{100, N}, {99, N}, {99, D}, {100, D}, {68, N}, {67, N}});
}

// The expectations map the seed into 1..2^28: 0 gives 1, all ones gives 2^28 and 41 gives 42. next
// returns the value peek showed and then moves on.
TEST(LocalMessageCounter, StartsAtARandomValueUpToTwoToThe28) {
  EXPECT_EQ(chip::Transport::LocalMessageCounter(0).peek(), 1u);
  EXPECT_EQ(chip::Transport::LocalMessageCounter(0xFFFFFFFFu).peek(), 1u << 28);
  chip::Transport::LocalMessageCounter c(41);
  EXPECT_EQ(c.next(), 42u);
  EXPECT_EQ(c.next(), 43u);
  EXPECT_EQ(c.peek(), 44u);
}

}  // namespace
