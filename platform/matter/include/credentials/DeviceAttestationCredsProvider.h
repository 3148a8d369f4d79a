// The device's attestation credentials: the DAC and PAI certificates (DER),
// the Certification Declaration, and signatures with the DAC's private key,
// which never leaves the device (the provider signs, the caller only gets
// the raw 64-byte r ‖ s signature).
// Context: the Matter thread, under the stack lock.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

class DeviceAttestationCredentialsProvider {
 public:
  virtual ~DeviceAttestationCredentialsProvider() = default;
  // Each output span shrinks to what was written.
  virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out) = 0;
  virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out) = 0;
  virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out) = 0;
  virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out) = 0;
  // ECDSA P-256 with SHA-256 over `message`; `signature` (64 bytes at least)
  // receives r ‖ s.
  virtual CHIP_ERROR SignWithDeviceAttestationKey(ByteSpan message, MutableByteSpan& signature) = 0;
};

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace Credentials
}  // namespace chip
