#include "reliable_messaging.h"

namespace chip {
namespace Messaging {

uint32_t retransmission_base_ms(const ReliableMessageConfig& peer, uint32_t since_heard_ms) {
  return since_heard_ms < peer.active_threshold_ms ? peer.active_retrans_ms : peer.idle_retrans_ms;
}

uint32_t retransmission_wait_ms(uint32_t base_ms, unsigned n, uint16_t jitter) {
  // In integers: base x 11/10 x (8/5)^k x (2^18 + jitter) / 2^18, where
  // 1 + jitter/65536 x 0.25 = (2^18 + jitter) / 2^18.
  // Past the last transmission the factor stops growing (and the product
  // stays within 64 bits for any interval up to an hour).
  const unsigned k = n > 1 ? (n - 1 < kMaxTransmissions ? n - 1 : kMaxTransmissions) : 0;
  uint64_t numerator = static_cast<uint64_t>(base_ms) * 11u * ((1u << 18) + jitter);
  uint64_t denominator = 10ull << 18;
  for (unsigned i = 0; i < k; i++) {
    numerator *= 8;
    denominator *= 5;
  }
  return static_cast<uint32_t>(numerator / denominator);
}

}  // namespace Messaging
}  // namespace chip
