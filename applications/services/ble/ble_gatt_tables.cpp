// The six GATT services and their characteristics. 128-bit UUIDs are in
// their text's byte order; the device converts them for the radio.
#include <string.h>

#include "ble_gatt.h"
#include "quor/core/log.h"

namespace {

// Log tag for the debug message in device_name_updated.
constexpr const char* kTag = "BleGatt";

// The default MTU (240) less the 3-byte ATT header.
constexpr uint8_t kUartValueSize = 237;
// The longest advertised name kept from the host's value.
constexpr size_t kDeviceNameMax = 255;

constexpr BleUuid uuid16(uint16_t value) {
  // Zero-initialising the whole union clears the 14 bytes after val16; a uuid_size of 2 tells
  // readers to use only val16.
  BleUuid uuid{};
  uuid.val16 = value;
  return uuid;
}

// A UUID in the usual text form, given as its 16 bytes in that order.
constexpr BleUuid uuid128(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
                          uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b13,
                          uint8_t b14, uint8_t b15) {
  // The bytes are stored in argument order, so b0 (the text's first byte) lands at val128[0].
  BleUuid uuid{.val128 = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15}};
  return uuid;
}

// Nordic UART: 6E4000xx-B5A3-F393-E0A9-E50E24DCCA9E.
constexpr BleUuid nordic_uart(uint8_t short_id) {
  // short_id fills byte 3, so nordic_uart(0x02) gives 6E400002-B5A3-F393-E0A9-E50E24DCCA9E.
  return uuid128(0x6E, 0x40, 0x00, short_id, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E);
}

// A 16-bit UUID in the Bluetooth base: 0000xxxx-0000-1000-8000-00805F9B34FB.
constexpr BleUuid base_uuid(uint16_t short_id) {
  // The high byte goes into byte 2 and the low byte into byte 3: base_uuid(0xFFE0) gives 00 00 FF
  // E0 ..., that is 0000FFE0-0000-1000-8000-00805F9B34FB.
  return uuid128(0x00, 0x00, static_cast<uint8_t>(short_id >> 8), static_cast<uint8_t>(short_id), 0x00, 0x00, 0x10,
                 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB);
}

constexpr uint8_t kRead = BleGattPropertyRead;
constexpr uint8_t kWrite = BleGattPropertyWrite;
constexpr uint8_t kNotify = BleGattPropertyNotify;
constexpr uint8_t kIndicate = BleGattPropertyIndicate;

// Fields are {intercom_index, uuid, uuid_size, properties, initial_data_size,
// security_permissions, name}. Each intercom_index matches its array position. An initial size of
// 0 lets the host's first value set the capacity.
const BleCharacteristicDescriptor kGenericAccessChars[] = {
    {0, uuid16(0x2A00), 2, kRead, 0, 0, "Device Name"},
    {1, uuid16(0x2A01), 2, kRead, 0, 0, "Appearance"},
};
// Four bytes of fixed capacity, pushed only as indications.
const BleCharacteristicDescriptor kGenericAttributeChars[] = {
    {0, uuid16(0x2A05), 2, kIndicate, 4, 0, "Service Changed"},
};
const BleCharacteristicDescriptor kDeviceInfoChars[] = {
    {0, uuid16(0x2A25), 2, kRead, 0, 0, "Serial Number"},
    {1, uuid16(0x2A27), 2, kRead, 0, 0, "Hardware Revision"},
    {2, uuid16(0x2A26), 2, kRead, 0, 0, "Software Revision"},
};
// Fixed capacities of 1 and 3 bytes; the phone can read these or be notified of them.
const BleCharacteristicDescriptor kBatteryChars[] = {
    {0, uuid16(0x2A19), 2, kRead | kNotify, 1, 0, "Battery Level"},
    {1, uuid16(0x2BED), 2, kRead | kNotify, 3, 0, "Battery Status"},
};
// Rx is write-only, so the phone's writes head for the host. Tx is readable and indicated, so the
// host's values reach the phone with an acknowledgement.
const BleCharacteristicDescriptor kNordicUartChars[] = {
    {0, nordic_uart(0x02), 16, kWrite, kUartValueSize, 0, "Uart Rx"},
    {1, nordic_uart(0x03), 16, kRead | kIndicate, kUartValueSize, 0, "Uart Tx"},
    {2, nordic_uart(0x04), 16, kRead | kWrite, 4, 0, "Uart Cnt"},
};
const BleCharacteristicDescriptor kHm10UartChars[] = {
    {0, base_uuid(0xFFE2), 16, kRead | kWrite, kUartValueSize, 0, "HM10 Rx"},
    {1, base_uuid(0xFFE1), 16, kRead | kNotify, kUartValueSize, 0, "HM10 Tx"},
};

// "Device Name": the advertised name follows the host's value, and the
// value reaches a connected phone like any other.
void device_name_updated(BleCharacteristicObject* characteristic, uint8_t size, const uint8_t* value, void*) {
  // size is a uint8_t and at most 255, so 256 bytes always hold the value plus its terminator.
  char name[kDeviceNameMax + 1];
  memcpy(name, value, size);  // bounded by the value's size: the host sends no terminator
  name[size] = '\0';
  const BleGattRadio* radio = characteristic->service->radio;
  radio->set_name(name);
  // A handle of 0 means the service is not registered yet, so only the advertised name changes.
  // Otherwise the value is also pushed, as an indication when bit 1 of cccd_value is set and as a
  // notification otherwise.
  if (characteristic->handle != 0 &&
      !radio->send(characteristic->handle, size, value, characteristic->cccd_value)) {
    QUOR_LOG_D(kTag, "Device name not pushed to the phone");
  }
}

bool generic_access_init(BleServiceObject* service) {
  // chars[0] is "Device Name" (intercom_index 0), and the callback runs when the host sets its
  // value. The callback ignores update_ctx.
  service->chars[0].update_cb = device_name_updated;
  service->chars[0].update_ctx = service;
  return true;
}

// The other services need no setup; this still gives each descriptor a non-null init.
bool nothing_to_init(BleServiceObject*) { return true; }

template <size_t N>
constexpr uint8_t count_of(const BleCharacteristicDescriptor (&)[N]) {
  return static_cast<uint8_t>(N);
}

const BleServiceDescriptor kGenericAccess = {uuid16(0x1800), 2, BleServiceIndexGenericAccess,
                                             count_of(kGenericAccessChars), BleServiceInitMethodRemote,
                                             kGenericAccessChars, "Generic Access", generic_access_init};
const BleServiceDescriptor kGenericAttribute = {uuid16(0x1801), 2, BleServiceIndexGenericAttribute,
                                                count_of(kGenericAttributeChars), BleServiceInitMethodRemote,
                                                kGenericAttributeChars, "Generic Attribute", nothing_to_init};
const BleServiceDescriptor kDeviceInfo = {uuid16(0x180A), 2, BleServiceIndexDeviceInfo, count_of(kDeviceInfoChars),
                                          BleServiceInitMethodRemote, kDeviceInfoChars, "Device Information",
                                          nothing_to_init};
// Battery is the only service marked Local, which the header calls informational only.
const BleServiceDescriptor kBattery = {uuid16(0x180F), 2, BleServiceIndexBattery, count_of(kBatteryChars),
                                       BleServiceInitMethodLocal, kBatteryChars, "Battery Service", nothing_to_init};
const BleServiceDescriptor kNordicUart = {nordic_uart(0x01), 16, BleServiceIndexNordicUart,
                                          count_of(kNordicUartChars), BleServiceInitMethodRemote, kNordicUartChars,
                                          "Nordic UART", nothing_to_init};
const BleServiceDescriptor kHm10Uart = {base_uuid(0xFFE0), 16, BleServiceIndexHm10Uart, count_of(kHm10UartChars),
                                        BleServiceInitMethodRemote, kHm10UartChars, "HM10 UART", nothing_to_init};

}  // namespace

// Indexed by BleServiceIndex, so this order must match the enum's values 0 to 5, as each
// descriptor's index field repeats.
const BleServiceDescriptor* const ble_service_config[BleServiceIndexCount] = {
    &kGenericAccess, &kGenericAttribute, &kDeviceInfo, &kBattery, &kNordicUart, &kHm10Uart,
};
