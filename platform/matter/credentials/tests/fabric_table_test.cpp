// The fabric table as the Operational Credentials cluster drives it: the
// CSR a commissioner parses, AddTrustedRootCertificate and AddNOC with every
// refusal, commit and revert (the fail-safe), UpdateNOC, deletion, labels,
// IPKs, and what survives a restart over the same storage.
#include <gtest/gtest.h>

#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FabricTable.h"
#include "lib/support/TestPersistentStorageDelegate.h"
#include "matter_test_support.h"
#include "test_operational_certs.h"

namespace {

using namespace chip;
using vumo_test::Bytes;
using vumo_test::Hkdf;
using vumo_test::span_of;
using vumo_test::TestFabricAuthority;

constexpr VendorId kVendor = 0xFFF1;
// The first test spells this value out in big-endian hex as an HKDF salt, so the two must change
// together.
constexpr uint64_t kFabricId = 0x9A1C01671E5A688B;
constexpr uint64_t kNodeId = 0x0000000000000001;

// The public key a CSR carries, after the checks a commissioner makes:
// CertificationRequestInfo of exactly 4 elements ending in `A0 00`, and a
// self-signature that verifies.
Crypto::P256PublicKey PublicKeyOfCsr(const Bytes& csr_der) {
  mbedtls_x509_csr csr;
  mbedtls_x509_csr_init(&csr);
  // EXPECT records a failure and lets the function continue, so one bad CSR reports every check it
  // fails.
  EXPECT_EQ(mbedtls_x509_csr_parse_der(&csr, csr_der.data(), csr_der.size()), 0);
  // The request info: a SEQUENCE (short or long length) of four elements.
  const uint8_t* p = csr.cri.p;
  const uint8_t* end = p + csr.cri.len;
  EXPECT_EQ(*p, 0x30);
  // Skips the outer tag and length: short form is two bytes, and a long form such as 0x81 0xB4
  // adds 0x7F & 0x81 = 1 length byte, giving a header of 3.
  p += (p[1] & 0x80) != 0 ? 2 + (p[1] & 0x7F) : 2;
  int elements = 0;
  // Steps over each child by its own header and length; the final empty-attributes element 0xA0
  // 0x00 has length 0 and advances p by 2.
  while (p < end) {
    size_t length = p[1];
    size_t header = 2;
    if ((length & 0x80) != 0) {
      header = 2 + (length & 0x7F);
      length = 0;
      // Long-form lengths are big-endian, so 0x82 0x01 0x2C gives a header of 4 and a length of
      // 0x012C = 300.
      for (size_t i = 2; i < header; ++i) length = length << 8 | p[i];
    }
    p += header + length;
    ++elements;
  }
  EXPECT_EQ(elements, 4);
  // The request info must end in the empty attributes element.
  EXPECT_EQ(end[-2], 0xA0);
  EXPECT_EQ(end[-1], 0x00);
  uint8_t hash[32];
  // The last argument 0 selects SHA-256 rather than SHA-224, matching ecdsa-with-SHA256.
  mbedtls_sha256_ret(csr.cri.p, csr.cri.len, hash, 0);
  // Verified with the CSR's own public key, which proves the CSR is self-signed.
  EXPECT_EQ(mbedtls_ecdsa_read_signature(mbedtls_pk_ec(csr.pk), hash, sizeof hash, csr.sig.p, csr.sig.len), 0);
  mbedtls_x509_csr_free(&csr);
  return vumo_test::CsrPublicKey(span_of(csr_der));
}

// The span excludes the terminating zero byte, so its size is the visible label length.
CharSpan Text(const char* text) { return CharSpan(text, std::strlen(text)); }


class FabricTableTest : public vumo_test::DrbgTest {
 protected:
  // Each test starts from empty storage and a table initialized over it.
  void SetUp() override { ASSERT_EQ(table.Init(&storage), CHIP_NO_ERROR); }

  // CSRRequest: the key the NOC must carry.
  Crypto::P256PublicKey RequestCsr(FabricIndex update = kUndefinedFabricIndex) {
    // 256 bytes is the bound the table's header gives for a CSR.
    uint8_t csr[256];
    MutableByteSpan span(csr);
    EXPECT_EQ(table.AllocatePendingOperationalKey(update, span), CHIP_NO_ERROR);
    // The key comes back out of the parsed CSR, so a NOC minted for it proves that the CSR carries
    // the pending key.
    return PublicKeyOfCsr(vumo_test::bytes_of(span));
  }

  // CSRRequest, AddTrustedRootCertificate, AddNOC for `authority`'s fabric.
  CHIP_ERROR AddFabric(const TestFabricAuthority& authority, uint64_t node_id, FabricIndex& index) {
    // The CSR comes first because AddNOC needs a pending key.
    const Crypto::P256PublicKey key = RequestCsr();
    // On refusal this returns with the key still pending, so callers revert before trying again.
    ReturnErrorOnFailure(table.AddNewPendingTrustedRootCert(span_of(authority.rcac)));
    return table.AddNewPendingFabricWithOperationalKeystore(span_of(authority.Noc(key, node_id)),
                                                            span_of(authority.icac), kVendor, index);
  }
  FabricIndex Commission(const TestFabricAuthority& authority, uint64_t node_id = kNodeId) {
    FabricIndex index = kUndefinedFabricIndex;
    EXPECT_EQ(AddFabric(authority, node_id, index), CHIP_NO_ERROR);
    EXPECT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR);
    return index;
  }

  // A signature made with the fabric's key verifies with its NOC's key.
  void ExpectSignsWithItsNocKey(const FabricTable& fabrics, FabricIndex index) {
    const FabricInfo* fabric = fabrics.FindFabricWithIndex(index);
    ASSERT_NE(fabric, nullptr);
    Credentials::ChipCertificateData noc;
    ASSERT_EQ(Credentials::DecodeChipCert(fabric->GetNoc(), noc), CHIP_NO_ERROR);
    // sizeof counts the trailing zero byte, and the ByteSpan does too, so both the signing and the
    // verifying cover the same 6 bytes.
    const uint8_t message[] = "sigma";
    Crypto::P256ECDSASignature signature;
    ASSERT_EQ(fabrics.SignWithOpKeypair(index, ByteSpan(message), signature), CHIP_NO_ERROR);
    EXPECT_EQ(noc.publicKey.ECDSA_validate_msg_signature(message, sizeof message, signature), CHIP_NO_ERROR);
  }

  TestPersistentStorageDelegate storage;
  FabricTable table;
};

// The parameter is passed to TestFabricAuthority as with_icac.
class FabricCommissioning : public FabricTableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FabricCommissioning, PendingFabricIsUsableThenCommittedAndSurvivesARestart) {
  const TestFabricAuthority authority(kFabricId, /*with_icac=*/GetParam());
  FabricIndex index = kUndefinedFabricIndex;
  ASSERT_EQ(AddFabric(authority, kNodeId, index), CHIP_NO_ERROR);
  // The lowest free index in an empty table is 1.
  EXPECT_EQ(index, 1);
  // Pending: visible (CASE runs before CommissioningComplete), not stored.
  EXPECT_EQ(table.FabricCount(), 1);
  ASSERT_NE(table.FindFabricWithIndex(index), nullptr);
  // Neither the CSR, the root nor the pending NOC writes anything to storage.
  EXPECT_EQ(storage.count(), 0u);
  ExpectSignsWithItsNocKey(table, index);
  const Bytes epoch_key = vumo_test::from_hex("0cec9c8c8f353c5feb3cb431f92b4c66");
  // On a pending fabric the IPK is held in memory and is written only by the commit.
  ASSERT_EQ(table.SetIpk(index, span_of(epoch_key)), CHIP_NO_ERROR);
  ASSERT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR);
  ASSERT_EQ(table.SetFabricLabel(index, Text("desk")), CHIP_NO_ERROR);

  // A second table over the same storage stands in for a reboot.
  FabricTable restarted;
  ASSERT_EQ(restarted.Init(&storage), CHIP_NO_ERROR);
  ASSERT_EQ(restarted.FabricCount(), 1);
  const FabricInfo* fabric = restarted.FindFabricWithIndex(index);
  ASSERT_NE(fabric, nullptr);
  EXPECT_EQ(fabric->GetFabricId(), kFabricId);
  EXPECT_EQ(fabric->GetNodeId(), kNodeId);
  EXPECT_EQ(fabric->GetVendorId(), kVendor);
  EXPECT_EQ(std::string(fabric->GetFabricLabel().data(), fabric->GetFabricLabel().size()), "desk");
  EXPECT_EQ(vumo_test::bytes_of(fabric->GetRcac()), authority.rcac);
  EXPECT_EQ(vumo_test::bytes_of(fabric->GetIcac()), authority.icac);
  EXPECT_TRUE(fabric->GetRootPubkey().Matches(authority.root().key.Pubkey()));
  ExpectSignsWithItsNocKey(restarted, index);

  // Compressed fabric ID and operational IPK, computed here with mbedTLS's
  // own HKDF: root key without 0x04, salt the fabric ID big-endian; then the
  // IPK salted with the compressed fabric ID.
  const Bytes root_key(authority.root().key.Pubkey().ConstBytes() + 1, authority.root().key.Pubkey().ConstBytes() + 65);
  const Bytes cfid = Hkdf(root_key, vumo_test::from_hex("9A1C01671E5A688B"), "CompressedFabric", 8);
  EXPECT_EQ(vumo_test::bytes_of(fabric->GetCompressedFabricIdBytes()), cfid);
  uint8_t ipk[16];
  MutableByteSpan ipk_span(ipk);
  ASSERT_EQ(restarted.GetOperationalIpk(index, ipk_span), CHIP_NO_ERROR);
  // The operational IPK is salted with the compressed fabric ID checked just above, so it matches
  // only if both derivations agree.
  EXPECT_EQ(vumo_test::bytes_of(ipk_span), Hkdf(epoch_key, cfid, "GroupKey v1.0", 16));
}

// Bool runs the suite once without an ICAC (false) and once with one (true).
INSTANTIATE_TEST_SUITE_P(WithAndWithoutIntermediate, FabricCommissioning, ::testing::Bool());

TEST_F(FabricTableTest, RevertLeavesTheTableAndStorageExactlyAsBefore) {
  const TestFabricAuthority first(kFabricId, false);
  const FabricIndex kept = Commission(first);
  // A full copy of every key and value, to compare after the revert.
  const auto stored = storage.values();
  const TestFabricAuthority second(kFabricId + 1, true);
  FabricIndex index = kUndefinedFabricIndex;
  ASSERT_EQ(AddFabric(second, 7, index), CHIP_NO_ERROR);
  // The IPK of a pending fabric must vanish with the revert, leaving storage unchanged.
  ASSERT_EQ(table.SetIpk(index, span_of(Bytes(16, 0x33))), CHIP_NO_ERROR);
  EXPECT_EQ(table.FabricCount(), 2);

  table.RevertPendingFabricData();
  EXPECT_EQ(table.FabricCount(), 1);
  EXPECT_EQ(table.FindFabricWithIndex(index), nullptr);
  EXPECT_NE(table.FindFabricWithIndex(kept), nullptr);
  EXPECT_FALSE(table.HasPendingOperationalKey());
  // The whole map is compared, so any stray record written and not removed would fail here.
  EXPECT_EQ(storage.values(), stored);
  // A new fail-safe starts from nothing: AddNOC without CSR and root is refused.
  EXPECT_EQ(table.AddNewPendingFabricWithOperationalKeystore(span_of(second.Noc(first.root().key.Pubkey(), 7)),
                                                             ByteSpan(), kVendor, index),
            CHIP_ERROR_INCORRECT_STATE);
  // With nothing pending, a commit is refused rather than ignored.
  EXPECT_EQ(table.CommitPendingFabricData(), CHIP_ERROR_INCORRECT_STATE);
}

// Every AddNOC refusal, each leaving nothing pending.
TEST_F(FabricTableTest, AddNocRefusals) {
  const TestFabricAuthority authority(kFabricId, true);
  const TestFabricAuthority other(kFabricId, true, 2);
  Crypto::P256Keypair stranger;
  ASSERT_EQ(stranger.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
  vumo_test::CertSpec no_eku;
  no_eku.subject = {{Credentials::kTag_MatterFabricId, kFabricId}, {Credentials::kTag_MatterNodeId, kNodeId}};
  no_eku.eku = false;
  struct Case {
    const char* what;
    std::function<Bytes(const Crypto::P256PublicKey&)> noc;
    Bytes icac;
    CHIP_ERROR expected;
  };
  // The CAT 0x10000 has version 0 in its low 16 bits; the NOC from another root fails chain
  // validation against the pending root, not the key check.
  const Case cases[] = {
      {"a NOC for another key", [&](const auto&) { return authority.Noc(stranger.Pubkey(), kNodeId); }, authority.icac,
       CHIP_ERROR_INVALID_PUBLIC_KEY},
      {"a NOC from another root", [&](const auto& key) { return other.Noc(key, kNodeId); }, other.icac,
       CHIP_ERROR_WRONG_CERT_DN},
      {"a fabric ID other than the ICAC's", [&](const auto& key) { return authority.Noc(key, kNodeId, {}, 5); },
       authority.icac, CHIP_ERROR_WRONG_CERT_DN},
      {"a group node ID", [&](const auto& key) { return authority.Noc(key, 0xFFFFFFFFFFFF0001); }, authority.icac,
       CHIP_ERROR_WRONG_CERT_DN},
      {"a CAT of version 0", [&](const auto& key) { return authority.Noc(key, kNodeId, {0x10000}); }, authority.icac,
       CHIP_ERROR_WRONG_CERT_DN},
      {"no extended key usage", [&](const auto& key) { return authority.NocWith(no_eku, key); }, authority.icac,
       CHIP_ERROR_UNSUPPORTED_CERT_FORMAT},
      {"an ICAC-issued NOC without its ICAC", [&](const auto& key) { return authority.Noc(key, kNodeId); }, Bytes(),
       CHIP_ERROR_WRONG_CERT_DN},
  };
  for (const Case& c : cases) {
    const Crypto::P256PublicKey key = RequestCsr();
    // Each pass needs a fresh root because the revert at the end of the previous pass dropped it;
    // without that revert this call would return CHIP_ERROR_INCORRECT_STATE.
    ASSERT_EQ(table.AddNewPendingTrustedRootCert(span_of(authority.rcac)), CHIP_NO_ERROR) << c.what;
    FabricIndex index = kUndefinedFabricIndex;
    const Bytes noc = c.noc(key);
    const CHIP_ERROR err =
        table.AddNewPendingFabricWithOperationalKeystore(span_of(noc), span_of(c.icac), kVendor, index);
    EXPECT_EQ(err, c.expected) << c.what;
    // A refused AddNOC must not leave a half-added fabric visible.
    EXPECT_FALSE(table.HasPendingFabric()) << c.what;
    EXPECT_EQ(table.FabricCount(), 0) << c.what;
    table.RevertPendingFabricData();
  }
}

TEST_F(FabricTableTest, NocWithFabricIdZeroIsRefused) {
  const TestFabricAuthority authority(kFabricId, false);
  const Crypto::P256PublicKey key = RequestCsr();
  ASSERT_EQ(table.AddNewPendingTrustedRootCert(span_of(authority.rcac)), CHIP_NO_ERROR);
  vumo_test::CertSpec spec;
  // Only the fabric ID differs from a valid NOC, so that field alone causes the refusal.
  spec.subject = {{Credentials::kTag_MatterFabricId, 0}, {Credentials::kTag_MatterNodeId, kNodeId}};
  FabricIndex index = kUndefinedFabricIndex;
  EXPECT_EQ(table.AddNewPendingFabricWithOperationalKeystore(span_of(authority.NocWith(spec, key)), ByteSpan(),
                                                             kVendor, index),
            CHIP_ERROR_WRONG_CERT_DN);
}

TEST_F(FabricTableTest, RootCertificateRefusals) {
  using namespace Credentials;
  const TestFabricAuthority authority(kFabricId, false);
  const vumo_test::TestCa& root = authority.root();
  const uint16_t ca = TestFabricAuthority::kCaUsage;
  struct Case {
    const char* what;
    vumo_test::CertSpec spec;
  };
  const Case cases[] = {
      {"not a CA", {root.subject, false, ca, false, true, true, 1}},
      {"no cRLSign", {root.subject, true, kKeyUsage_KeyCertSign, false, true, true, 1}},
      {"an extended key usage", {root.subject, true, ca, true, true, true, 1}},
      {"no subject key ID", {root.subject, true, ca, false, false, true, 1}},
      {"a node ID beside the RCAC ID", {{{kTag_MatterRCACId, 1}, {kTag_MatterNodeId, 1}}, true, ca, false, true, true, 1}},
      {"no RCAC ID", {{{kTag_MatterFabricId, kFabricId}}, true, ca, false, true, true, 1}},
  };
  for (const Case& c : cases) {
    // Each case gets its own fresh key and signs itself, so the signature verifies and only the
    // named defect can cause the refusal.
    vumo_test::TestCa self{};
    ASSERT_EQ(self.key.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
    self.subject = c.spec.subject;
    const Bytes rcac = vumo_test::IssueCert(c.spec, self.key.Pubkey(), self);
    // Only a failure is required here, not a particular error code.
    EXPECT_NE(table.AddNewPendingTrustedRootCert(span_of(rcac)), CHIP_NO_ERROR) << c.what;
  }
  Bytes tampered = authority.rcac;
  // Flipping one bit near the end changes the signature, which the self-signature check then
  // rejects.
  tampered[tampered.size() - 5] ^= 1;  // inside the signature
  EXPECT_EQ(table.AddNewPendingTrustedRootCert(span_of(tampered)), CHIP_ERROR_INVALID_SIGNATURE);
  // Two bytes that do not decode as a certificate.
  EXPECT_EQ(table.AddNewPendingTrustedRootCert(span_of(Bytes{0x15, 0x18})), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
  // One root per fail-safe.
  ASSERT_EQ(table.AddNewPendingTrustedRootCert(span_of(authority.rcac)), CHIP_NO_ERROR);
  EXPECT_EQ(table.AddNewPendingTrustedRootCert(span_of(authority.rcac)), CHIP_ERROR_INCORRECT_STATE);
}

TEST_F(FabricTableTest, SameRootAndFabricIdConflictsAndAFullTableRefuses) {
  const TestFabricAuthority authority(kFabricId, false);
  Commission(authority);
  FabricIndex index = kUndefinedFabricIndex;
  // Node 2 under the same root and fabric ID is still the same fabric, so AddNOC is refused.
  EXPECT_EQ(AddFabric(authority, 2, index), CHIP_ERROR_FABRIC_EXISTS);
  // Clears the key and root left pending by the refused AddNOC, so the next Commission can start a
  // new fail-safe.
  table.RevertPendingFabricData();
  // The same root with another fabric ID is another fabric.
  std::deque<TestFabricAuthority> others;
  // Four more authorities, i from 1 to 4, added to the first make kSupportedFabrics (5) committed
  // fabrics.
  for (uint64_t i = 1; i < kSupportedFabrics; ++i) others.emplace_back(kFabricId + i, false);
  for (const auto& other : others) Commission(other);
  EXPECT_EQ(table.FabricCount(), kSupportedFabrics);
  const TestFabricAuthority sixth(kFabricId + 100, false);
  EXPECT_EQ(AddFabric(sixth, kNodeId, index), CHIP_ERROR_NO_MEMORY);
  // A table-full refusal leaves nothing pending either.
  EXPECT_FALSE(table.HasPendingFabric());
}

TEST_F(FabricTableTest, IndicesAreTheLowestFreeAndDeletionForgetsTheFabric) {
  std::deque<TestFabricAuthority> authorities;
  for (uint64_t i = 0; i < 3; ++i) authorities.emplace_back(kFabricId + i, false);
  // With no deletions, the indices come out as 1, 2 and 3 in commissioning order.
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(Commission(authorities[i]), i + 1);
  ASSERT_EQ(table.Delete(2), CHIP_NO_ERROR);
  EXPECT_EQ(table.FindFabricWithIndex(2), nullptr);
  EXPECT_EQ(table.Delete(2), CHIP_ERROR_INVALID_FABRIC_INDEX);
  Crypto::P256ECDSASignature signature;
  // Once deleted, the index no longer reaches any key.
  EXPECT_EQ(table.SignWithOpKeypair(2, ByteSpan(reinterpret_cast<const uint8_t*>("x"), 1), signature),
            CHIP_ERROR_INVALID_FABRIC_INDEX);
  EXPECT_FALSE(storage.has("f/2/n"));
  // Commissioning the deleted fabric's authority again succeeds because its root and fabric ID
  // left the table with it, and it gets the freed index 2.
  EXPECT_EQ(Commission(authorities[1]), 2);  // the freed index again
  // Iteration sees each fabric once.
  std::vector<FabricIndex> seen;
  for (const FabricInfo& fabric : table) seen.push_back(fabric.GetFabricIndex());
  // Sorted so that the check does not depend on the order of the slots.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<FabricIndex>{1, 2, 3}));
  ASSERT_EQ(table.Delete(1), CHIP_NO_ERROR);
  FabricTable restarted;
  ASSERT_EQ(restarted.Init(&storage), CHIP_NO_ERROR);
  // Fabrics 2 and 3 remain in storage after fabric 1 is removed.
  EXPECT_EQ(restarted.FabricCount(), 2);
  EXPECT_EQ(restarted.FindFabricWithIndex(1), nullptr);
}

TEST_F(FabricTableTest, DamagedRecordIsSkippedAndTheRestLoads) {
  const TestFabricAuthority first(kFabricId, false), second(kFabricId + 1, true), third(kFabricId + 2, false);
  Commission(first);
  Commission(second);
  Commission(third);
  // Fabric 1: truncated; fabric 2: its key pair swapped for another one.
  Bytes record = storage.values().at("f/1/n");
  // Half a record cannot be read as a complete structure.
  record.resize(record.size() / 2);
  ASSERT_EQ(storage.SyncSetKeyValue("f/1/n", record.data(), static_cast<uint16_t>(record.size())), CHIP_NO_ERROR);
  Bytes other = storage.values().at("f/3/n");
  Bytes damaged = storage.values().at("f/2/n");
  // Overwrites record 2 at the same distance from its end with record 3's bytes, the key swap
  // named above, so fabric 2's stored key no longer matches its NOC.
  std::memcpy(damaged.data() + damaged.size() - 98, other.data() + other.size() - 98, 97);
  ASSERT_EQ(storage.SyncSetKeyValue("f/2/n", damaged.data(), static_cast<uint16_t>(damaged.size())), CHIP_NO_ERROR);

  FabricTable restarted;
  ASSERT_EQ(restarted.Init(&storage), CHIP_NO_ERROR);
  // Only fabric 3 is undamaged, and Init still reports success.
  EXPECT_EQ(restarted.FabricCount(), 1);
  EXPECT_NE(restarted.FindFabricWithIndex(3), nullptr);

  const uint8_t garbage[] = {0x16, 0x04};
  // An index list that cannot be read leaves no fabric to load, and Init still succeeds.
  ASSERT_EQ(storage.SyncSetKeyValue("f/i", garbage, sizeof garbage), CHIP_NO_ERROR);
  ASSERT_EQ(restarted.Init(&storage), CHIP_NO_ERROR);
  EXPECT_EQ(restarted.FabricCount(), 0);
}

TEST_F(FabricTableTest, UpdateNocReplacesTheKeyOnCommitAndKeepsItOnRevert) {
  const TestFabricAuthority authority(kFabricId, true);
  const FabricIndex index = Commission(authority);
  // Set before the update, to show below that the IPK survives a replaced NOC.
  ASSERT_EQ(table.SetIpk(index, span_of(Bytes(16, 0x11))), CHIP_NO_ERROR);
  const Bytes old_noc = vumo_test::bytes_of(table.FindFabricWithIndex(index)->GetNoc());

  Crypto::P256PublicKey key = RequestCsr(index);
  // Another fabric ID is refused.
  EXPECT_EQ(table.UpdatePendingFabricWithOperationalKeystore(index, span_of(authority.Noc(key, 9, {}, 77)),
                                                             span_of(authority.icac)),
            CHIP_ERROR_WRONG_CERT_DN);
  ASSERT_EQ(table.UpdatePendingFabricWithOperationalKeystore(index, span_of(authority.Noc(key, 9)),
                                                             span_of(authority.icac)),
            CHIP_NO_ERROR);
  // The update is visible before it is committed.
  EXPECT_EQ(table.FindFabricWithIndex(index)->GetNodeId(), 9u);
  // An update replaces a fabric and does not add one.
  EXPECT_EQ(table.FabricCount(), 1);
  table.RevertPendingFabricData();
  EXPECT_EQ(vumo_test::bytes_of(table.FindFabricWithIndex(index)->GetNoc()), old_noc);
  // The revert restores the old key together with the old NOC.
  ExpectSignsWithItsNocKey(table, index);

  // The revert dropped the pending key, so the next update needs a new CSR.
  key = RequestCsr(index);
  ASSERT_EQ(table.UpdatePendingFabricWithOperationalKeystore(index, span_of(authority.Noc(key, 9)),
                                                             span_of(authority.icac)),
            CHIP_NO_ERROR);
  ASSERT_EQ(table.CommitPendingFabricData(), CHIP_NO_ERROR);
  FabricTable restarted;
  ASSERT_EQ(restarted.Init(&storage), CHIP_NO_ERROR);
  EXPECT_EQ(restarted.FindFabricWithIndex(index)->GetNodeId(), 9u);
  EXPECT_TRUE(restarted.FindFabricWithIndex(index)->HasIpk());
  ExpectSignsWithItsNocKey(restarted, index);
}

TEST_F(FabricTableTest, LabelsAndIpksAreCheckedAndAFailedWriteChangesNothing) {
  const TestFabricAuthority authority(kFabricId, false);
  const FabricIndex index = Commission(authority);
  // 33 characters, one more than kMaxFabricLabelLength.
  EXPECT_EQ(table.SetFabricLabel(index, Text("123456789012345678901234567890123")),
            CHIP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(table.SetFabricLabel(9, Text("x")), CHIP_ERROR_INVALID_FABRIC_INDEX);
  // Exactly 32 characters is still accepted.
  ASSERT_EQ(table.SetFabricLabel(index, Text("12345678901234567890123456789012")), CHIP_NO_ERROR);
  // The next storage write fails, so the change must not reach memory either.
  storage.FailNextWrites(1);
  EXPECT_EQ(table.SetFabricLabel(index, Text("other")), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
  EXPECT_EQ(table.FindFabricWithIndex(index)->GetFabricLabel().size(), 32u);

  uint8_t ipk[16];
  MutableByteSpan ipk_span(ipk);
  // A committed fabric has no IPK until one is set.
  EXPECT_EQ(table.GetOperationalIpk(index, ipk_span), CHIP_ERROR_NOT_FOUND);
  // An epoch key of 15 bytes is refused; exactly 16 is required.
  EXPECT_EQ(table.SetIpk(index, span_of(Bytes(15, 1))), CHIP_ERROR_INVALID_ARGUMENT);
  storage.FailNextWrites(1);
  EXPECT_EQ(table.SetIpk(index, span_of(Bytes(16, 1))), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
  // The failed write left the fabric without an IPK in memory as well.
  EXPECT_EQ(table.GetOperationalIpk(index, ipk_span), CHIP_ERROR_NOT_FOUND);

  // A commit whose write fails stays pending, for the fail-safe to revert.
  const TestFabricAuthority second(kFabricId + 1, false);
  FabricIndex pending = kUndefinedFabricIndex;
  ASSERT_EQ(AddFabric(second, kNodeId, pending), CHIP_NO_ERROR);
  storage.FailNextWrites(1);
  // The fabric's record is the write that fails, so nothing reaches storage and the fabric stays
  // pending.
  EXPECT_EQ(table.CommitPendingFabricData(), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
  EXPECT_TRUE(table.HasPendingFabric());
  EXPECT_FALSE(storage.has("f/2/n"));
}

}  // namespace
