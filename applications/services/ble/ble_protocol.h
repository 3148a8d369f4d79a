// The BLE channel's records (host link channel Ble): one frame per message,
// little-endian, no padding. A frame is a 14-byte header and `data_size`
// data bytes. System frames (source System) carry the service's own
// commands; service frames (source Service) carry characteristic values of
// one GATT service as a data pack (BleIntercomServiceData).
//
// Shared by the firmware and the host library (tools/host), so it holds
// only types and constants.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum BleIntercomFrameSource : uint8_t {
  BleIntercomFrameSourceUnknown = 0,
  BleIntercomFrameSourceSystem = 1,
  BleIntercomFrameSourceService = 2,
};

enum BleIntercomFrameType : uint8_t {
  BleIntercomFrameTypeUnknown = 0,
  BleIntercomFrameTypeRequest = 1,
  BleIntercomFrameTypeResponse = 2,
};

enum BleSystemCommand : uint8_t {
  BleCommandUnknown = 0,
  BleCommandInit = 1,
  BleCommandDeinit = 2,
  BleCommandEnable = 3,
  BleCommandDisable = 4,
  BleCommandGetStatus = 5,
  BleCommandSetStatus = 6,  // chip to host only: a connection change
  BleCommandForgetPairing = 7,
  BleCommandCount = 8,
};

enum BleServiceStatus : uint8_t {
  BleServiceStatusReset = 0,
  BleServiceStatusInitialization = 1,  // defined, never entered
  BleServiceStatusReady = 2,
  BleServiceStatusAdvertising = 3,  // open advertising: no bond stored
  BleServiceStatusConnectable = 4,  // a bond is stored: only the bonded phone may connect
  BleServiceStatusConnected = 5,
  BleServiceStatusError = 6,
};

enum BleServiceIndex : uint16_t {
  BleServiceIndexGenericAccess = 0,
  BleServiceIndexGenericAttribute = 1,
  BleServiceIndexDeviceInfo = 2,
  BleServiceIndexBattery = 3,
  BleServiceIndexNordicUart = 4,
  BleServiceIndexHm10Uart = 5,
  BleServiceIndexCount = 6,
};

// The `command` byte of service frames.
enum BleServiceCommandEnum : uint8_t {
  BleServiceCommandUnknown = 0,
  BleServiceCommandInit = 1,
  BleServiceCommandDeinit = 2,
  BleServiceCommandRun = 3,
  BleServiceCommandUpdate = 4,
};

struct __attribute__((packed)) BleIntercomFrameHeader {
  uint8_t result;          // boolean outcome; 1 in frames the chip builds
  uint8_t command;         // BleSystemCommand or BleServiceCommandEnum
  uint16_t service_index;  // BleServiceIndex (service frames)
  uint32_t num;            // the sender's frame counter (service frames); 0 in system frames
  uint8_t source;          // BleIntercomFrameSource
  uint8_t frame_type;      // BleIntercomFrameType
  uint32_t data_size;      // data bytes after the header
};
static_assert(sizeof(BleIntercomFrameHeader) == 14, "the BLE frame header is 14 bytes on the wire");
static_assert(offsetof(BleIntercomFrameHeader, service_index) == 2);
static_assert(offsetof(BleIntercomFrameHeader, num) == 4);
static_assert(offsetof(BleIntercomFrameHeader, source) == 8);
static_assert(offsetof(BleIntercomFrameHeader, frame_type) == 9);
static_assert(offsetof(BleIntercomFrameHeader, data_size) == 10);

constexpr size_t BleFrameHeaderSize = sizeof(BleIntercomFrameHeader);
constexpr size_t BleFrameDataCapacity = 1005;
// The largest message either side sends: header and data together.
constexpr size_t BleFrameMaxSize = 1004;
constexpr size_t BleFrameMaxDataSize = BleFrameMaxSize - BleFrameHeaderSize;

struct __attribute__((packed)) BleIntercomFrameGeneric {
  BleIntercomFrameHeader header;
  uint8_t data[BleFrameDataCapacity];
};
static_assert(offsetof(BleIntercomFrameGeneric, data) == 14);

// The address of a phone as text: "AA:BB:CC:DD:EE:FF", most significant byte
// first, NUL-terminated; all zero when there is none.
constexpr size_t BleAddressTextSize = 18;

// The data of GetStatus answers and SetStatus reports.
struct __attribute__((packed)) BleStatusRecord {
  uint8_t status;                         // BleServiceStatus
  char remote_address[BleAddressTextSize];
};
static_assert(sizeof(BleStatusRecord) == 19, "the status record is 19 bytes on the wire");

// A service frame's data: a count, then that many items back to back.
struct __attribute__((packed)) BleIntercomServiceData {
  uint32_t char_count;
};
static_assert(sizeof(BleIntercomServiceData) == 4);

// One item of a data pack; `data_size` value bytes follow it.
struct __attribute__((packed)) BleCharacteristicData {
  uint16_t index;      // the characteristic's position in its service
  uint16_t data_size;  // 0 for acknowledgements
  uint8_t frame_type;  // Request: a new value; Response: acknowledgement
  uint32_t seq_num;    // the sender's count of the characteristic's exchanges
};
static_assert(sizeof(BleCharacteristicData) == 9, "a data pack item's header is 9 bytes on the wire");
static_assert(offsetof(BleCharacteristicData, frame_type) == 4);
static_assert(offsetof(BleCharacteristicData, seq_num) == 5);
