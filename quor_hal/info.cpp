/*
 * Reports build, radio and security properties as key-path/value pairs through a caller's
 * PropertyValueCallback. quor_hal_info_get takes version data from the build and queries the radio
 * for its firmware version and two MAC addresses while the "wifi" record is open. It also reads
 * single bits and fields of the boot record in flash and asks crypto_backup_verify_enclave about
 * the enclave. Every value is then emitted through property_value_out with a reused key and value
 * string, and values the radio did not give stay "unknown".
 */
#include "quor_hal/info.h"

#include <stdio.h>

#include "chip/flash.h"
#include "crypto_backup_verify.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor/core/string.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "toolbox/nwp_version.h"
#include "version/version.h"

namespace {

constexpr const char* kTag = "QuorHalInfo";
constexpr uint8_t kApiMajor = 0;
constexpr uint8_t kApiMinor = 0;

// What the radio says about itself; "unknown" until it has said it.
struct QuorHalInfoNwp {
  QuorString* firmware_version;
  QuorString* mac_ble;
  QuorString* mac_wifi;
};

// With `reversed` the last byte prints first: bytes 01 02 03 04 05 06 give "06:05:04:03:02:01".
void format_mac(QuorString* text, const uint8_t* mac, bool reversed) {
  uint8_t b[6];
  for (int i = 0; i < 6; i++) b[i] = reversed ? mac[5 - i] : mac[i];
  quor_string_printf(text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// One attempt: ends at its first failure.
bool read_nwp(QuorHalInfoNwp& nwp) {
  // A failed step returns at once; strings formatted by earlier steps keep their new values, the
  // others keep what they had.
  sl_wifi_firmware_version_t version{};
  if (sl_wifi_get_firmware_version(&version) != SL_STATUS_OK) return false;
  const SlRpsNwpVersion rps{version.major,    version.minor,   version.patch_num, version.build_num,
                            version.security_version, version.rom_id, version.chip_id, version.customer_id};
  sl_rps_format_nwp_version(nwp.firmware_version, &rps);
  uint8_t ble[6] = {};
  if (rsi_bt_get_local_device_address(ble) != 0) return false;
  format_mac(nwp.mac_ble, ble, true);  // the SDK gives it least significant byte first
  sl_mac_address_t wifi{};
  if (sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &wifi) != SL_STATUS_OK) return false;
  format_mac(nwp.mac_wifi, wifi.octet, false);
  return true;
}

uint8_t boot_record(uint32_t offset) { return *CHIP_FLASH_READ(QuorHalInfoBootRecordAddress + offset); }
// Bit n of the boot-record byte at `offset`: bit(0x151, 7) is the top bit of that byte.
bool bit(uint32_t offset, int n) { return (boot_record(offset) >> n) & 1u; }
const char* truth(bool value) { return value ? "true" : "false"; }

}  // namespace

void quor_hal_info_get_api_version(uint8_t* major, uint8_t* minor) {
  *major = kApiMajor;
  *minor = kApiMinor;
}

const char* quor_hal_info_get_encryption_mode(uint8_t mode) {
  // Callers pass a two-bit field, so 3 comes out as "unknown".
  switch (mode) {
    case 0:
      return "none";
    case 1:
      return "ctr";
    case 2:
      return "xts";
    default:
      return "unknown";
  }
}

void quor_hal_info_get(PropertyValueCallback out, char sep, void* context) {
  const Version* version = version_get();
  // Without version data nothing is emitted and the callback is never called.
  if (version == nullptr) return;

  QuorHalInfoNwp nwp{quor_string_alloc_set_str("unknown"), quor_string_alloc_set_str("unknown"),
                     quor_string_alloc_set_str("unknown")};
  quor_record_open("wifi");  // the radio runs from here on
  bool read = false;
  // Stops at the first complete read; after QuorHalInfoNwpAttempts failures only an error is
  // logged, and the properties still go out with whatever was read.
  for (int attempt = 0; attempt < QuorHalInfoNwpAttempts && !read; attempt++) read = read_nwp(nwp);
  if (!read) QUOR_LOG_E(kTag, "Failed to get NWP info");
  quor_record_close("wifi");
  const bool enclave = crypto_backup_verify_enclave();

  PropertyValueContext ctx{quor_string_alloc(), quor_string_alloc(), out, sep, false, context};
  // With the '.' separator the commit hash and branch name get a fourth key part ("hash", "name"),
  // so no dotted key is both a value and the prefix of another, as sl.firmware.commit would be
  // beside sl.firmware.commit.dirty.
  const bool dotted = sep == '.';
  if (dotted) {
    property_value_out(&ctx, nullptr, 4, "sl", "firmware", "commit", "hash", version_get_githash(version));
  } else {
    property_value_out(&ctx, nullptr, 3, "sl", "firmware", "commit", version_get_githash(version));
  }
  property_value_out(&ctx, nullptr, 4, "sl", "firmware", "commit", "dirty", truth(version_get_dirty_flag(version)));
  if (dotted) {
    property_value_out(&ctx, nullptr, 4, "sl", "firmware", "branch", "name", version_get_gitbranch(version));
  } else {
    property_value_out(&ctx, nullptr, 3, "sl", "firmware", "branch", version_get_gitbranch(version));
  }
  property_value_out(&ctx, nullptr, 3, "sl", "firmware", "version", version_get_version(version));
  property_value_out(&ctx, nullptr, 3, "sl", "firmware", "builddate", version_get_builddate(version));
  property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", static_cast<int>(version_get_target(version)));
  uint8_t major = 0, minor = 0;
  quor_hal_info_get_api_version(&major, &minor);
  property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "major", static_cast<int>(major));
  property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "minor", static_cast<int>(minor));
  property_value_out(&ctx, nullptr, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(version));
  property_value_out(&ctx, nullptr, 4, "sl", "firmware", "origin", "git", version_get_git_origin(version));
  property_value_out(&ctx, nullptr, 3, "sl", "wifi", "mac", quor_string_get_cstr(nwp.mac_wifi));
  property_value_out(&ctx, nullptr, 3, "sl", "ble", "mac", quor_string_get_cstr(nwp.mac_ble));
  property_value_out(&ctx, nullptr, 3, "sl", "nwp", "firmware", quor_string_get_cstr(nwp.firmware_version));
  property_value_out(&ctx, nullptr, 3, "sl", "nwp", "antirollback", truth(bit(0x151, 7)));
  property_value_out(&ctx, nullptr, 3, "sl", "nwp", "signature", truth(bit(0x152, 0)));
  // The mode is bits 1..2 of the byte: a byte of 0x04 gives (0x04 >> 1) & 3 = 2, "xts".
  property_value_out(&ctx, nullptr, 3, "sl", "nwp", "encrypt",
                     quor_hal_info_get_encryption_mode(static_cast<uint8_t>((boot_record(0x157) >> 1) & 3u)));
  property_value_out(&ctx, nullptr, 3, "sl", "nwp", "secureboot", truth(bit(0x151, 6)));
  property_value_out(&ctx, nullptr, 3, "sl", "m4", "antirollback", truth(bit(0x152, 1)));
  property_value_out(&ctx, nullptr, 3, "sl", "m4", "signature", truth(bit(0x152, 2)));
  property_value_out(&ctx, nullptr, 3, "sl", "m4", "encrypt", truth(bit(0x159, 5)));
  property_value_out(&ctx, nullptr, 3, "sl", "m4", "secureboot", truth(bit(0x159, 4)));
  property_value_out(&ctx, nullptr, 3, "sl", "m4", "encryptionmode",
                     quor_hal_info_get_encryption_mode(static_cast<uint8_t>((boot_record(0x165) >> 4) & 3u)));
  // These two and the NWP debug entry are negated: the property is true when the bit is clear.
  property_value_out(&ctx, nullptr, 3, "sl", "m4", "accessfromtass", truth(!bit(0x162, 4)));
  property_value_out(&ctx, nullptr, 3, "sl", "m4", "debug", truth(!bit(0x162, 2)));
  property_value_out(&ctx, nullptr, 3, "sl", "enclave", "valid", truth(enclave));
  property_value_out(&ctx, nullptr, 3, "sl", "nwp", "debug", truth(!bit(0x15F, 4)));
  // last is set only before the final property, whose byte prints as two lowercase hex digits.
  ctx.last = true;
  property_value_out(&ctx, "%02x", 3, "sl", "mbr", "variant", static_cast<unsigned>(boot_record(0x194)));

  // The context's key and value strings and the three radio strings are freed here; no early
  // return follows their allocation.
  quor_string_free(ctx.key);
  quor_string_free(ctx.value);
  quor_string_free(nwp.firmware_version);
  quor_string_free(nwp.mac_ble);
  quor_string_free(nwp.mac_wifi);
}
