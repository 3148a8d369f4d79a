// The TLS signing client: requests and responses byte by byte, and the
// client's one-at-a-time queue, ids and time-outs over two link engines
// back to back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_link.h"
#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/tls_crypto_client.h"

namespace {

using host_test::FakeClock;
using host_test::FakeEnd;
using vumo_host::TlsKeyId;
using vumo_host::TlsRequestType;
using vumo_host::TlsResponse;
using vumo_host::TlsStatus;
using Bytes = std::vector<uint8_t>;

// The channel number both link engines announce and the chip side listens on.
constexpr uint8_t kChannel = static_cast<uint8_t>(vumo_host::Channel::TlsCrypto);

// A response record: type, status, id, and `body` at offset 4 with its
// length at `length_at`.
Bytes response(uint8_t type, uint8_t status, uint16_t id, const Bytes& body = {}, size_t length_at = 0,
               uint32_t length = 0) {
  // Sized to kTlsResponseSize, which the refusal cases put at 808 bytes. The id is stored
  // little-endian at 2..3, so 0xBEEF gives r[2] = 0xEF and r[3] = 0xBE.
  Bytes r(vumo_host::kTlsResponseSize, 0);
  r[0] = type;
  r[1] = status;
  r[2] = static_cast<uint8_t>(id);
  r[3] = static_cast<uint8_t>(id >> 8);
  // Body bytes start at offset 4 for both certificate and signature records.
  std::copy(body.begin(), body.end(), r.begin() + 4);
  // A length is written only when `length_at` is non-zero, little-endian over four bytes; 5 at
  // offset 804 gives 5, 0, 0, 0.
  if (length_at) {
    for (int i = 0; i < 4; i++) r[length_at + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return r;
}

// A request is 812 bytes: type at 0, little-endian id at 2..3, key id at 4, message from 8, and
// the message's little-endian length at 808. A certificate request with id 0x1234 for the Device
// key is 0, 0, 0x34, 0x12, 1, then zeros.
TEST(TlsRequests, ByteExact) {
  const auto cert = vumo_host::encode_tls_get_certificate(0x1234, TlsKeyId::Device);
  Bytes expected(812, 0);
  expected[0] = 0;
  expected[2] = 0x34;
  expected[3] = 0x12;
  expected[4] = 1;
  EXPECT_EQ(Bytes(cert.begin(), cert.end()), expected);

  const Bytes message = {0xde, 0xad, 0xbe, 0xef};
  // The Intermediate key leaves byte 4 at 0, and the four message bytes give length 4 at offset
  // 808.
  const auto sign = vumo_host::encode_tls_sign(7, TlsKeyId::Intermediate, message);
  ASSERT_TRUE(sign);
  expected.assign(812, 0);
  expected[0] = 1;
  expected[2] = 7;
  std::copy(message.begin(), message.end(), expected.begin() + 8);
  expected[808] = 4;
  EXPECT_EQ(Bytes(sign->begin(), sign->end()), expected);

  // 800 bytes fill offsets 8..807 exactly, and 800 = 0x0320 is stored as 0x20, 0x03 at 808 and
  // 809. One byte more is refused.
  const Bytes longest(800, 0xa5);
  const auto full = vumo_host::encode_tls_sign(1, TlsKeyId::Device, longest);
  ASSERT_TRUE(full) << "800 bytes is the limit, not beyond";
  EXPECT_EQ((*full)[807], 0xa5);
  EXPECT_EQ((*full)[808], 0x20);
  EXPECT_EQ((*full)[809], 0x03);
  EXPECT_FALSE(vumo_host::encode_tls_sign(1, TlsKeyId::Device, Bytes(801, 0)));
}

// Only the first `length` bytes of the body are returned. The certificate length is read at 804,
// the signature length at 84.
TEST(TlsResponses, CertificateAndSignatureDecode) {
  const Bytes der = {0x30, 0x82, 0x01, 0x02, 0x03};
  auto cert = vumo_host::decode_tls_response(response(0, 0, 0xBEEF, der, 804, 5));
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->type, TlsRequestType::GetCertificate);
  EXPECT_EQ(cert->status, TlsStatus::Ok);
  EXPECT_EQ(cert->id, 0xBEEF);
  EXPECT_EQ(cert->bytes, der);

  const Bytes sig(72, 0x42);
  auto signed_ = vumo_host::decode_tls_response(response(1, 0, 3, sig, 84, 72));
  ASSERT_TRUE(signed_);
  EXPECT_EQ(signed_->type, TlsRequestType::SignMessage);
  EXPECT_EQ(signed_->bytes, sig);

  // With status 2 the length 0xFFFFFFFF is not checked, and the decoded bytes are empty.
  auto failed = vumo_host::decode_tls_response(response(1, 2, 9, Bytes(10, 0xff), 84, 0xFFFFFFFF));
  ASSERT_TRUE(failed) << "a failed response's body means nothing and is not checked";
  EXPECT_EQ(failed->status, TlsStatus::ErrorInternal);
  EXPECT_EQ(failed->id, 9);
  EXPECT_TRUE(failed->bytes.empty());
}

// A record must be exactly 808 bytes with a known type and status. A certificate length above 800
// or a signature length above 72 is refused.
TEST(TlsResponses, OutOfRangeRecordsAreRefused) {
  struct Case {
    const char* name;
    Bytes record;
  };
  Bytes short_record = response(0, 0, 1);
  short_record.pop_back();
  // The 809-byte record comes from a lambda called on the spot, so it fits as one initializer in
  // the list.
  for (const Case& c : {Case{"807 bytes", short_record}, Case{"809 bytes", [] {
                                                                Bytes r = response(0, 0, 1);
                                                                r.push_back(0);
                                                                return r;
                                                              }()},
                        Case{"type 2", response(2, 0, 1)}, Case{"status 3", response(0, 3, 1)},
                        Case{"certificate of 801", response(0, 0, 1, {}, 804, 801)},
                        Case{"signature of 73", response(1, 0, 1, {}, 84, 73)}}) {
    EXPECT_FALSE(vumo_host::decode_tls_response(c.record)) << c.name;
  }
}

// Key names parse to ids, shown here with both a capital and a lowercase first letter. Unknown and
// empty names give no value.
TEST(TlsWords, KeyNames) {
  EXPECT_EQ(vumo_host::parse_tls_key("Device"), TlsKeyId::Device);
  EXPECT_EQ(vumo_host::parse_tls_key("intermediate"), TlsKeyId::Intermediate);
  EXPECT_FALSE(vumo_host::parse_tls_key("root"));
  EXPECT_FALSE(vumo_host::parse_tls_key(""));
}

// Two engines over joined fake ends, each announcing the TLS channel under the same control
// string. One is the host, the other plays the chip.
struct TlsOverLink : testing::Test {
  FakeClock clock;
  FakeEnd host_end{clock, 10};
  FakeEnd chip_end{clock, 10};
  std::unique_ptr<vumo_host::IntercomHost> host, chip;
  std::vector<Bytes> requests;  // what reached the chip side

  void SetUp() override {
    FakeEnd::join(host_end, chip_end);
    using vumo_host::HostOptions;
    host = std::make_unique<vumo_host::IntercomHost>(host_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kChannel}});
    chip = std::make_unique<vumo_host::IntercomHost>(chip_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kChannel}});
    host->start();
    chip->start();
    // A simulated run long enough for the handshake; if the link is not Up, the assertion stops
    // the test in SetUp.
    clock.run_for(1000);
    ASSERT_EQ(host->state(), vumo_host::LinkState::Up) << host->error();
    // Registered only after the link is up, and keeps every payload the chip receives on the
    // channel for the tests to inspect.
    chip->on_receive(kChannel, [this](std::span<const uint8_t> p) { requests.emplace_back(p.begin(), p.end()); });
  }
  // Reads the little-endian id from bytes 2..3 of the i-th request the chip received.
  uint16_t request_id(size_t i) const { return static_cast<uint16_t>(requests[i][2] | requests[i][3] << 8); }
};

// Ids start at 1 and rise with each queued request. Only one request is on the wire at a time. A
// response with another id counts as stray and leaves the request waiting, while the matching one
// calls its callback and sends the next request.
TEST_F(TlsOverLink, OneOutstandingAtATimeAnswersMatchedById) {
  vumo_host::TlsCryptoClient client(*host, clock, 500);
  std::vector<TlsResponse> got;
  const uint16_t first = client.get_certificate(TlsKeyId::Device, [&](const TlsResponse& r) { got.push_back(r); });
  const auto second = client.sign(TlsKeyId::Intermediate, Bytes{1, 2, 3}, [&](const TlsResponse& r) { got.push_back(r); });
  ASSERT_TRUE(second);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(*second, 2);
  EXPECT_FALSE(client.sign(TlsKeyId::Device, Bytes(801, 0), nullptr)) << "an oversized message is not queued";
  clock.run_for(1000);
  ASSERT_EQ(requests.size(), 1u) << "the second waits for the first's answer";
  EXPECT_EQ(request_id(0), first);

  // A response with another id is not the outstanding one's.
  chip->send(kChannel, response(0, 0, 77, {9}, 804, 1));
  clock.run_for(1000);
  EXPECT_EQ(client.stray_responses(), 1u);
  EXPECT_TRUE(got.empty());

  chip->send(kChannel, response(0, 0, first, {0x30, 0x00}, 804, 2));
  clock.run_for(1000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, (Bytes{0x30, 0x00}));
  ASSERT_EQ(requests.size(), 2u) << "the answer releases the next request";
  EXPECT_EQ(requests[1][0], 1);
  EXPECT_EQ(request_id(1), *second);

  chip->send(kChannel, response(1, 2, *second));
  clock.run_for(1000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, TlsStatus::ErrorInternal);
  EXPECT_EQ(client.pending(), 0u);
}

// The time-out counts in units a thousand times those of run_for. After 299 × 1000 the 300 has not
// expired; after 301 × 1000 it has, so the first request ends with ErrorTimeout and the queued one
// goes out.
TEST_F(TlsOverLink, SilenceEndsARequestWithTimeoutAndTheNextGoesOut) {
  vumo_host::TlsCryptoClient client(*host, clock, 300);
  std::vector<TlsResponse> got;
  client.get_certificate(TlsKeyId::Device, [&](const TlsResponse& r) { got.push_back(r); });
  client.get_certificate(TlsKeyId::Intermediate, [&](const TlsResponse& r) { got.push_back(r); });
  clock.run_for(299 * 1000);
  EXPECT_TRUE(got.empty()) << "not before the time-out";
  clock.run_for(2 * 1000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, TlsStatus::ErrorTimeout);
  EXPECT_EQ(got[0].id, 1);
  clock.run_for(1000);
  ASSERT_EQ(requests.size(), 2u);
  // A zero at byte 4 is the Intermediate key's id, as in the encoding test.
  EXPECT_EQ(requests[1][4], 0) << "the intermediate's request went out after the time-out";
  // The late answer to the first is stray now.
  chip->send(kChannel, response(0, 0, 1, {1}, 804, 1));
  clock.run_for(1000);
  EXPECT_EQ(client.stray_responses(), 1u);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(client.timeouts(), 1u);
}

}  // namespace
