// Message counters: ours (one per secure session, one for all unsecured
// messages), and what we accept from a peer.
//
// Reception keeps the highest counter seen and a 32-message window behind
// it. On a secure session the first counter is taken as it comes; later
// ones must be new and not older than the window (anything else is a
// duplicate: dropped, though a reliable one is acknowledged again). On the
// unsecured session a counter far behind the window means the peer started
// again: it is accepted and the window starts over there; counters wrap
// around.
//
// Context: the Matter thread; no heap.
#pragma once

#include <cstdint>

namespace chip {
namespace Transport {

constexpr uint32_t kCounterWindow = 32;

enum class CounterPolicy : uint8_t { Encrypted, Unencrypted };
enum class CounterVerdict : uint8_t { New, Duplicate };

class PeerMessageCounter {
 public:
  explicit PeerMessageCounter(CounterPolicy policy) : policy_(policy) {}
  // Judges `counter` and, when it is new, remembers it.
  CounterVerdict receive(uint32_t counter);
  bool synchronized() const { return synchronized_; }
  uint32_t highest() const { return highest_; }

 private:
  void advance_to(uint32_t counter);
  CounterPolicy policy_;
  bool synchronized_ = false;
  uint32_t highest_ = 0;
  uint32_t seen_ = 0;  // bit i: highest_ - 1 - i arrived
};

// Ours: starts at a random value in 1..2^28 (from `random`, any 32 bits).
class LocalMessageCounter {
 public:
  explicit LocalMessageCounter(uint32_t random) : next_(1 + (random & ((1u << 28) - 1))) {}
  uint32_t next() { return next_++; }
  uint32_t peek() const { return next_; }

 private:
  uint32_t next_;
};

}  // namespace Transport
}  // namespace chip
