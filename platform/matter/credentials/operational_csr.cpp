/*
 * Builds the DER PKCS#10 request for an operational key in the caller's buffer. Nested Begin/End
 * pairs write the request info, the writer's error is checked, the info is signed with the same
 * key, and then the signature is appended and the outer sequence is closed.
 */
#include "operational_csr.h"

#include "cert_internal.h"
#include "lib/support/CodeUtils.h"

namespace chip {
namespace Credentials {

namespace {
const uint8_t kOidOrganization[] = {0x55, 0x04, 0x0A};
const char kOrganization[] = "VUMO";
const uint8_t kVersion1[] = {0x00};
}  // namespace

CHIP_ERROR WriteOperationalCsr(const Crypto::P256Keypair& key, MutableByteSpan& csr) {
  // A key that was never generated has no public key to place in the request.
  VerifyOrReturnError(key.IsInitialized(), CHIP_ERROR_UNINITIALIZED);
  Der::Writer w(csr.data(), csr.size());
  const size_t request = w.Begin(Der::kSequence);
  const size_t info = w.Begin(Der::kSequence);
  w.Put(Der::kInteger, ByteSpan(kVersion1));
  // Subject: O=VUMO (commissioners ignore it; some parsers refuse an empty name).
  const size_t subject = w.Begin(Der::kSequence);
  const size_t rdn = w.Begin(Der::kSet);
  const size_t attribute = w.Begin(Der::kSequence);
  w.Put(Der::kObjectId, ByteSpan(kOidOrganization));
  w.Put(Der::kUtf8String, ByteSpan(reinterpret_cast<const uint8_t*>(kOrganization), sizeof kOrganization - 1));
  w.End(attribute);
  w.End(rdn);
  w.End(subject);
  Credentials::internal::PutSubjectPublicKeyInfo(w, key.Pubkey());
  w.Put(Der::kContext0, ByteSpan());  // attributes: none
  w.End(info);
  // Checked before signing so that a truncated encoding is never signed.
  ReturnErrorOnFailure(w.Error());

  // The request info is the first element of the request's content.
  Crypto::P256ECDSASignature signature;
  // At this point the outer sequence holds only the request info, so this span is exactly the
  // bytes a commissioner hashes to verify the signature.
  ReturnErrorOnFailure(key.ECDSA_sign_msg(w.Data() + request, w.Length() - request, signature));
  Credentials::internal::PutSignature(w, signature);
  w.End(request);
  ReturnErrorOnFailure(w.Error());
  // The span's size becomes the encoded length, so callers see only the request.
  csr.reduce_size(w.Length());
  return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
