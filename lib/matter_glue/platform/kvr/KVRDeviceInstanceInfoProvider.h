// Vendor, product, serial number and manufacturing date from the key
// storage's MatterDeviceInfo records 0..8; the hardware version from the
// host at start.
#pragma once

#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

class DeviceInstanceInfoProviderImpl : public DeviceInstanceInfoProvider {
 public:
  static constexpr size_t kHardwareVersionStringSize = 20;  // 19 characters and the terminator

  CHIP_ERROR GetVendorName(char* buf, size_t buf_size) override;
  CHIP_ERROR GetVendorId(uint16_t& vendor_id) override;
  CHIP_ERROR GetProductName(char* buf, size_t buf_size) override;
  CHIP_ERROR GetProductId(uint16_t& product_id) override;
  CHIP_ERROR GetPartNumber(char* buf, size_t buf_size) override;
  CHIP_ERROR GetProductURL(char* buf, size_t buf_size) override;
  CHIP_ERROR GetProductLabel(char* buf, size_t buf_size) override;
  CHIP_ERROR GetSerialNumber(char* buf, size_t buf_size) override;
  CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
  // Until the host gave them: CHIP_ERROR_INCORRECT_STATE.
  CHIP_ERROR GetHardwareVersion(uint16_t& hardware_version) override;
  CHIP_ERROR GetHardwareVersionString(char* buf, size_t buf_size) override;
  CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& unique_id) override;
  CHIP_ERROR GetProductFinish(uint8_t& finish) override;
  CHIP_ERROR GetProductPrimaryColor(uint8_t& color) override;

  // Keeps the number and at most 19 characters of `text` (null: none).
  // Context: the host link's receive thread, before the Matter server starts.
  void SetHardwareVersion(uint16_t number, const char* text);

 private:
  uint16_t m_hw_version = 0;
  char m_hw_version_str[kHardwareVersionStringSize] = {};
};

DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider();

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
