// The installed providers, and the user-label list operations that every
// device info provider shares.
#include "credentials/DeviceAttestationCredsProvider.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInfoProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace {
// Each provider pointer starts null, so its getter returns null until the setter runs; setters
// only store the pointer, and nothing here frees it.
CommissionableDataProvider* g_commissionable = nullptr;
DeviceInstanceInfoProvider* g_instance_info = nullptr;
DeviceInfoProvider* g_device_info = nullptr;
}  // namespace

CommissionableDataProvider* GetCommissionableDataProvider() { return g_commissionable; }
void SetCommissionableDataProvider(CommissionableDataProvider* provider) { g_commissionable = provider; }
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() { return g_instance_info; }
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) { g_instance_info = provider; }
DeviceInfoProvider* GetDeviceInfoProvider() { return g_device_info; }
void SetDeviceInfoProvider(DeviceInfoProvider* provider) { g_device_info = provider; }

// The old entries beyond the new count are deleted first, so a shorter list
// never leaves stale labels readable behind its count.
CHIP_ERROR DeviceInfoProvider::SetUserLabelList(EndpointId endpoint, const LabelType* labels, size_t count) {
  size_t previous = 0;
  // An unreadable length counts as an empty list, so nothing is deleted.
  if (GetUserLabelLength(endpoint, previous) != CHIP_NO_ERROR) previous = 0;
  // Runs only when the list shrinks: going from 5 labels to 2 deletes indices 2, 3 and 4. Delete
  // failures are ignored.
  for (size_t i = count; i < previous; i++) (void)DeleteUserLabelAt(endpoint, i);
  for (size_t i = 0; i < count; i++) {
    // The first failing write returns at once, before the length is written, so the stored length
    // keeps its previous value.
    CHIP_ERROR err = SetUserLabelAt(endpoint, i, labels[i]);
    if (err != CHIP_NO_ERROR) return err;
  }
  // Written last, after every label.
  return SetUserLabelLength(endpoint, count);
}

CHIP_ERROR DeviceInfoProvider::ClearUserLabelList(EndpointId endpoint) {
  size_t previous = 0;
  CHIP_ERROR err = GetUserLabelLength(endpoint, previous);
  // No stored length means there is no list, so clearing succeeds with nothing to do.
  if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;
  if (err != CHIP_NO_ERROR) return err;
  // Delete failures are ignored; the length is still set to 0.
  for (size_t i = 0; i < previous; i++) (void)DeleteUserLabelAt(endpoint, i);
  return SetUserLabelLength(endpoint, 0);
}

}  // namespace DeviceLayer

namespace Credentials {
namespace {
DeviceAttestationCredentialsProvider* g_attestation = nullptr;
}  // namespace
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() { return g_attestation; }
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
  g_attestation = provider;
}
}  // namespace Credentials
}  // namespace chip
