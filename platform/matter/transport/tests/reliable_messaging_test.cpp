// Reliable messaging's waits, and the status report's bytes.
#include <gtest/gtest.h>

#include <vector>

#include "reliable_messaging.h"
#include "status_report.h"

namespace {

using namespace chip::Messaging;

TEST(ReliableMessaging, WaitsGrowFromTheSecondRetransmissionWithJitterOnTop) {
  // base 300 ms: 330, 330, 528, 844.8, 1351.68 ms without jitter.
  const std::vector<uint32_t> expected = {330, 330, 528, 844, 1351};
  for (unsigned n = 0; n < kMaxTransmissions; n++) {
    EXPECT_EQ(retransmission_wait_ms(300, n, 0), expected[n]) << "transmission " << n;
  }
  // 330 x (262144 + 65535) / 262144 is about 412.5, rounded down to 412.
  EXPECT_EQ(retransmission_wait_ms(300, 0, 65535), 412u) << "at most a quarter more";
  // 32768 / 262144 is one eighth, so 330 x 1.125 = 371.25, rounded down to 371.
  EXPECT_EQ(retransmission_wait_ms(300, 0, 32768), 371u) << "an eighth more";
  EXPECT_EQ(retransmission_wait_ms(500, 1, 0), 550u);
  // Both n = 40 and n = 6 clamp k to 5. The numerator peaks near 3.6e6 x 11 x 327679 x 8^5, about
  // 4.3e17, which fits in 64 bits.
  EXPECT_EQ(retransmission_wait_ms(3600000, 40, 65535), retransmission_wait_ms(3600000, kMaxTransmissions + 1, 65535))
      << "the factor stops growing past the last transmission";
}

TEST(ReliableMessaging, TheActiveIntervalWhileThePeerWasHeardRecently) {
  const ReliableMessageConfig peer;  // 500 / 300 / 4000 ms
  EXPECT_EQ(retransmission_base_ms(peer, 0), 300u);
  EXPECT_EQ(retransmission_base_ms(peer, 3999), 300u);
  // The threshold is exclusive: at exactly 4000 ms the peer counts as idle.
  EXPECT_EQ(retransmission_base_ms(peer, 4000), 500u);
  const ReliableMessageConfig sleepy{.idle_retrans_ms = 5000, .active_retrans_ms = 1000, .active_threshold_ms = 100};
  // 150 ms is past this peer's 100 ms threshold, so the idle 5000 is chosen, even though the
  // default threshold would have given the active interval.
  EXPECT_EQ(retransmission_base_ms(sleepy, 150), 5000u);
}

TEST(StatusReport, SuccessFailureAndBusyAsOnTheWire) {
  using namespace chip::SecureChannel;
  uint8_t out[16];
  StatusReport success;
  ASSERT_EQ(success.encode(out, sizeof out), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0));
  StatusReport no_roots{GeneralCode::Failure, 0, ProtocolCode::NoSharedTrustRoots};
  ASSERT_EQ(no_roots.encode(out, sizeof out), 8u);
  // General code 1 goes in the first two bytes and protocol code 1 in the last two, both low byte
  // first.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 1, 0}));
  StatusReport busy{GeneralCode::Busy, 0, ProtocolCode::Busy, 500, true};
  ASSERT_EQ(busy.encode(out, sizeof out), 10u);
  StatusReport read;
  ASSERT_TRUE(read.decode(out, 10));
  EXPECT_EQ(read.general, GeneralCode::Busy);
  EXPECT_TRUE(read.has_busy_wait);
  EXPECT_EQ(read.busy_wait_ms, 500);
  // Seven bytes is under kStatusReportBytes, so decode fails.
  EXPECT_FALSE(read.decode(out, 7));
  const uint8_t im[8] = {1, 0, 1, 0, 0xf1, 0xff, 2, 0};  // vendor 0xFFF1, protocol 1
  ASSERT_TRUE(read.decode(im, sizeof im));
  EXPECT_EQ(read.protocol, 0xFFF10001u);
  EXPECT_EQ(read.code, ProtocolCode::InvalidParameter);
  // A Busy report with its wait needs 10 bytes, so a capacity of 9 is refused.
  EXPECT_EQ(busy.encode(out, 9), 0u) << "no room";
}

}  // namespace
