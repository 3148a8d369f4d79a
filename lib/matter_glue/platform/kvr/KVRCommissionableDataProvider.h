// The commissionable data (discriminator, passcode, SPAKE2+ verifier, salt
// and iterations) from the key storage's MatterSetup records 0..4. The
// values are manufacturing data: they cannot be changed at run time.
#pragma once

#include "platform/CommissionableDataProvider.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

class CommissionableDataProviderImpl : public CommissionableDataProvider {
 public:
  CHIP_ERROR GetSetupDiscriminator(uint16_t& discriminator) override;
  CHIP_ERROR SetSetupDiscriminator(uint16_t discriminator) override;
  CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterations) override;
  CHIP_ERROR GetSpake2pSalt(MutableByteSpan& salt) override;
  CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifier, size_t& verifier_length) override;
  CHIP_ERROR GetSetupPasscode(uint32_t& passcode) override;
  CHIP_ERROR SetSetupPasscode(uint32_t passcode) override;
};

// The device's one instance.
CommissionableDataProvider* GetCommissionableDataProvider();

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
