// The device's attestation credentials: DAC and PAI certificates and the
// DAC key from the key storage's MatterAttestation records 1, 2 and 0 (the
// key signs inside the crypto engine), and the Certification Declaration
// that the host gives at start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "credentials/DeviceAttestationCredsProvider.h"

namespace chip {
namespace Credentials {
namespace KVR {

class KVRDACProvider : public DeviceAttestationCredentialsProvider {
 public:
  CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out) override;
  CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out) override;
  CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out) override;
  CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out) override;
  CHIP_ERROR SignWithDeviceAttestationKey(ByteSpan message, MutableByteSpan& signature) override;

  // Keeps a heap copy of the host's declaration, once per start: a second
  // declaration is refused (CHIP_ERROR_INCORRECT_STATE, logged) and the
  // first stays; an empty one stores nothing. Context: the host link's
  // receive thread, before the Matter server starts.
  CHIP_ERROR SetCertificationDeclaration(const uint8_t* buffer, size_t size);

 private:
  uint8_t* m_cd_buffer = nullptr;
  size_t m_cd_size = 0;
};

KVRDACProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace KVR
}  // namespace Credentials
}  // namespace chip
