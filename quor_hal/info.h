// The chip's identity and security state as an ordered list of key/value
// properties: the firmware build, the radio's firmware version and MAC
// addresses, the secure-boot, signature, anti-rollback, encryption and debug
// settings of the boot record in flash, and the key enclave's verdict. The
// radio information hook sends the list to the host; the device information
// registry prints it on the command line.
#pragma once

#include <stdint.h>

#include "toolbox/property.h"

// Where the chip's boot record lies in flash, and the bytes read from it.
constexpr uint32_t QuorHalInfoBootRecordAddress = 0x081F0000u;
constexpr uint32_t QuorHalInfoBootRecordBytes = 512;
// Attempts at reading the radio's identity before "unknown" stands.
constexpr int QuorHalInfoNwpAttempts = 10;

// Emits the 27 properties to `out` with `context`, key parts joined by `sep`;
// only the last carries `last` = true. Waits for record "wifi" (the radio
// running). Nothing when the firmware has no version record.
void quor_hal_info_get(PropertyValueCallback out, char sep, void* context);
void quor_hal_info_get_api_version(uint8_t* major, uint8_t* minor);
// 0 "none", 1 "ctr", 2 "xts", anything else "unknown".
const char* quor_hal_info_get_encryption_mode(uint8_t mode);
