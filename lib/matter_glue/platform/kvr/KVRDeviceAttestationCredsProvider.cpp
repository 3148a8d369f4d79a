/*
 * Supplies the device's attestation credentials. The DAC and PAI certificates are copied out of
 * MatterAttestation records 1 and 2, and signing uses record 0 inside the crypto engine. The
 * Certification Declaration is a heap copy the host hands in through SetCertificationDeclaration,
 * and GetCertificationDeclaration fails until that copy exists.
 */
#include "KVRDeviceAttestationCredsProvider.h"

#include <cstring>
#include <new>

#include "CryptoStorage.h"
#include "lib/support/logging.h"
#include "quor/core/check.h"

namespace chip {
namespace Credentials {
namespace KVR {

namespace {
enum AttestationRecord : uint32_t { kDacKey = 0, kDac = 1, kPai = 2 };
constexpr QuorHalCryptoKeyType kAttestation = QuorHalCryptoKeyTypeMatterAttestation;
}  // namespace

using DeviceLayer::KVR::LoadCryptoStorageKey;

CHIP_ERROR KVRDACProvider::GetCertificationDeclaration(MutableByteSpan& out) {
  if (m_cd_buffer == nullptr) return CHIP_ERROR_INVALID_CASE_PARAMETER;  // the host has not given one yet
  return CopySpanToMutableSpan(ByteSpan(m_cd_buffer, m_cd_size), out);
}

CHIP_ERROR KVRDACProvider::GetFirmwareInformation(MutableByteSpan& out) {
  // There is no firmware information: the span is shrunk to zero length and success is returned.
  out.reduce_size(0);
  return CHIP_NO_ERROR;
}

CHIP_ERROR KVRDACProvider::GetDeviceAttestationCert(MutableByteSpan& out) {
  return LoadCryptoStorageKey(kAttestation, kDac, out);
}

CHIP_ERROR KVRDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out) {
  return LoadCryptoStorageKey(kAttestation, kPai, out);
}

CHIP_ERROR KVRDACProvider::SignWithDeviceAttestationKey(ByteSpan message, MutableByteSpan& signature) {
  // Produces a raw 64-byte r ‖ s signature from the stored DAC key.
  return DeviceLayer::KVR::SignWithECDSA256Key(kAttestation, kDacKey, message, signature);
}

CHIP_ERROR KVRDACProvider::SetCertificationDeclaration(const uint8_t* buffer, size_t size) {
  quor_check(buffer != nullptr);
  if (m_cd_buffer != nullptr) {
    ChipLogError(DeviceLayer, "Certification Declaration already set; the new one is ignored");
    return CHIP_ERROR_INCORRECT_STATE;
  }
  // An empty declaration leaves m_cd_buffer null. A later non-empty one is therefore still
  // accepted, and reads keep failing until then.
  if (size == 0) return CHIP_NO_ERROR;
  auto* copy = new (std::nothrow) uint8_t[size];
  if (copy == nullptr) return CHIP_ERROR_NO_MEMORY;
  std::memcpy(copy, buffer, size);
  m_cd_buffer = copy;
  m_cd_size = size;
  return CHIP_NO_ERROR;
}

KVRDACProvider* GetDeviceAttestationCredentialsProvider() {
  static KVRDACProvider instance;
  return &instance;
}

}  // namespace KVR
}  // namespace Credentials
}  // namespace chip
