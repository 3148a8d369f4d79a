// Reliable messaging's timing: how long to wait for an acknowledgement
// before sending a message again, and how often.
//
// The wait after transmission n (0 for the first) is
//   base x 1.1 x 1.6^max(0, n - 1) x (1 + jitter x 0.25),  jitter in [0, 1)
// where base is the peer's active interval if we heard from it within its
// active threshold, else its idle interval. At most kMaxTransmissions in
// all; then the exchange has failed. A reliable message from the peer is
// acknowledged on our next message of the exchange, or alone within
// kStandaloneAckTimeoutMs.
#pragma once

#include <cstdint>

namespace chip {
namespace Messaging {

struct ReliableMessageConfig {
  uint32_t idle_retrans_ms = 500;       // SII
  uint32_t active_retrans_ms = 300;     // SAI
  uint32_t active_threshold_ms = 4000;  // SAT
};

constexpr unsigned kMaxTransmissions = 5;
constexpr uint32_t kStandaloneAckTimeoutMs = 200;

// The base interval for a peer last heard `since_heard_ms` ago.
uint32_t retransmission_base_ms(const ReliableMessageConfig& peer, uint32_t since_heard_ms);
// The wait after transmission `n` (0: the first), with `jitter` 0..65535
// standing for [0, 1); rounded down to whole milliseconds.
uint32_t retransmission_wait_ms(uint32_t base_ms, unsigned n, uint16_t jitter);

}  // namespace Messaging
}  // namespace chip
