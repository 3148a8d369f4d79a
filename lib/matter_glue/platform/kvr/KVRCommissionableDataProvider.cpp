/*
 * Reads the commissioning parameters from the key storage's MatterSetup records, one record per
 * value, through the CryptoStorage helpers. Numbers must be stored little-endian at exactly their
 * width: 2 bytes for the discriminator, 4 for the iteration count and the passcode. Both setters
 * return CHIP_ERROR_NOT_IMPLEMENTED.
 */
#include "KVRCommissionableDataProvider.h"

#include "CryptoStorage.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

namespace {
// The enumerator values are the record ids read within the MatterSetup type.
enum SetupRecord : uint32_t { kSalt = 0, kVerifier = 1, kIterations = 2, kDiscriminator = 3, kPasscode = 4 };
constexpr QuorHalCryptoKeyType kSetup = QuorHalCryptoKeyTypeMatterSetup;
}  // namespace

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& discriminator) {
  return LoadCryptoStorageNumber(kSetup, kDiscriminator, discriminator);
}
CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t) { return CHIP_ERROR_NOT_IMPLEMENTED; }
CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterations) {
  return LoadCryptoStorageNumber(kSetup, kIterations, iterations);
}
CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& salt) {
  return LoadCryptoStorageKey(kSetup, kSalt, salt);
}
CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifier, size_t& verifier_length) {
  // The span shrinks to the stored verifier's length. The separate length output mirrors it and is
  // 0 on any failure.
  CHIP_ERROR err = LoadCryptoStorageKey(kSetup, kVerifier, verifier);
  verifier_length = err == CHIP_NO_ERROR ? verifier.size() : 0;
  return err;
}
CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& passcode) {
  return LoadCryptoStorageNumber(kSetup, kPasscode, passcode);
}
CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t) { return CHIP_ERROR_NOT_IMPLEMENTED; }

CommissionableDataProvider* GetCommissionableDataProvider() {
  static CommissionableDataProviderImpl instance;
  return &instance;
}

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
