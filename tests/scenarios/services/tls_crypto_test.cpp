// TLS signing as the host sees it: the chain and signatures of both
// identities (a plain and a chip-wrapped private key) checked by OpenSSL, a
// missing key, and requests outside the protocol, which are not acted on
// while the service goes on serving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_pki.h"
#include "tls_scenario.h"

namespace {

using host_link_scenario::logged;
using tls_scenario::Bytes;
using tls_scenario::seen;
using tls_scenario::StoredKey;
using tls_scenario::TlsRun;
using vumo_host::TlsKeyId;
using vumo_host::TlsRequestType;
using vumo_host::TlsStatus;

// The checks below show TlsKeyId::Intermediate reaching the records stored under 0x10 and
// TlsKeyId::Device those under 0x11.
constexpr uint32_t kIntermediateId = 0x10, kDeviceId = 0x11;

// Counts every occurrence of text in log, overlapping ones included, because each search resumes
// one character past the last hit; for example, "aa" is counted twice in "aaa".
size_t count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

// The identities as the key storage keeps them: the intermediate's private
// key plain, the device's wrapped by the chip.
std::vector<StoredKey> identities(const test_pki::Pki& pki, bool device_private_key = true) {
  // The certificates are DER. The intermediate's private key is stored unwrapped, so the first
  // test expects exactly one "Using unwrapped private key" log line.
  std::vector<StoredKey> keys = {
      {QuorHalCryptoKeyTypeCrtDerEcdsa256, kIntermediateId, pki.intermediate.certificate_der},
      {QuorHalCryptoKeyTypeEcdsaPriv256, kIntermediateId, pki.intermediate.private_key, false},
      {QuorHalCryptoKeyTypeCrtDerEcdsa256, kDeviceId, pki.device.certificate_der},
  };
  // Leaving the device's private key out still stores its certificate, so a Device signing request
  // finds the identity but no key to sign with.
  if (device_private_key) keys.push_back({QuorHalCryptoKeyTypeEcdsaPriv256, kDeviceId, pki.device.private_key, true});
  return keys;
}

// Global because the check lambdas capture nothing; each test fills it with a fresh PKI before its
// run.
test_pki::Pki g_pki;
const Bytes kMessage = {'h', 'e', 'l', 'l', 'o', ' ', 'c', 'h', 'i', 'p'};
// The longest message the service takes: the second test expects a length of 801 to be refused as
// above 800.
const Bytes kLongest(800, 0x5a);

TEST(TlsCrypto, ChainAndSignaturesOfBothIdentitiesVerifyWithOpenSsl) {
  g_pki = test_pki::make();
  ASSERT_FALSE(g_pki.dir.empty());
  TlsRun run;
  run.keys = identities(g_pki);
  // Six requests, each sent once the previous one is answered. The client numbers them 1 to 6,
  // which the id check below relies on. The empty message checks that a zero-length request still
  // gets a valid signature.
  run.steps = {tls_scenario::get_certificate(TlsKeyId::Intermediate), tls_scenario::get_certificate(TlsKeyId::Device),
               tls_scenario::sign(TlsKeyId::Intermediate, kMessage), tls_scenario::sign(TlsKeyId::Device, kMessage),
               tls_scenario::sign(TlsKeyId::Device, kLongest), tls_scenario::sign(TlsKeyId::Device, {})};
  run.check = [](const std::string& log) {
    // Declared first, so it lasts until every verification in this check is done.
    const test_pki::Cleanup cleanup;
    const auto& got = seen().answers;
    ASSERT_EQ(got.size(), 6u) << log;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].response.status, TlsStatus::Ok) << "answer " << i;
      EXPECT_EQ(got[i].response.id, i + 1) << "answers carry their request's id";
    }
    EXPECT_EQ(got[0].response.bytes, g_pki.intermediate.certificate_der);
    EXPECT_EQ(got[1].response.bytes, g_pki.device.certificate_der);
    // The verify helpers return an empty string on success, so any text they return appears as the
    // failure message.
    EXPECT_EQ(test_pki::verify_chain(g_pki, got[0].response.bytes, got[1].response.bytes), "");
    const Bytes& inter_cert = got[0].response.bytes;
    const Bytes& dev_cert = got[1].response.bytes;
    EXPECT_EQ(test_pki::verify_signature(g_pki, inter_cert, kMessage, got[2].response.bytes), "")
        << "intermediate, plain key";
    EXPECT_EQ(test_pki::verify_signature(g_pki, dev_cert, kMessage, got[3].response.bytes), "")
        << "device, wrapped key";
    EXPECT_EQ(test_pki::verify_signature(g_pki, dev_cert, kLongest, got[4].response.bytes), "") << "800 bytes";
    EXPECT_EQ(test_pki::verify_signature(g_pki, dev_cert, {}, got[5].response.bytes), "") << "an empty message";
    // A negative control: a signature checked against the wrong certificate has to fail, which
    // shows the checks above tell the two keys apart.
    EXPECT_NE(test_pki::verify_signature(g_pki, inter_cert, kMessage, got[3].response.bytes), "")
        << "the device's signature must not pass for the intermediate's key";
    EXPECT_EQ(count(log, "Using unwrapped private key"), 1u) << "only the intermediate's key is plain";
    EXPECT_FALSE(logged(log, "failed with error")) << log;
  };
  tls_scenario::run(std::move(run));
}

TEST(TlsCrypto, MissingKeyAndRequestsOutsideTheProtocol) {
  g_pki = test_pki::make();
  ASSERT_FALSE(g_pki.dir.empty());
  TlsRun run;
  // Only the device's private key is missing; both certificates and the intermediate's key stay,
  // so the last two steps can still succeed.
  run.keys = identities(g_pki, /*device_private_key=*/false);
  using tls_scenario::request_bytes;
  using tls_scenario::send_raw;
  // One byte short of a full request record; the service drops it without an answer and logs its
  // size.
  Bytes short_request = request_bytes(TlsRequestType::GetCertificate, 900, 1, {});
  short_request.pop_back();
  // The next two lines overwrite the little-endian length field at bytes 808 and 809 (see
  // request_bytes) with 0x21 + 0x03 × 256. The message itself stays 10 bytes.
  Bytes overlong = request_bytes(TlsRequestType::SignMessage, 903, 1, kMessage);
  overlong[808] = 0x21;  // 801 bytes
  overlong[809] = 0x03;
  run.steps = {
      tls_scenario::sign(TlsKeyId::Device, kMessage),                                    // id 1: no private key
      send_raw(short_request),                                                           // dropped
      send_raw(request_bytes(static_cast<TlsRequestType>(2), 901, 1, {})),               // dropped
      send_raw(request_bytes(static_cast<TlsRequestType>(0xff), 902, 1, {})),            // dropped
      send_raw(overlong),                                                                // refused: ErrorInternal
      send_raw(request_bytes(TlsRequestType::GetCertificate, 904, 2, {})),               // no identity 2
      send_raw(request_bytes(TlsRequestType::SignMessage, 905, 0xff, kMessage)),         // no identity 255
      tls_scenario::get_certificate(TlsKeyId::Device),                                   // still serving
      tls_scenario::sign(TlsKeyId::Intermediate, kMessage),
  };
  run.check = [](const std::string& log) {
    const test_pki::Cleanup cleanup;
    const auto& got = seen().answers;
    // Only requests sent through the client reach answered(): the missing-key sign, the
    // certificate and the intermediate's signature. The raw steps end on their timers instead.
    ASSERT_EQ(got.size(), 3u) << log;
    EXPECT_EQ(got[0].response.status, TlsStatus::ErrorInternal);
    EXPECT_EQ(got[0].response.id, 1);
    // The id in this line is the client's request id, and the first step's id is 1.
    EXPECT_TRUE(logged(log, "SignMessage (1) failed with error: 2")) << log;
    EXPECT_EQ(got[1].response.status, TlsStatus::Ok);
    EXPECT_EQ(got[1].response.bytes, g_pki.device.certificate_der);
    EXPECT_EQ(got[2].response.status, TlsStatus::Ok);
    EXPECT_EQ(test_pki::verify_signature(g_pki, g_pki.intermediate.certificate_der, kMessage, got[2].response.bytes), "");
    // The three requests with a known type were answered ErrorInternal
    // outside the client (stray to it); the three others, never.
    EXPECT_EQ(tls_scenario::client().stray_responses(), 3u);
    EXPECT_TRUE(logged(log, "Request of 811 bytes dropped")) << log;
    EXPECT_TRUE(logged(log, "Request 901 of unknown type 2 dropped")) << log;
    EXPECT_TRUE(logged(log, "Request 902 of unknown type 255 dropped")) << log;
    // This request passes the type check and is refused for its length, so unlike the dropped ones
    // it gets an ErrorInternal reply.
    EXPECT_TRUE(logged(log, "Message length 801 above 800")) << log;
    EXPECT_TRUE(logged(log, "GetCertificate (904) failed with error: 2")) << log;
    // For key id 255 the service logs the id as well as the failure. For key id 2 the check
    // expects only the failure line.
    EXPECT_TRUE(logged(log, "Request 905 names key id 255")) << log;
    EXPECT_TRUE(logged(log, "SignMessage (905) failed with error: 2")) << log;
  };
  tls_scenario::run(std::move(run));
}

}  // namespace
