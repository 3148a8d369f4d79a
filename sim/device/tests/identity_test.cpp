// A device's identity: derived from its serial, kept in its state
// directory, never shared between two devices.
#include "device/identity.h"

#include <fstream>

#include "state_dir.h"

namespace {

// A failed load fails the test but still returns a default identity, so the comparisons that
// follow report mismatches rather than throwing from value().
device::Identity load(const std::string& dir, const std::string& serial) {
  std::string error;
  auto identity = device::load_or_create(dir, serial, error);
  EXPECT_TRUE(identity.has_value()) << error;
  return identity.value_or(device::Identity{});
}

TEST_F(StateDirs, TwoSerialsGiveTwoIdentities) {
  device::Identity a = load(make_dir(), "VB00000001");
  // 256 is 0x100, so b's addresses end 00:00:01:00, while a's MAC ends 00:00:00:01.
  device::Identity b = load(make_dir(), "VB00000256");
  EXPECT_NE(a.radio.wifi_mac, b.radio.wifi_mac);
  EXPECT_NE(a.radio.ble_address, b.radio.ble_address);
  EXPECT_NE(a.radio.wrapping_secret, b.radio.wrapping_secret);
  // The same number with first bytes 0x02 and 0x06 keeps the two addresses of one device apart.
  EXPECT_NE(a.radio.wifi_mac, a.radio.ble_address);
  // Locally administered unicast addresses that carry the serial's number.
  EXPECT_EQ(a.radio.wifi_mac, (std::array<uint8_t, 6>{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(b.radio.ble_address, (std::array<uint8_t, 6>{0x06, 0x00, 0x00, 0x00, 0x01, 0x00}));
  // Bit 1 set and bit 0 clear mean a locally administered, unicast address; both 0x02 and 0x06
  // pass.
  EXPECT_EQ(a.radio.wifi_mac[0] & 0x03, 0x02);
  EXPECT_EQ(a.radio.ble_address[0] & 0x03, 0x02);
}

TEST_F(StateDirs, SameDirectoryIsTheSameDevice) {
  std::string dir = make_dir();
  // An empty serial makes a random one; the next check proves it is well formed.
  device::Identity first = load(dir, "");
  ASSERT_TRUE(device::serial_number(first.serial).has_value()) << first.serial;
  device::Identity again = load(dir, "");
  // Naming the serial that the directory already holds is accepted and gives the same device.
  device::Identity named = load(dir, first.serial);
  EXPECT_EQ(again.serial, first.serial);
  EXPECT_EQ(again.radio.wrapping_secret, first.radio.wrapping_secret);
  EXPECT_EQ(named.radio.wifi_mac, first.radio.wifi_mac);
  EXPECT_EQ(named.boot_record, first.boot_record);
}

TEST_F(StateDirs, NewDirectoriesWithoutSerialAreNewDevices) {
  device::Identity a = load(make_dir(), "");
  device::Identity b = load(make_dir(), "");
  EXPECT_NE(a.serial, b.serial);
  EXPECT_NE(a.radio.wrapping_secret, b.radio.wrapping_secret);
}

TEST_F(StateDirs, AnotherDevicesDirectoryIsRefused) {
  std::string dir = make_dir();
  load(dir, "VB00000042");
  std::string error;
  // The directory already holds VB00000042, so a different serial is refused.
  EXPECT_FALSE(device::load_or_create(dir, "VB00000043", error).has_value());
  EXPECT_NE(error.find("belongs to device VB00000042"), std::string::npos) << error;
}

TEST_F(StateDirs, ASerialBelongsToOneStateDirectory) {
  std::string first = make_dir();
  std::string second = make_dir();
  load(first, "VB00000042");
  std::string error;
  EXPECT_FALSE(device::load_or_create(second, "VB00000042", error).has_value());
  EXPECT_NE(error.find("VB00000042 is already the device in " + first), std::string::npos) << error;
  // Once the first device's directory is gone, the serial is free again.
  std::filesystem::remove_all(first);
  EXPECT_EQ(load(second, "VB00000042").serial, "VB00000042");
  // The registry now names the second directory, so a third one is refused.
  EXPECT_FALSE(device::load_or_create(make_dir(), "VB00000042", error).has_value()) << "now the second's";
}

TEST_F(StateDirs, MalformedSerialsAreRefused) {
  // Seven digits, nine digits, a wrong prefix, a non-digit and a lowercase prefix.
  for (const char* serial : {"VB0000001", "VB000000011", "XB00000001", "VB0000000x", "vb00000001"}) {
    std::string error;
    EXPECT_FALSE(device::load_or_create(make_dir(), serial, error).has_value()) << serial;
    EXPECT_NE(error.find("VB and 8 digits"), std::string::npos) << error;
  }
}

TEST_F(StateDirs, CorruptIdentityFileIsReported) {
  // 64 hex characters make the 32 secret bytes; each 'aa' pair is one byte.
  const std::string good_secret(64, 'a');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"garbage line", "serial VB00000001\nwrapping_secret " + good_secret + "\nhello\n"},
      {"short secret", "serial VB00000001\nwrapping_secret abcd\n"},
      {"secret not hex", "serial VB00000001\nwrapping_secret " + std::string(64, 'g') + "\n"},
      {"no serial", "wrapping_secret " + good_secret + "\n"},
      {"bad serial", "serial VB1\nwrapping_secret " + good_secret + "\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    std::string dir = make_dir();
    // Written before load_or_create runs, so the directory already holds an identity and nothing
    // new is created.
    std::ofstream(dir + "/" + device::kIdentityFileName) << c.text;
    std::string error;
    EXPECT_FALSE(device::load_or_create(dir, "", error).has_value()) << c.what;
    EXPECT_NE(error.find(dir + "/identity.txt"), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find("corrupt"), std::string::npos) << c.what << ": " << error;
  }
  // The same text with the right fields loads.
  std::string dir = make_dir();
  std::ofstream(dir + "/" + device::kIdentityFileName) << "serial VB00000001\nwrapping_secret " + good_secret + "\n";
  // The 'aa' pair is read as hex and gives 0xAA.
  EXPECT_EQ(load(dir, "").radio.wrapping_secret[0], 0xAA);
}

TEST(BootRecord, ReadsAsAProductionDevice) {
  auto r = device::production_boot_record();
  // Each check masks only the bits named in its comment; the other bits of a byte are not tested.
  EXPECT_EQ(r[0x151] & 0xC0, 0xC0);       // radio secure boot and anti-rollback
  EXPECT_EQ((r[0x157] >> 1) & 3, 2);      // radio firmware XTS
  EXPECT_EQ(r[0x159] & 0x30, 0x30);       // application encrypted, secure boot
  EXPECT_EQ((r[0x165] >> 4) & 3, 2);      // application XTS
  EXPECT_NE(r[0x15F] & 0x10, 0);          // radio debug closed
  EXPECT_EQ(r[0x162] & 0x14, 0x14);       // application debug and radio access closed
}

}  // namespace
