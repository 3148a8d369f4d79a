// The device information list on the simulated chip: its 27 properties in
// order from the build, the radio's answers and the boot record in flash,
// only the last flagged; the boot record's encryption modes; "unknown" when
// the radio does not answer; the dotted keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/flash.h"
#include "crypto_fixture.h"
#include "model/flash_model.h"
#include "nwp/nwp.h"
#include "quor_hal/info.h"
#include "version/version.h"

namespace {

using hal_test::CryptoTest;

// One captured callback invocation: the key and value are copied into strings, so they survive
// after quor_hal_info_get returns.
struct Property {
  std::string key, value;
  bool last;
};
// Global because collect receives only the null context. Each Info test clears it in SetUp, so
// results never carry over between tests.
std::vector<Property> g_properties;

// This is the callback for quor_hal_info_get. Appending in call order lets the tests check both
// the property order and which entry carries the last flag.
void collect(const char* key, const char* value, bool last, void*) { g_properties.push_back({key, value, last}); }

// The boot record's byte at `offset`, everything else erased flash (0xFF
// reads as "every bit set": give each test the bytes it means).
void boot_record(std::vector<std::pair<uint32_t, uint8_t>> bytes) {
  // Every byte not named in `bytes` is written as 0, so only the listed offsets have bits set. The
  // whole record is forced into the application flash at its offset from the flash base.
  std::vector<uint8_t> record(QuorHalInfoBootRecordBytes, 0);
  for (auto [offset, value] : bytes) record[offset] = value;
  chip_sim::app_flash().force_bytes(QuorHalInfoBootRecordAddress - CHIP_FLASH_BASE, record.data(),
                                    static_cast<uint32_t>(record.size()));
}

// Returns the first property with this key. The "(absent)" result matches none of the expected
// values, so a missing key fails its EXPECT_EQ rather than passing as an empty string.
std::string value_of(const std::string& key) {
  for (const Property& p : g_properties) {
    if (p.key == key) return p.value;
  }
  // Reached only when no property has this key.
  return "(absent)";
}

class Info : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    g_properties.clear();
    // Starts from the crypto fixture's identity and overrides only the two addresses, so the
    // expected MAC strings below are known.
    nwp_sim::RadioIdentity identity = hal_test::crypto_identity();
    identity.wifi_mac = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    identity.ble_address = {0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};
    nwp_sim::nwp().set_identity(identity);
  }
};

TEST_F(Info, TwentySevenPropertiesInOrderOnlyTheLastFlagged) {
  // Secure device: every protection on, XTS encryption, variant 0x2a.
  boot_record({{0x151, 0xC0}, {0x152, 0x07}, {0x157, 0x04}, {0x159, 0x30}, {0x15F, 0x10}, {0x162, 0x14},
               {0x165, 0x20}, {0x194, 0x2A}});
  run_in_thread([this] {
    start_radio_and_settings();
    quor_hal_info_get(collect, '_', nullptr);
  });
  // These 27 keys use the '_' separator, in the exact order the callback must deliver them.
  const std::vector<std::string> keys = {
      "sl_firmware_commit",     "sl_firmware_commit_dirty", "sl_firmware_branch",   "sl_firmware_version",
      "sl_firmware_builddate",  "sl_firmware_target",       "sl_firmware_api_major", "sl_firmware_api_minor",
      "sl_firmware_origin_fork", "sl_firmware_origin_git",  "sl_wifi_mac",          "sl_ble_mac",
      "sl_nwp_firmware",        "sl_nwp_antirollback",      "sl_nwp_signature",     "sl_nwp_encrypt",
      "sl_nwp_secureboot",      "sl_m4_antirollback",       "sl_m4_signature",      "sl_m4_encrypt",
      "sl_m4_secureboot",       "sl_m4_encryptionmode",     "sl_m4_accessfromtass", "sl_m4_debug",
      "sl_enclave_valid",       "sl_nwp_debug",             "sl_mbr_variant"};
  // Stops the test here on a size mismatch, so the indexed loop below never reads past the vector.
  ASSERT_EQ(g_properties.size(), keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    EXPECT_EQ(g_properties[i].key, keys[i]) << "property " << i + 1;
    // Only index 26 (i + 1 == 27) may be flagged last; every earlier entry must be false.
    EXPECT_EQ(g_properties[i].last, i + 1 == keys.size()) << "property " << i + 1;
  }
  const Version* v = version_get();
  EXPECT_EQ(value_of("sl_firmware_commit"), version_get_githash(v));
  EXPECT_EQ(value_of("sl_firmware_api_major"), "0");
  EXPECT_EQ(value_of("sl_wifi_mac"), "02:1a:2b:3c:4d:5e") << "in the SDK's order";
  EXPECT_EQ(value_of("sl_ble_mac"), "c0:11:22:33:44:55") << "reversed from the SDK's least significant first";
  EXPECT_EQ(value_of("sl_nwp_firmware"), "1be.2.14.0.5.0.1") << "the radio's own version, formatted";
  struct Expected {
    const char* key;
    const char* value;
  };
  // The remaining boot-record properties are compared by key, so the check does not depend on
  // their positions.
  for (const Expected& e : {Expected{"sl_nwp_antirollback", "true"}, Expected{"sl_nwp_signature", "true"},
                            Expected{"sl_nwp_encrypt", "xts"}, Expected{"sl_nwp_secureboot", "true"},
                            Expected{"sl_m4_antirollback", "true"}, Expected{"sl_m4_signature", "true"},
                            Expected{"sl_m4_encrypt", "true"}, Expected{"sl_m4_secureboot", "true"},
                            Expected{"sl_m4_encryptionmode", "xts"}, Expected{"sl_m4_accessfromtass", "false"},
                            Expected{"sl_m4_debug", "false"}, Expected{"sl_enclave_valid", "false"},
                            Expected{"sl_nwp_debug", "false"}, Expected{"sl_mbr_variant", "2a"}}) {
    EXPECT_EQ(value_of(e.key), e.value) << e.key;
  }
}

struct EncryptionCase {
  uint8_t nwp_byte;  // 0x157: bits 1..2
  // For example, 0x20 has bits 4..5 equal to 2, which names "xts". 0x30 gives 3, which names
  // "unknown".
  uint8_t m4_byte;   // 0x165: bits 4..5
  const char* name;
};
// Lets gtest name a failing case by its mode and its radio byte in decimal, instead of dumping raw
// bytes.
void PrintTo(const EncryptionCase& c, std::ostream* os) { *os << c.name << " " << int{c.nwp_byte}; }

class InfoEncryption : public Info, public testing::WithParamInterface<EncryptionCase> {};

TEST_P(InfoEncryption, ModeFromTheBootRecord) {
  const EncryptionCase c = GetParam();
  boot_record({{0x157, c.nwp_byte}, {0x165, c.m4_byte}});
  run_in_thread([this] {
    start_radio_and_settings();
    quor_hal_info_get(collect, '_', nullptr);
  });
  EXPECT_EQ(value_of("sl_nwp_encrypt"), c.name) << "0x157 = " << int{c.nwp_byte};
  EXPECT_EQ(value_of("sl_m4_encryptionmode"), c.name) << "0x165 = " << int{c.m4_byte};
}

// The last case checks that only the mode bits count. 0xF9 has bits 1..2 clear and 0xCF has bits
// 4..5 clear, so both read as mode 0, "none", despite all their other set bits.
INSTANTIATE_TEST_SUITE_P(Info, InfoEncryption,
                         testing::Values(EncryptionCase{0x00, 0x00, "none"}, EncryptionCase{0x02, 0x10, "ctr"},
                                         EncryptionCase{0x04, 0x20, "xts"}, EncryptionCase{0x06, 0x30, "unknown"},
                                         EncryptionCase{0xF9, 0xCF, "none"}));  // the other bits change nothing

TEST_F(Info, ARadioThatDoesNotAnswerLeavesUnknownAndOneErrorLine) {
  boot_record({});
  run_in_thread([this] {
    start_radio_and_settings();
    // Answering is switched off after start-up, so only the info query meets the silent radio.
    nwp_sim::nwp().set_answering(false);
    quor_hal_info_get(collect, '_', nullptr);
  });
  ASSERT_EQ(g_properties.size(), 27u) << "the list is complete all the same";
  for (const char* key : {"sl_wifi_mac", "sl_ble_mac", "sl_nwp_firmware"}) EXPECT_EQ(value_of(key), "unknown") << key;
  const std::string log = log_text();
  // The search for a second match starts just past the first one, so any repeated line is caught.
  const size_t first = log.find("Failed to get NWP info");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to get NWP info", first + 1), std::string::npos) << "logged once";
}

TEST_F(Info, DottedKeysNameTheCommitHashAndTheBranchName) {
  boot_record({});
  run_in_thread([this] {
    start_radio_and_settings();
    // With '.' the first three keys also gain "hash" and "name". The dotted list is therefore not
    // the underscore list with the separator swapped.
    quor_hal_info_get(collect, '.', nullptr);
  });
  ASSERT_EQ(g_properties.size(), 27u);
  EXPECT_EQ(g_properties[0].key, "sl.firmware.commit.hash");
  EXPECT_EQ(g_properties[1].key, "sl.firmware.commit.dirty");
  EXPECT_EQ(g_properties[2].key, "sl.firmware.branch.name");
  EXPECT_EQ(g_properties[26].key, "sl.mbr.variant");
}

TEST(InfoNames, EncryptionModeNames) {
  EXPECT_STREQ(quor_hal_info_get_encryption_mode(0), "none");
  EXPECT_STREQ(quor_hal_info_get_encryption_mode(1), "ctr");
  EXPECT_STREQ(quor_hal_info_get_encryption_mode(2), "xts");
  EXPECT_STREQ(quor_hal_info_get_encryption_mode(3), "unknown");
  // Any mode above 2 names "unknown", not just 3.
  EXPECT_STREQ(quor_hal_info_get_encryption_mode(200), "unknown");
  // 9 is a sentinel that proves both outputs are overwritten.
  uint8_t major = 9, minor = 9;
  quor_hal_info_get_api_version(&major, &minor);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}

}  // namespace
