// The certificate session as a node of the fabric runs it against the
// device: the whole exchange with an initiator written here (its key
// derivations with mbedTLS's own HKDF and HMAC), the fabric chosen by
// destination ID, and every way the exchange fails.
#include <gtest/gtest.h>

#include <mbedtls/md.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CASESession.h"
#include "FabricTable.h"
#include "lib/core/TLV.h"
#include "lib/support/TestPersistentStorageDelegate.h"
#include "matter_test_support.h"
#include "status_report.h"
#include "test_operational_certs.h"

namespace {

using namespace chip;
using TLV::ContextTag;
using vumo_test::Bytes;
using vumo_test::Hkdf;
using vumo_test::span_of;
using vumo_test::TestFabricAuthority;

// Fixed identities, so the fabric, node and session IDs the session reports can be compared with
// the ones the test sent.
constexpr uint64_t kFabricId = 0x9A1C01671E5A688B;
constexpr uint64_t kDeviceNodeId = 0x0000000000000001;
constexpr uint64_t kControllerNodeId = 0x00000000000C0DE5;
constexpr uint16_t kLocalSessionId = 0x4321;
constexpr uint16_t kPeerSessionId = 0x2233;
// Given to the device's fabric by AddDeviceFabric and used by OperationalIpk as its input key, so
// both sides reach the same operational IPK.
const Bytes kEpochKey = vumo_test::from_hex("0cec9c8c8f353c5feb3cb431f92b4c66");

// The last argument 0 selects SHA-256 rather than SHA-224; these hashes are the transcript digests
// that go into the key-derivation salts.
Bytes Sha256(const Bytes& data) {
  Bytes out(32);
  mbedtls_sha256_ret(data.data(), data.size(), out.data(), 0);
  return out;
}


// Joins byte strings in order; every salt and signed-data prefix below is built this way.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The key's full encoded bytes at its stored length, as they are signed in the TBS data and fed
// into the destination ID.
Bytes KeyBytes(const Crypto::P256PublicKey& key) { return Bytes(key.ConstBytes(), key.ConstBytes() + key.Length()); }

// A TLV structure written by `fill`.
template <typename Fill>
Bytes Structure(Fill fill, size_t capacity = 1500) {
  // Writes into a 1500-byte buffer by default and trims it to the bytes written; the EXPECTs
  // report a fill that does not fit.
  Bytes out(capacity);
  TLV::TLVWriter w;
  w.Init(out.data(), out.size());
  TLV::TLVType outer;
  EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
  fill(w);
  EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
  EXPECT_EQ(w.Finalize(), CHIP_NO_ERROR);
  out.resize(w.GetLengthWritten());
  return out;
}

// The fields of a structure by context tag.
std::map<uint8_t, Bytes> Fields(const Bytes& tlv) {
  // Byte strings are kept as their contents and other types as the bytes GetElementEncoding gives,
  // keyed by context tag number; a later field with the same number replaces an earlier one.
  std::map<uint8_t, Bytes> fields;
  TLV::TLVReader r;
  r.Init(tlv.data(), tlv.size());
  TLV::TLVType outer;
  EXPECT_EQ(r.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()), CHIP_NO_ERROR);
  EXPECT_EQ(r.EnterContainer(outer), CHIP_NO_ERROR);
  // Stops at the structure's end or at the first read error, returning whatever was collected
  // until then.
  while (r.Next() == CHIP_NO_ERROR) {
    ByteSpan value;
    if (r.GetType() == TLV::kTLVType_ByteString) {
      r.Get(value);
    } else {
      r.GetElementEncoding(value);
    }
    fields[static_cast<uint8_t>(TLV::TagNumFromTag(r.GetTag()))] = vumo_test::bytes_of(value);
  }
  return fields;
}

// The operational IPK of a fabric, by mbedTLS.
Bytes OperationalIpk(const TestFabricAuthority& authority) {
  // First HKDF: the root key's 64 bytes after its leading byte, salted with the fabric ID, 8 bytes
  // out. Second: the epoch key with those 8 bytes as salt, 16 bytes out.
  const Crypto::P256PublicKey& root = authority.root().key.Pubkey();
  Bytes fabric_be(8);
  // Most significant byte first: i = 0 shifts by 56, so the fabric ID's low byte lands at index 7.
  for (int i = 0; i < 8; ++i) fabric_be[i] = static_cast<uint8_t>(authority.fabric_id() >> (56 - 8 * i));
  const Bytes cfid = Hkdf(Bytes(root.ConstBytes() + 1, root.ConstBytes() + 65), fabric_be, "CompressedFabric", 8);
  return Hkdf(kEpochKey, cfid, "GroupKey v1.0", 16);
}

// HMAC(opIPK, random | root key | fabric ID LE | node ID LE), by mbedTLS.
Bytes DestinationId(const TestFabricAuthority& authority, const Bytes& random, uint64_t node_id) {
  // The root key's bytes follow the 32-byte random; each ID is then appended least significant
  // byte first, so node 1 becomes 01 followed by seven zero bytes.
  Bytes message = Concat({random, KeyBytes(authority.root().key.Pubkey())});
  for (uint64_t id : {authority.fabric_id(), node_id}) {
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<uint8_t>(id >> (8 * i)));
  }
  const Bytes ipk = OperationalIpk(authority);
  Bytes out(32);
  EXPECT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), ipk.data(), ipk.size(), message.data(),
                            message.size(), out.data()),
            0);
  return out;
}

// AES-CCM with no associated data and a 16-byte tag placed after the ciphertext. The nonce is the
// ASCII string itself, 13 bytes for "NCASE_Sigma2N". Decryption takes the last 16 input bytes as
// the tag and returns the rest.
Bytes Ccm(bool encrypt, const Bytes& key, const std::string& nonce, const Bytes& input) {
  uint8_t key_bytes[16];
  std::memcpy(key_bytes, key.data(), 16);
  const Crypto::Aes128KeyHandle handle(key_bytes);
  const auto* n = reinterpret_cast<const uint8_t*>(nonce.data());
  if (encrypt) {
    Bytes out(input.size() + 16);
    EXPECT_EQ(Crypto::AES_CCM_encrypt(input.data(), input.size(), nullptr, 0, handle, n, nonce.size(), out.data(),
                                      out.data() + input.size(), 16),
              CHIP_NO_ERROR);
    return out;
  }
  Bytes out(input.size() - 16);
  EXPECT_EQ(Crypto::AES_CCM_decrypt(input.data(), out.size(), nullptr, 0, input.data() + out.size(), 16, handle, n,
                                    nonce.size(), out.data()),
            CHIP_NO_ERROR);
  return out;
}

// The initiator: a controller of the fabric with its own NOC.
struct Initiator {
  // Keeps the transcript (sigma1, sigma2, sigma3) and the ECDH secret between calls, so Sigma1,
  // ReadSigma2, Sigma3 and SessionKeys have to be called in that order.
  const TestFabricAuthority& authority;
  Crypto::P256Keypair op_key, ephemeral;
  Bytes noc, random, sigma1, sigma2, shared, ipk;
  std::map<uint8_t, Bytes> tbe2;

  // The two default CATs go into the NOC and come back in the test as the peer subject's first two
  // cats.
  explicit Initiator(const TestFabricAuthority& a, std::initializer_list<uint32_t> cats = {0x00010001, 0x00020003})
      : authority(a) {
    EXPECT_EQ(op_key.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    EXPECT_EQ(ephemeral.Initialize(Crypto::ECPKeyTarget::ECDH), CHIP_NO_ERROR);
    noc = authority.Noc(op_key.Pubkey(), kControllerNodeId, cats);
    ipk = OperationalIpk(authority);
    random = Bytes(32);
    // A fixed random, bytes 0x32 through 0x51, so each run sends the same Sigma1 fields apart from
    // the ephemeral key.
    for (size_t i = 0; i < 32; ++i) random[i] = static_cast<uint8_t>(0x32 + i);
  }

  Bytes Sigma1(uint64_t node_id = kDeviceNodeId, bool with_resumption = false) {
    // The destination ID depends on this random, so the random written in tag 1 has to be the same
    // one.
    const Bytes destination = DestinationId(authority, random, node_id);
    sigma1 = Structure([&](TLV::TLVWriter& w) {
      // Tags 1 to 4 carry the random, our session ID, the destination ID and the ephemeral public
      // key; tag 5 holds the MRP values the device should report back.
      w.Put(ContextTag(1), span_of(random));
      w.Put(ContextTag(2), kPeerSessionId);
      w.Put(ContextTag(3), span_of(destination));
      w.Put(ContextTag(4), ephemeral.Pubkey().Span());
      TLV::TLVType params;
      w.StartContainer(ContextTag(5), TLV::kTLVType_Structure, params);
      w.Put(ContextTag(1), uint32_t{5000});
      w.Put(ContextTag(2), uint32_t{350});
      // Tag 4 is not one of the three intervals PeerSessionParameters holds, and the test checks
      // only the idle and active values.
      w.Put(ContextTag(4), uint16_t{21});
      w.EndContainer(params);
      if (with_resumption) {
        // Resumption ID and its MIC, 16 bytes each, sent only on request; Handshake still expects
        // a full Sigma2 in reply.
        w.Put(ContextTag(6), span_of(Bytes(16, 0x66)));
        w.Put(ContextTag(7), span_of(Bytes(16, 0x77)));
      }
    });
    return sigma1;
  }

  // Checks Sigma2 as a controller does: decrypts, verifies the device's
  // signature with its NOC's key.
  void ReadSigma2(const Bytes& message) {
    sigma2 = message;
    auto fields = Fields(message);
    // Field 1 is the responder's 32-byte random, field 3 its 65-byte ephemeral key and field 4 the
    // encrypted TBEData2.
    ASSERT_EQ(fields[1].size(), 32u);
    ASSERT_EQ(fields[3].size(), 65u);
    const Crypto::P256PublicKey responder_key(span_of(fields[3]));
    Crypto::P256ECDHDerivedSecret secret;
    ASSERT_EQ(ephemeral.ECDH_derive_secret(responder_key, secret), CHIP_NO_ERROR);
    shared = vumo_test::bytes_of(secret.Span());
    // S2K salt: the IPK, the responder random, the responder key, then SHA-256 of the Sigma1 this
    // initiator sent.
    const Bytes s2k = Hkdf(shared, Concat({ipk, fields[1], fields[3], Sha256(sigma1)}), "Sigma2", 16);
    const Bytes tbe = Ccm(false, s2k, "NCASE_Sigma2N", fields[4]);
    tbe2 = Fields(tbe);
    ASSERT_EQ(tbe2[4].size(), 16u);  // resumption ID
    ASSERT_EQ(tbe2[3].size(), 64u);
    Crypto::P256ECDSASignature signature;
    // The 64 raw bytes are copied into the signature object, whose length is then set explicitly.
    std::memcpy(signature.Bytes(), tbe2[3].data(), 64);
    signature.SetLength(64);
    // The device signed its NOC, its ICAC when present, its own ephemeral key as sender and ours
    // as receiver; a missing field 2 means no ICAC.
    const Bytes tbs = SignedData(tbe2[1], tbe2.count(2) ? tbe2[2] : Bytes(), fields[3], KeyBytes(ephemeral.Pubkey()));
    Credentials::ChipCertificateData device_noc;
    ASSERT_EQ(Credentials::DecodeChipCert(span_of(tbe2[1]), device_noc), CHIP_NO_ERROR);
    EXPECT_EQ(device_noc.publicKey.ECDSA_validate_msg_signature(tbs.data(), tbs.size(), signature), CHIP_NO_ERROR);
    // Kept for Sigma3's signed data, where sender and receiver swap.
    responder_ephemeral = fields[3];
  }

  // Field 2 is written only for a non-empty ICAC, so the bytes match a TBEData2 that has none.
  static Bytes SignedData(const Bytes& noc_cert, const Bytes& icac, const Bytes& sender, const Bytes& receiver) {
    return Structure([&](TLV::TLVWriter& w) {
      w.Put(ContextTag(1), span_of(noc_cert));
      if (!icac.empty()) w.Put(ContextTag(2), span_of(icac));
      w.Put(ContextTag(3), span_of(sender));
      w.Put(ContextTag(4), span_of(receiver));
    });
  }

  // Sigma3 with this initiator's NOC (or `other_noc`), signed by `signer`.
  Bytes Sigma3(const Bytes* other_noc = nullptr, const Crypto::P256Keypair* signer = nullptr, bool tamper = false) {
    const Bytes& my_noc = other_noc != nullptr ? *other_noc : noc;
    // Our ephemeral key is now the sender and the device's the receiver, the reverse of Sigma2's
    // order.
    const Bytes tbs = SignedData(my_noc, authority.icac, KeyBytes(ephemeral.Pubkey()), responder_ephemeral);
    Crypto::P256ECDSASignature signature;
    EXPECT_EQ((signer != nullptr ? *signer : op_key).ECDSA_sign_msg(tbs.data(), tbs.size(), signature), CHIP_NO_ERROR);
    const Bytes tbe = Structure([&](TLV::TLVWriter& w) {
      w.Put(ContextTag(1), span_of(my_noc));
      if (!authority.icac.empty()) w.Put(ContextTag(2), span_of(authority.icac));
      w.Put(ContextTag(3), signature.Span());
    });
    // S3K salt: the IPK, then SHA-256 of sigma1 and sigma2 together.
    const Bytes s3k = Hkdf(shared, Concat({ipk, Sha256(Concat({sigma1, sigma2}))}), "Sigma3", 16);
    Bytes encrypted = Ccm(true, s3k, "NCASE_Sigma3N", tbe);
    // Flipping one ciphertext bit makes the device's CCM tag check fail.
    if (tamper) encrypted[5] ^= 0x01;
    sigma3 = Structure([&](TLV::TLVWriter& w) { w.Put(ContextTag(1), span_of(encrypted)); });
    return sigma3;
  }

  Bytes SessionKeys() const {
    // Same salt shape as S3K with sigma3 added; the 48 bytes are compared below in three 16-byte
    // pieces.
    return Hkdf(shared, Concat({ipk, Sha256(Concat({sigma1, sigma2, sigma3}))}), "SessionKeys", 48);
  }

  Bytes responder_ephemeral, sigma3;
};

// Fixture: a fabric table on test storage and one CASESession, which the tests Init again before
// each exchange.
class Case : public vumo_test::DrbgTest {
 protected:
  // The device's fabric for `authority`, with the IPK.
  FabricIndex AddDeviceFabric(const TestFabricAuthority& authority, bool with_ipk = true) {
    // The commissioning order: a pending operational key (its CSR carries the public key), the
    // root, a NOC for that key with the authority's ICAC, the IPK when asked for, then commit.
    uint8_t csr[256];
    MutableByteSpan csr_span(csr);
    EXPECT_EQ(fabrics.AllocatePendingOperationalKey(kUndefinedFabricIndex, csr_span), CHIP_NO_ERROR);
    EXPECT_EQ(fabrics.AddNewPendingTrustedRootCert(span_of(authority.rcac)), CHIP_NO_ERROR);
    const Crypto::P256PublicKey key = vumo_test::CsrPublicKey(csr_span);
    FabricIndex index = kUndefinedFabricIndex;
    EXPECT_EQ(fabrics.AddNewPendingFabricWithOperationalKeystore(span_of(authority.Noc(key, kDeviceNodeId)),
                                                                 span_of(authority.icac), 0xFFF1, index),
              CHIP_NO_ERROR);
    // Left out by a test below, which expects a Sigma1 addressed to that fabric to fail.
    if (with_ipk) {
      EXPECT_EQ(fabrics.SetIpk(index, span_of(kEpochKey)), CHIP_NO_ERROR);
    }
    EXPECT_EQ(fabrics.CommitPendingFabricData(), CHIP_NO_ERROR);
    return index;
  }

  CHIP_ERROR Send(uint8_t opcode, const Bytes& payload, uint8_t& answer_opcode, Bytes& answer) {
    // A full-size buffer on each call, trimmed to the span HandleMessage leaves, so an empty
    // answer means nothing was written.
    answer.assign(kMaxCaseMessageBytes, 0);
    MutableByteSpan span(answer.data(), answer.size());
    const CHIP_ERROR err = session.HandleMessage(opcode, span_of(payload), answer_opcode, span);
    answer.resize(span.size());
    return err;
  }

  // Sigma1 → Sigma2, read by the initiator.
  void Handshake(Initiator& initiator, bool with_resumption = false) {
    // Init comes first, so the fixture's one session can run several exchanges in a row.
    ASSERT_EQ(session.Init(fabrics, kLocalSessionId), CHIP_NO_ERROR);
    uint8_t opcode = 0;
    Bytes sigma2;
    ASSERT_EQ(Send(CaseOpcode::kSigma1, initiator.Sigma1(kDeviceNodeId, with_resumption), opcode, sigma2),
              CHIP_NO_ERROR);
    ASSERT_EQ(opcode, CaseOpcode::kSigma2);
    initiator.ReadSigma2(sigma2);
  }

  // The failure contract: the session is kFailed and the answer is a general-failure StatusReport
  // with protocol 0 and `code`.
  void ExpectFailure(SecureChannel::ProtocolCode code, uint8_t opcode, const Bytes& answer) {
    EXPECT_EQ(session.state(), CASESession::State::kFailed);
    EXPECT_EQ(opcode, CaseOpcode::kStatusReport);
    SecureChannel::StatusReport report;
    ASSERT_TRUE(report.decode(answer.data(), answer.size()));
    EXPECT_EQ(report.general, SecureChannel::GeneralCode::Failure);
    EXPECT_EQ(report.protocol, 0u);
    EXPECT_EQ(report.code, code);
  }

  TestPersistentStorageDelegate storage;
  FabricTable fabrics;
  CASESession session;

  // Each test starts from an empty fabric table on fresh test storage.
  void SetUp() override { ASSERT_EQ(fabrics.Init(&storage), CHIP_NO_ERROR); }
};

class CaseExchange : public Case, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(CaseExchange, AFabricNodeGetsTheSameSessionKeysAndIsKnownByItsNoc) {
  // Runs four times: with and without an ICAC, each with and without resumption fields in Sigma1.
  const auto [with_icac, with_resumption] = GetParam();
  // Another fabric first: the destination ID picks the right one.
  const TestFabricAuthority other(kFabricId + 1, false);
  AddDeviceFabric(other);
  const TestFabricAuthority authority(kFabricId, with_icac);
  // Added second, so the index check below shows the destination ID, not insertion order, chose
  // the fabric.
  const FabricIndex index = AddDeviceFabric(authority);
  Initiator initiator(authority);
  Handshake(initiator, with_resumption);
  EXPECT_EQ(session.fabric_index(), index);
  EXPECT_EQ(session.local_node_id(), kDeviceNodeId);
  EXPECT_EQ(session.peer_session_id(), kPeerSessionId);
  // The values sent in Sigma1's tag 5.
  EXPECT_EQ(session.peer_parameters().idle_retrans_ms, 5000u);
  EXPECT_EQ(session.peer_parameters().active_retrans_ms, 350u);
  // No ICAC: no field 2 in TBEData2 (a zero-length one fails controllers).
  EXPECT_EQ(initiator.tbe2.count(2), with_icac ? 1u : 0u);
  // The device presents the NOC stored for the fabric it matched.
  EXPECT_EQ(initiator.tbe2[1], vumo_test::bytes_of(fabrics.FindFabricWithIndex(index)->GetNoc()));

  uint8_t opcode = 0;
  Bytes answer;
  ASSERT_EQ(Send(CaseOpcode::kSigma3, initiator.Sigma3(), opcode, answer), CHIP_NO_ERROR);
  EXPECT_EQ(opcode, CaseOpcode::kStatusReport);
  SecureChannel::StatusReport report;
  ASSERT_TRUE(report.decode(answer.data(), answer.size()));
  EXPECT_TRUE(report.success());
  ASSERT_EQ(session.state(), CASESession::State::kEstablished);

  SessionKeys keys;
  ASSERT_EQ(session.GetSessionKeys(keys), CHIP_NO_ERROR);
  const Bytes expected = initiator.SessionKeys();
  // Device I2R, R2I and challenge equal bytes 0 to 15, 16 to 31 and 32 to 47 of the initiator's
  // own derivation.
  EXPECT_EQ(Bytes(keys.i2r, keys.i2r + 16), Bytes(expected.begin(), expected.begin() + 16));
  EXPECT_EQ(Bytes(keys.r2i, keys.r2i + 16), Bytes(expected.begin() + 16, expected.begin() + 32));
  EXPECT_EQ(Bytes(keys.attestation_challenge, keys.attestation_challenge + 16),
            Bytes(expected.begin() + 32, expected.end()));
  EXPECT_EQ(session.peer_node_id(), kControllerNodeId);
  EXPECT_EQ(session.peer_subject().auth_mode, Access::AuthMode::kCase);
  EXPECT_EQ(session.peer_subject().fabric_index, index);
  // The NOC's two CATs in order; the third slot stays 0.
  EXPECT_EQ(session.peer_subject().cats[0], 0x00010001u);
  EXPECT_EQ(session.peer_subject().cats[1], 0x00020003u);
  EXPECT_EQ(session.peer_subject().cats[2], 0u);

  // Done: nothing more is answered; Clear forgets the keys.
  EXPECT_EQ(Send(CaseOpcode::kSigma3, initiator.sigma3, opcode, answer), CHIP_ERROR_INCORRECT_STATE);
  EXPECT_TRUE(answer.empty());
  session.Clear();
  EXPECT_EQ(session.GetSessionKeys(keys), CHIP_ERROR_INCORRECT_STATE);
}

INSTANTIATE_TEST_SUITE_P(IcacAndResumptionFields, CaseExchange,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// The fabric is added with no ICAC and never committed, yet the exchange reaches kEstablished.
TEST_F(Case, PendingFabricAnswersCaseBeforeCommissioningCompletes) {
  const TestFabricAuthority authority(kFabricId, false);
  uint8_t csr[256];
  MutableByteSpan csr_span(csr);
  ASSERT_EQ(fabrics.AllocatePendingOperationalKey(kUndefinedFabricIndex, csr_span), CHIP_NO_ERROR);
  ASSERT_EQ(fabrics.AddNewPendingTrustedRootCert(span_of(authority.rcac)), CHIP_NO_ERROR);
  FabricIndex index = kUndefinedFabricIndex;
  ASSERT_EQ(fabrics.AddNewPendingFabricWithOperationalKeystore(span_of(authority.Noc(vumo_test::CsrPublicKey(csr_span), kDeviceNodeId)),
                                                               ByteSpan(), 0xFFF1, index),
            CHIP_NO_ERROR);
  ASSERT_EQ(fabrics.SetIpk(index, span_of(kEpochKey)), CHIP_NO_ERROR);
  Initiator initiator(authority);
  Handshake(initiator);
  uint8_t opcode = 0;
  Bytes answer;
  EXPECT_EQ(Send(CaseOpcode::kSigma3, initiator.Sigma3(), opcode, answer), CHIP_NO_ERROR);
  EXPECT_EQ(session.state(), CASESession::State::kEstablished);
}

TEST_F(Case, UnknownDestinationIsAnsweredWithNoSharedTrustRoots) {
  const TestFabricAuthority authority(kFabricId, false);
  const TestFabricAuthority no_ipk(kFabricId + 1, false);
  AddDeviceFabric(authority);
  AddDeviceFabric(no_ipk, /*with_ipk=*/false);
  struct Attempt {
    const char* what;
    const TestFabricAuthority& fabric;
    uint64_t node;
  };
  // Same fabric ID as `authority`; this attempt relies on its root differing.
  const TestFabricAuthority stranger(kFabricId, false);
  // Each attempt runs Init on the same session again; the Sigma1s differ in node ID, in root, or
  // in a device fabric that lacks an IPK.
  for (const Attempt& a : {Attempt{"another node ID", authority, kDeviceNodeId + 1},
                           Attempt{"a fabric of another root", stranger, kDeviceNodeId},
                           Attempt{"a fabric without IPK", no_ipk, kDeviceNodeId}}) {
    ASSERT_EQ(session.Init(fabrics, kLocalSessionId), CHIP_NO_ERROR);
    Initiator initiator(a.fabric);
    uint8_t opcode = 0;
    Bytes answer;
    EXPECT_NE(Send(CaseOpcode::kSigma1, initiator.Sigma1(a.node), opcode, answer), CHIP_NO_ERROR) << a.what;
    ExpectFailure(SecureChannel::ProtocolCode::NoSharedTrustRoots, opcode, answer);
  }
}

TEST_F(Case, Sigma3ThatDoesNotProveTheFabricIsRefused) {
  const TestFabricAuthority authority(kFabricId, false);
  AddDeviceFabric(authority);
  const TestFabricAuthority other_root(kFabricId, false);
  // A signing key unrelated to the NOC the Sigma3 carries.
  Crypto::P256Keypair wrong_key;
  ASSERT_EQ(wrong_key.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
  struct Attempt {
    const char* what;
    std::function<Bytes(Initiator&)> sigma3;
  };
  const Attempt attempts[] = {
      {"a signature by another key", [&](Initiator& i) { return i.Sigma3(nullptr, &wrong_key); }},
      {"a NOC of another fabric ID",
       [&](Initiator& i) {
         // Same root and key, but the NOC names fabric ID kFabricId + 5 instead of the one matched
         // at Sigma1.
         const Bytes noc = authority.Noc(i.op_key.Pubkey(), kControllerNodeId, {}, kFabricId + 5);
         return i.Sigma3(&noc);
       }},
      {"a NOC from another root",
       [&](Initiator& i) {
         const Bytes noc = other_root.Noc(i.op_key.Pubkey(), kControllerNodeId);
         return i.Sigma3(&noc);
       }},
      {"a changed encrypted3", [&](Initiator& i) { return i.Sigma3(nullptr, nullptr, /*tamper=*/true); }},
  };
  // A fresh initiator and handshake each time, because a failed session stays failed; after each
  // failure no keys may be read.
  for (const Attempt& attempt : attempts) {
    Initiator initiator(authority);
    Handshake(initiator);
    uint8_t opcode = 0;
    Bytes answer;
    EXPECT_NE(Send(CaseOpcode::kSigma3, attempt.sigma3(initiator), opcode, answer), CHIP_NO_ERROR) << attempt.what;
    ExpectFailure(SecureChannel::ProtocolCode::InvalidParameter, opcode, answer);
    SessionKeys keys;
    EXPECT_EQ(session.GetSessionKeys(keys), CHIP_ERROR_INCORRECT_STATE) << attempt.what;
  }
}

TEST_F(Case, MessagesOutOfOrderFailTheExchange) {
  const TestFabricAuthority authority(kFabricId, false);
  AddDeviceFabric(authority);
  uint8_t opcode = 0;
  Bytes answer;
  {
    Initiator initiator(authority);
    ASSERT_EQ(session.Init(fabrics, kLocalSessionId), CHIP_NO_ERROR);
    // A Sigma1 body under the Sigma3 opcode before any Sigma1 was received.
    EXPECT_NE(Send(CaseOpcode::kSigma3, initiator.Sigma1(), opcode, answer), CHIP_NO_ERROR);
    ExpectFailure(SecureChannel::ProtocolCode::InvalidParameter, opcode, answer);
    // Failed for good: even a right Sigma1 is not answered.
    EXPECT_EQ(Send(CaseOpcode::kSigma1, initiator.Sigma1(), opcode, answer), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_TRUE(answer.empty());
  }
  {
    Initiator initiator(authority);
    Handshake(initiator);
    // A second Sigma1 after the device has already answered one.
    EXPECT_NE(Send(CaseOpcode::kSigma1, initiator.sigma1, opcode, answer), CHIP_NO_ERROR);
    ExpectFailure(SecureChannel::ProtocolCode::InvalidParameter, opcode, answer);
  }
  {
    Initiator initiator(authority);
    Handshake(initiator);
    // An opcode the device refuses at this point in the exchange.
    EXPECT_NE(Send(CaseOpcode::kSigma2Resume, initiator.sigma1, opcode, answer), CHIP_NO_ERROR);
    ExpectFailure(SecureChannel::ProtocolCode::InvalidParameter, opcode, answer);
  }
  {
    // The initiator gives up with a StatusReport: nothing to answer.
    Initiator initiator(authority);
    Handshake(initiator);
    // Eight zero bytes under the StatusReport opcode: the call returns CHIP_ERROR_INCORRECT_STATE,
    // nothing is sent back, and the session still ends kFailed.
    EXPECT_EQ(Send(CaseOpcode::kStatusReport, Bytes(8, 0), opcode, answer), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_TRUE(answer.empty());
    EXPECT_EQ(session.state(), CASESession::State::kFailed);
  }
}

TEST_F(Case, TruncatedOrMalformedMessagesFailWithInvalidParameter) {
  const TestFabricAuthority authority(kFabricId, false);
  AddDeviceFabric(authority);
  Initiator initiator(authority);
  const Bytes sigma1 = initiator.Sigma1();
  uint8_t opcode = 0;
  Bytes answer;
  // Every truncation of a good Sigma1 short of its session parameters.
  for (size_t size = 0; size < sigma1.size() - 12; ++size) {
    ASSERT_EQ(session.Init(fabrics, kLocalSessionId), CHIP_NO_ERROR);
    EXPECT_NE(Send(CaseOpcode::kSigma1, Bytes(sigma1.begin(), sigma1.begin() + size), opcode, answer), CHIP_NO_ERROR)
        << size;
    ExpectFailure(SecureChannel::ProtocolCode::InvalidParameter, opcode, answer);
  }
  const Bytes off_curve_key(65, 0x04);
  // Bytes that are not a valid message, a random of 31 bytes where 32 are read, and otherwise
  // correct fields whose ephemeral key is 65 bytes of 0x04.
  const Bytes bad[] = {
      vumo_test::from_hex("ffffffff"),
      Structure([](TLV::TLVWriter& w) { w.Put(ContextTag(1), span_of(Bytes(31, 1))); }),
      Structure([&](TLV::TLVWriter& w) {
        w.Put(ContextTag(1), span_of(initiator.random));
        w.Put(ContextTag(2), kPeerSessionId);
        w.Put(ContextTag(3), span_of(DestinationId(authority, initiator.random, kDeviceNodeId)));
        w.Put(ContextTag(4), span_of(off_curve_key));
      }),
  };
  for (const Bytes& message : bad) {
    ASSERT_EQ(session.Init(fabrics, kLocalSessionId), CHIP_NO_ERROR);
    EXPECT_NE(Send(CaseOpcode::kSigma1, message, opcode, answer), CHIP_NO_ERROR) << vumo_test::to_hex(message);
    ExpectFailure(SecureChannel::ProtocolCode::InvalidParameter, opcode, answer);
  }
  // Sigma3: truncated, an encrypted3 shorter than its tag, garbage.
  for (const Bytes& sigma3 : {Bytes{0x15, 0x30, 0x01}, Structure([](TLV::TLVWriter& w) {
                                w.Put(ContextTag(1), span_of(Bytes(16, 0)));
                              }),
                              vumo_test::from_hex("1518")}) {
    // Each bad Sigma3 comes after a good handshake with a new initiator.
    Initiator fresh(authority);
    Handshake(fresh);
    EXPECT_NE(Send(CaseOpcode::kSigma3, sigma3, opcode, answer), CHIP_NO_ERROR);
    ExpectFailure(SecureChannel::ProtocolCode::InvalidParameter, opcode, answer);
  }
}

}  // namespace
