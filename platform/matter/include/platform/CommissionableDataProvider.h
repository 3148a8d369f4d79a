// What the stack needs to open a commissioning window: the discriminator it
// advertises and the PASE verifier (SPAKE2+ w0 ‖ L, PBKDF salt and
// iterations). The passcode itself is only read to print the onboarding
// codes. The device's provider reads them from its key storage.
// Context: the Matter thread, under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProvider {
 public:
  virtual ~CommissionableDataProvider() = default;
  virtual CHIP_ERROR GetSetupDiscriminator(uint16_t& discriminator) = 0;
  virtual CHIP_ERROR SetSetupDiscriminator(uint16_t discriminator) = 0;
  virtual CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterations) = 0;
  // `salt` shrinks to the salt's length.
  virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& salt) = 0;
  // `verifier` shrinks to the verifier's length, which `verifier_length`
  // also receives (and, on CHIP_ERROR_BUFFER_TOO_SMALL, the length needed).
  virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifier, size_t& verifier_length) = 0;
  virtual CHIP_ERROR GetSetupPasscode(uint32_t& passcode) = 0;
  virtual CHIP_ERROR SetSetupPasscode(uint32_t passcode) = 0;
};

// The installed provider (null until one is set).
CommissionableDataProvider* GetCommissionableDataProvider();
void SetCommissionableDataProvider(CommissionableDataProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
