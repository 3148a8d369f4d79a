// The device's certificate session (platform/matter/secure_channel) with one
// fabric, on any messages a node's exchange can carry.
//
// Input: a mode byte, then
// - mode even: messages, each an opcode byte, a length (2 bytes,
//   little-endian) and that many payload bytes (cut at the input's end),
//   handed to one session in turn;
// - mode odd: the harness opens the exchange itself with a Sigma1 for the
//   fabric and reads the Sigma2, and the rest of the input is TBEData3 in
//   clear: the harness encrypts it with the exchange's S3K into a Sigma3,
//   so that the certificate chain and signature checks get any input.
//
// Checked:
// - answers fit the answer buffer; a failed message is answered with a
//   failure StatusReport (8 bytes) or nothing, and the session is then
//   failed for good;
// - the states only move forward (Sigma1, Sigma3, established);
// - an established session names the fabric and an operational peer.
#include <cstdint>
#include <cstring>

#include "CASESession.h"
#include "FabricTable.h"
#include "fuzz_check.h"
#include "fuzz_drbg.h"
#include "lib/core/TLV.h"
#include "lib/support/TestPersistentStorageDelegate.h"
#include "test_operational_certs.h"

using namespace chip;

namespace {

constexpr uint64_t kNodeId = 0x0000000000000001;

struct Device {
  TestPersistentStorageDelegate storage;
  FabricTable fabrics;
  vumo_test::TestFabricAuthority authority{0x9A1C01671E5A688B, /*with_icac=*/true};

  Device() {
    FUZZ_CHECK(fabrics.Init(&storage).IsSuccess());
    uint8_t csr[256];
    MutableByteSpan csr_span(csr);
    FUZZ_CHECK(fabrics.AllocatePendingOperationalKey(kUndefinedFabricIndex, csr_span).IsSuccess());
    FUZZ_CHECK(fabrics.AddNewPendingTrustedRootCert(ByteSpan(authority.rcac.data(), authority.rcac.size())).IsSuccess());
    const vumo_test::CertBytes noc = authority.Noc(vumo_test::CsrPublicKey(csr_span), kNodeId);
    FabricIndex index = kUndefinedFabricIndex;
    FUZZ_CHECK(fabrics
                   .AddNewPendingFabricWithOperationalKeystore(ByteSpan(noc.data(), noc.size()),
                                                               ByteSpan(authority.icac.data(), authority.icac.size()),
                                                               0xFFF1, index)
                   .IsSuccess());
    const uint8_t epoch_key[16] = {0x0c, 0xec, 0x9c, 0x8c, 0x8f, 0x35, 0x3c, 0x5f,
                                   0xeb, 0x3c, 0xb4, 0x31, 0xf9, 0x2b, 0x4c, 0x66};
    FUZZ_CHECK(fabrics.SetIpk(index, ByteSpan(epoch_key)).IsSuccess());
    FUZZ_CHECK(fabrics.CommitPendingFabricData().IsSuccess());
  }
};

Device& device() {
  Crypto::SetDrbgSource(FuzzCounterDrbg);
  static Device d;
  return d;
}

// One message to the session, with the properties above.
void Deliver(CASESession& session, uint8_t opcode, ByteSpan payload, MutableByteSpan& answer, uint8_t& answer_opcode) {
  const CASESession::State before = session.state();
  const size_t room = answer.size();
  const CHIP_ERROR err = session.HandleMessage(opcode, payload, answer_opcode, answer);
  FUZZ_CHECK(answer.size() <= room);
  if (err.IsSuccess()) {
    FUZZ_CHECK(static_cast<int>(session.state()) == static_cast<int>(before) + 1);
    if (session.state() == CASESession::State::kEstablished) {
      FUZZ_CHECK(session.fabric_index() == 1);
      FUZZ_CHECK(IsOperationalNodeId(session.peer_node_id()));
    }
  } else {
    FUZZ_CHECK(session.state() == CASESession::State::kFailed);
    FUZZ_CHECK(answer.size() == 0 || (answer_opcode == CaseOpcode::kStatusReport && answer.size() == 8));
  }
}

// The harness as initiator: a Sigma1 for the fabric, then `tbe3` sent
// encrypted as Sigma3.
void RunAsInitiator(CASESession& session, const uint8_t* tbe3, size_t tbe3_size) {
  Device& d = device();
  const FabricInfo& fabric = *d.fabrics.FindFabricWithIndex(1);
  uint8_t ipk[Crypto::kIPK_Length];
  MutableByteSpan ipk_span(ipk);
  FUZZ_CHECK(d.fabrics.GetOperationalIpk(1, ipk_span).IsSuccess());
  uint8_t random[kSigmaRandomBytes] = {7};
  uint8_t destination[Crypto::kCaseDestinationId_Length];
  MutableByteSpan destination_span(destination);
  FUZZ_CHECK(Crypto::GenerateCaseDestinationId(ipk_span, ByteSpan(random), fabric.GetRootPubkey(),
                                               fabric.GetFabricId(), fabric.GetNodeId(), destination_span)
                 .IsSuccess());
  Crypto::P256Keypair ephemeral;
  FUZZ_CHECK(ephemeral.Initialize(Crypto::ECPKeyTarget::ECDH).IsSuccess());
  uint8_t sigma1[200];
  TLV::TLVWriter w;
  w.Init(sigma1, sizeof sigma1);
  TLV::TLVType outer;
  FUZZ_CHECK(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer).IsSuccess());
  FUZZ_CHECK(w.Put(TLV::ContextTag(1), ByteSpan(random)).IsSuccess());
  FUZZ_CHECK(w.Put(TLV::ContextTag(2), uint16_t{7}).IsSuccess());
  FUZZ_CHECK(w.Put(TLV::ContextTag(3), ByteSpan(destination)).IsSuccess());
  FUZZ_CHECK(w.Put(TLV::ContextTag(4), ephemeral.Pubkey().Span()).IsSuccess());
  FUZZ_CHECK(w.EndContainer(outer).IsSuccess() && w.Finalize().IsSuccess());
  const ByteSpan sigma1_span(sigma1, w.GetLengthWritten());

  uint8_t sigma2[kMaxCaseMessageBytes];
  MutableByteSpan sigma2_span(sigma2);
  uint8_t opcode = 0;
  Deliver(session, CaseOpcode::kSigma1, sigma1_span, sigma2_span, opcode);
  FUZZ_CHECK(session.state() == CASESession::State::kWaitingForSigma3);

  // The shared secret from Sigma2's ephemeral key (field 3), and S3K.
  TLV::TLVReader r;
  r.Init(sigma2_span);
  ByteSpan responder_key;
  FUZZ_CHECK(r.Next().IsSuccess() && r.EnterContainer(outer).IsSuccess());
  while (r.Next().IsSuccess()) {
    if (r.GetTag() == TLV::ContextTag(3)) FUZZ_CHECK(r.Get(responder_key).IsSuccess());
  }
  Crypto::P256ECDHDerivedSecret shared;
  FUZZ_CHECK(ephemeral.ECDH_derive_secret(Crypto::P256PublicKey(responder_key), shared).IsSuccess());
  Crypto::Hash_SHA256_stream transcript;
  uint8_t salt[Crypto::kIPK_Length + Crypto::kSHA256_Hash_Length];
  std::memcpy(salt, ipk, sizeof ipk);
  MutableByteSpan hash(salt + sizeof ipk, Crypto::kSHA256_Hash_Length);
  FUZZ_CHECK(transcript.Begin().IsSuccess() && transcript.AddData(sigma1_span).IsSuccess() &&
             transcript.AddData(sigma2_span).IsSuccess() && transcript.Finish(hash).IsSuccess());
  uint8_t s3k[16];
  Crypto::HKDF_sha hkdf;
  FUZZ_CHECK(hkdf.HKDF_SHA256(shared.ConstBytes(), shared.Length(), salt, sizeof salt,
                              reinterpret_cast<const uint8_t*>("Sigma3"), 6, s3k, sizeof s3k)
                 .IsSuccess());

  static uint8_t encrypted[1100];
  const size_t plain = tbe3_size < sizeof encrypted - 16 ? tbe3_size : sizeof encrypted - 16;
  const uint8_t nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '3', 'N'};
  FUZZ_CHECK(Crypto::AES_CCM_encrypt(tbe3, plain, nullptr, 0, Crypto::Aes128KeyHandle(s3k), nonce, sizeof nonce,
                                     encrypted, encrypted + plain, 16)
                 .IsSuccess());
  static uint8_t sigma3[1200];
  w.Init(sigma3, sizeof sigma3);
  FUZZ_CHECK(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer).IsSuccess());
  FUZZ_CHECK(w.Put(TLV::ContextTag(1), ByteSpan(encrypted, plain + 16)).IsSuccess());
  FUZZ_CHECK(w.EndContainer(outer).IsSuccess() && w.Finalize().IsSuccess());
  uint8_t answer[kMaxCaseMessageBytes];
  MutableByteSpan answer_span(answer);
  Deliver(session, CaseOpcode::kSigma3, ByteSpan(sigma3, w.GetLengthWritten()), answer_span, opcode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Device& d = device();
  CASESession session;
  FUZZ_CHECK(session.Init(d.fabrics, 0x1234).IsSuccess());
  if ((data[0] & 1) != 0) {
    RunAsInitiator(session, data + 1, size - 1);
    return 0;
  }
  static uint8_t buffer[kMaxCaseMessageBytes];
  for (size_t at = 1; at + 3 <= size;) {
    const uint8_t opcode = data[at];
    const size_t declared = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
    const size_t length = declared < size - at - 3 ? declared : size - at - 3;
    const ByteSpan payload(data + at + 3, length);
    at += 3 + length;
    uint8_t answer_opcode = 0;
    MutableByteSpan answer(buffer, sizeof buffer);
    Deliver(session, opcode, payload, answer, answer_opcode);
  }
  return 0;
}
