// Who the device is, for the Basic Information cluster and the DNS-SD
// records: vendor and product identity, serial number, manufacturing date
// and the hardware version. Texts are written NUL-terminated into the
// caller's buffer (CHIP_ERROR_BUFFER_TOO_SMALL when text and terminator do
// not fit).
// Context: the Matter thread, under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class DeviceInstanceInfoProvider {
 public:
  virtual ~DeviceInstanceInfoProvider() = default;
  virtual CHIP_ERROR GetVendorName(char* buf, size_t buf_size) = 0;
  virtual CHIP_ERROR GetVendorId(uint16_t& vendor_id) = 0;
  virtual CHIP_ERROR GetProductName(char* buf, size_t buf_size) = 0;
  virtual CHIP_ERROR GetProductId(uint16_t& product_id) = 0;
  virtual CHIP_ERROR GetPartNumber(char* buf, size_t buf_size) = 0;
  virtual CHIP_ERROR GetProductURL(char* buf, size_t buf_size) = 0;
  virtual CHIP_ERROR GetProductLabel(char* buf, size_t buf_size) = 0;
  virtual CHIP_ERROR GetSerialNumber(char* buf, size_t buf_size) = 0;
  virtual CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
  virtual CHIP_ERROR GetHardwareVersion(uint16_t& hardware_version) = 0;
  virtual CHIP_ERROR GetHardwareVersionString(char* buf, size_t buf_size) = 0;
  // `unique_id` shrinks to the ID's length (0: none).
  virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& unique_id) = 0;
  virtual CHIP_ERROR GetProductFinish(uint8_t& finish) = 0;
  virtual CHIP_ERROR GetProductPrimaryColor(uint8_t& color) = 0;
};

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
