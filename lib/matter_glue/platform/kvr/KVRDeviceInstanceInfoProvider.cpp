/*
 * Answers the stack's device-identity queries. Vendor and product ids, names, part number, URL,
 * label, serial number and manufacturing date come from MatterDeviceInfo records in the key
 * storage. The hardware version is held in memory once the host supplies it through
 * SetHardwareVersion. Numbers are little-endian at exact width and texts are copied with a
 * terminator. The rotating-id unique id is returned empty, and product finish and colour are not
 * implemented.
 */
#include "KVRDeviceInstanceInfoProvider.h"

#include <cstring>

#include "CryptoStorage.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

namespace {
enum DeviceInfoRecord : uint32_t {
  kVendorId = 0,
  kProductId = 1,
  kVendorName = 2,
  kProductName = 3,
  kPartNumber = 4,
  kProductUrl = 5,
  kProductLabel = 6,
  kSerialNumber = 7,
  kManufacturingDate = 8,
};
constexpr QuorHalCryptoKeyType kDeviceInfo = QuorHalCryptoKeyTypeMatterDeviceInfo;

// Every text field goes through this helper. Each is NUL-terminated, and fails with
// CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit with its terminator.
CHIP_ERROR Text(DeviceInfoRecord id, char* buf, size_t buf_size) {
  return LoadCryptoStorageText(kDeviceInfo, id, buf, buf_size);
}
}  // namespace

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t size) { return Text(kVendorName, buf, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& id) {
  return LoadCryptoStorageNumber(kDeviceInfo, kVendorId, id);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t size) {
  return Text(kProductName, buf, size);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& id) {
  return LoadCryptoStorageNumber(kDeviceInfo, kProductId, id);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t size) { return Text(kPartNumber, buf, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t size) { return Text(kProductUrl, buf, size); }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t size) {
  return Text(kProductLabel, buf, size);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t size) {
  return Text(kSerialNumber, buf, size);
}

// Year u16 little-endian, month, day.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) {
  uint8_t date[4];
  // The record must be exactly four bytes. Any other length gives
  // CHIP_ERROR_INVALID_MESSAGE_LENGTH and leaves the outputs as they were.
  CHIP_ERROR err = LoadCryptoStorageValue(kDeviceInfo, kManufacturingDate, date, sizeof date);
  if (err != CHIP_NO_ERROR) return err;
  // Low byte first: year = date[0] + 256 × date[1].
  year = static_cast<uint16_t>(date[0] | (date[1] << 8));
  month = date[2];
  day = date[3];
  return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardware_version) {
  // An empty string marks the version as not given. After SetHardwareVersion with null or empty
  // text the number is kept, but this still fails.
  if (m_hw_version_str[0] == '\0') return CHIP_ERROR_INCORRECT_STATE;
  hardware_version = m_hw_version;
  return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t buf_size) {
  if (m_hw_version_str[0] == '\0') return CHIP_ERROR_INCORRECT_STATE;
  if (buf == nullptr || buf_size == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
  // Copies at most buf_size - 1 characters, cutting rather than failing: with buf_size 4, "1.2.3"
  // becomes "1.2".
  size_t length = strnlen(m_hw_version_str, buf_size - 1);
  std::memcpy(buf, m_hw_version_str, length);
  buf[length] = '\0';
  return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan& unique_id) {
  unique_id.reduce_size(0);
  return CHIP_NO_ERROR;
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductFinish(uint8_t&) { return CHIP_ERROR_NOT_IMPLEMENTED; }
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductPrimaryColor(uint8_t&) { return CHIP_ERROR_NOT_IMPLEMENTED; }

void DeviceInstanceInfoProviderImpl::SetHardwareVersion(uint16_t number, const char* text) {
  m_hw_version = number;
  // strnlen bounds the copy to 19 characters, which leaves room for the terminator at index
  // `length`.
  size_t length = text == nullptr ? 0 : strnlen(text, kHardwareVersionStringSize - 1);
  if (length > 0) std::memcpy(m_hw_version_str, text, length);
  m_hw_version_str[length] = '\0';
}

DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider() {
  static DeviceInstanceInfoProviderImpl instance;
  return &instance;
}

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
