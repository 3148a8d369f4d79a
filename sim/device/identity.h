// The identity of one simulated device: its serial number, what its radio
// answers with (MACs, firmware version), the secret its radio wraps keys
// with, and its boot record. A device's identity lives in its state
// directory, so that the same directory is always the same device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nwp/radio_identity.h"

namespace device {

// Serials read "VB" and 8 decimal digits, e.g. VB00012345.
constexpr size_t kSerialDigits = 8;
// The identity's file in a device's state directory.
constexpr const char* kIdentityFileName = "identity.txt";
// Where the boot record lies in the core's flash.
constexpr uint32_t kBootRecordAddress = 0x081F0000u;
constexpr size_t kBootRecordBytes = 512;

struct Identity {
  std::string serial;
  nwp_sim::RadioIdentity radio;
  std::array<uint8_t, kBootRecordBytes> boot_record{};
};

// The number in a serial, or nothing when `serial` is not of the form above.
std::optional<uint32_t> serial_number(std::string_view serial);

// The identity of `serial` (which must be valid) with `wrapping_secret`:
// the station MAC is 02:00:0N:NN:NN:NN with N the serial's number (locally
// administered, unicast), the BLE public address the same with a first byte
// of 0x06, so both are unique per serial and never equal to each other.
Identity make_identity(std::string_view serial, const std::array<uint8_t, 32>& wrapping_secret);

// The boot record of a production device: radio and application firmware
// signed, secure boot and anti-rollback on, both images encrypted (XTS),
// debug access closed. Bytes the firmware reads: 0x151 0x152 0x157 0x159
// 0x15F 0x162 0x165 0x194; the record starts with the magic 0x5AA5 and ends
// with the CRC-32 of its first 508 bytes.
std::array<uint8_t, kBootRecordBytes> production_boot_record();

// The identity kept in `state_dir` (which must exist). A directory without
// one gets a new identity: `requested_serial`, or a random serial when it is
// empty, and a random wrapping secret; it is saved at once. A directory with
// one keeps it; a `requested_serial` that differs is an error. A serial
// belongs to one state directory: the device registry (below) remembers
// which, and a new identity with a serial whose directory still holds it is
// refused. Returns nothing with `error` set (what went wrong and what to do)
// when the serial is malformed or taken, the file is corrupt or cannot be
// read or written.
std::optional<Identity> load_or_create(const std::string& state_dir, const std::string& requested_serial,
                                       std::string& error);

// The registry of serials: a directory with one file per serial naming its
// state directory. By default `vumo-devices` in the system's temporary
// directory, so every simulator of this machine's user sees the same one.
void set_registry_dir(const std::string& dir);
// Drops `serial` from the registry if `state_dir` holds it (a temporary
// device going away).
void forget_serial(const std::string& serial, const std::string& state_dir);

}  // namespace device
