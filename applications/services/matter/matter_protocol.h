// The Matter channel's frames (host link channel Matter): every frame in
// either direction is exactly 538 bytes, little-endian, zero-filled before
// its fields are written, so every byte a frame type does not name is 0.
//
// Shared by the firmware and the host library (tools/host), so it holds
// only types and constants.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum MatterIntercomFrameType : uint8_t {
  MatterIntercomFrameTypeInitialization = 0,     // host to service
  MatterIntercomFrameTypeBackendReady = 1,       // service to host
  MatterIntercomFrameTypeSwitchState = 2,        // both
  MatterIntercomFrameTypeSwitchStartupMode = 3,  // host to service
  MatterIntercomFrameTypeReset = 4,              // host to service
  MatterIntercomFrameTypeCommission = 5,         // host to service
  MatterIntercomFrameTypePairingCodes = 6,       // service to host
  MatterIntercomFrameTypeCommissionStatus = 7,   // service to host
  MatterIntercomFrameTypeFabricCountUpdate = 8,  // service to host
  MatterIntercomFrameTypeMax = 9,                // the count
};

enum MatterSwitchState : uint8_t {
  MatterSwitchStateUnknown = 0,
  MatterSwitchStateOff = 1,
  MatterSwitchStateOn = 2,
  MatterSwitchStateMax = 3,
};

enum MatterSwitchStartupMode : uint8_t {
  MatterSwitchStartupModeOff = 0,
  MatterSwitchStartupModeOn = 1,
  MatterSwitchStartupModeToggle = 2,
  MatterSwitchStartupModeLast = 3,  // restore the state before the power cut
  MatterSwitchStartupModeMAX = 4,
};

enum MatterCommissioningStatus : uint8_t {
  MatterCommissioningStatusNeverStarted = 0,
  MatterCommissioningStatusStarted = 1,
  MatterCommissioningStatusComplete = 2,
  MatterCommissioningStatusFailed = 3,
  MatterCommissioningStatusMAX = 4,
};

constexpr size_t kMatterHardwareVersionStrSize = 20;  // at most 19 characters are used
constexpr size_t kMatterCertificationDeclarationSize = 512;
constexpr size_t kMatterQrCodeSize = 256;
constexpr size_t kMatterManualCodeSize = 27;  // a 21-digit code, 5 hyphens and the terminator

struct MatterCertificateDeclaration {
  uint8_t data[kMatterCertificationDeclarationSize];
  uint16_t length;  // valid bytes of data
};

struct MatterIntercomInitialization {
  uint8_t hardware_version_num;
  char hardware_version_str[kMatterHardwareVersionStrSize];
  uint8_t padding;
  MatterCertificateDeclaration cd;
};

struct MatterIntercomPairingCodes {
  uint8_t success;  // 1 when both codes were produced
  char qr_code[kMatterQrCodeSize];
  char manual_code[kMatterManualCodeSize];
};

struct MatterIntercomFrame {
  uint8_t type;  // MatterIntercomFrameType
  uint8_t padding;
  union {
    MatterIntercomInitialization initialization;
    uint8_t state;         // SwitchState: MatterSwitchState
    uint8_t mode;          // SwitchStartupMode: MatterSwitchStartupMode
    MatterIntercomPairingCodes pairing_codes;
    uint8_t status;        // CommissionStatus: MatterCommissioningStatus
    uint8_t fabric_count;  // FabricCountUpdate
  };
};

static_assert(sizeof(MatterIntercomFrame) == 538, "a Matter frame is 538 bytes");
static_assert(offsetof(MatterIntercomFrame, initialization) == 2);
static_assert(offsetof(MatterIntercomFrame, initialization.hardware_version_str) == 3);
static_assert(offsetof(MatterIntercomFrame, initialization.cd.data) == 24);
static_assert(offsetof(MatterIntercomFrame, initialization.cd.length) == 536);
static_assert(offsetof(MatterIntercomFrame, pairing_codes.qr_code) == 3);
static_assert(offsetof(MatterIntercomFrame, pairing_codes.manual_code) == 259);
