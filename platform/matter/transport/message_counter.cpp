/*
 * Tracks which peer message counters have arrived: the highest one plus a 32-bit mask of the
 * window behind it. receive() classifies each counter, and advance_to() slides the mask when a
 * newer one arrives.
 */
#include "message_counter.h"

namespace chip {
namespace Transport {

// Example: highest 10 with 9 seen (bit 0), counter 13: ahead is 3, so the mask becomes bits 3 and
// 2, which are 9 and 10. A gap of exactly 32 is handled apart because shifting a 32-bit value by
// 32 is undefined.
void PeerMessageCounter::advance_to(uint32_t counter) {
  const uint32_t ahead = counter - highest_;
  // The old highest moves into the window, with the ones before it.
  seen_ = ahead > kCounterWindow ? 0 : ahead == kCounterWindow ? 1u << 31 : (seen_ << ahead) | (1u << (ahead - 1));
  highest_ = counter;
}

CounterVerdict PeerMessageCounter::receive(uint32_t counter) {
  if (!synchronized_) {
    synchronized_ = true;
    highest_ = counter;
    seen_ = 0;
    return CounterVerdict::New;
  }
  if (counter == highest_) return CounterVerdict::Duplicate;
  const uint32_t ahead = counter - highest_;  // modulo 2^32
  // Encrypted counters must grow numerically. Unsecured ones may wrap, and count as forward when
  // less than 2^31 ahead.
  const bool forward = policy_ == CounterPolicy::Encrypted ? counter > highest_ : ahead < (1u << 31);
  if (forward) {
    advance_to(counter);
    return CounterVerdict::New;
  }
  const uint32_t behind = highest_ - counter;
  if (behind > kCounterWindow) {
    if (policy_ == CounterPolicy::Encrypted) return CounterVerdict::Duplicate;
    // An unsecured peer that started again.
    highest_ = counter;
    seen_ = 0;
    return CounterVerdict::New;
  }
  // Behind 1 is the old highest's neighbour, at bit 0.
  const uint32_t bit = 1u << (behind - 1);
  if (seen_ & bit) return CounterVerdict::Duplicate;
  seen_ |= bit;
  return CounterVerdict::New;
}

}  // namespace Transport
}  // namespace chip
