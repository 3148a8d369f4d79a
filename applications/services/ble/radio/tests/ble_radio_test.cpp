// The BLE radio side's own logic: the advertising data and the name's
// limit, 128-bit UUIDs in the radio's fields, and the 118-byte bond record
// through the settings store (saved, loaded, refused at another size, a
// record without a long-term key counting as no bond).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ble_advertise.h"
#include "ble_device.h"
#include "ble_gatt.h"
#include "ble_security.h"
#include "nvm.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "runtime_fixture.h"
#include "world/world.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BleRadioTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Resets the world after the runtime fixture's own set-up, so each test starts from the same
    // records.
    world::reset();
  }

  // The settings store up (it waits for "wifi"), then `body`.
  void with_settings(std::function<void(Nvm*)> body) {
    // Held in a static so the thread body can call it without capturing it; each call of
    // with_settings replaces the previous script.
    static std::function<void(Nvm*)> script;
    script = std::move(body);
    run_in_thread([this] {
      // Static so the address handed to the record stays valid after this lambda returns.
      static int radio = 0;
      quor_record_create("wifi", &radio);
      // Joining the hook thread means the store's start-up has finished before its record is
      // opened below.
      quor_thread_join(start_thread("Hook thread", [] { nvm_on_system_start(); }));
      auto* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
      script(nvm);
      quor_record_close("nvm");
    });
  }
};

// Traced over the cases: the 17-byte head is the same each time except its last-but-one byte, the
// name's length plus one. "Fourteen chars" (14) passes whole. The 20-character name becomes 11
// characters plus "...", giving 17 + 14 = 31 bytes. The empty name leaves 17.
TEST_F(BleRadioTest, AdvertisingDataAndTheNamesLimit) {
  run_in_thread([] {
    static BleAdvertiseContext advertise{};
    ble_advertise_init(&advertise);
    struct Case {
      const char* name;
      const char* advertised;
    };
    const Case cases[] = {
        {"VUMO Bar", "VUMO Bar"},
        {"Fourteen chars", "Fourteen chars"},
        {"A twenty char name!!", "A twenty ch..."},
        {"", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ble_advertise_set_name(&advertise, c.name);
      const size_t n = strlen(c.advertised);
      EXPECT_EQ(advertise.actual_size, 17 + n);
      const Bytes head = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0xFF, 0xFF, 0x03, 0x02, 0x8A, 0x30,
                          static_cast<uint8_t>(n + 1), 0x09};
      EXPECT_EQ(Bytes(advertise.bytes, advertise.bytes + 17), head);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(advertise.bytes + 17), n), c.advertised);
      // This also runs after the long name, so setting a shorter or empty name must clear the
      // bytes the earlier name left.
      for (size_t i = 17 + n; i < BleAdvertiseDataMax; i++) EXPECT_EQ(advertise.bytes[i], 0) << "byte " << i;
    }
  });
}

// The descriptor's 16 text-order bytes come out as integers in data1 to data3, with data4 kept as
// 8 bytes. A 2-byte UUID stays in val16 with size 2.
TEST(BleRadioUuid, TextOrderBecomesTheRadiosFields) {
  const BleServiceDescriptor* nus = ble_service_config[BleServiceIndexNordicUart];
  const uuid_t uuid = ble_device_uuid(nus->uuid, nus->uuid_size);
  EXPECT_EQ(uuid.size, 16);
  EXPECT_EQ(uuid.val.val128.data1, 0x6E400001u);
  EXPECT_EQ(uuid.val.val128.data2, 0xB5A3);
  EXPECT_EQ(uuid.val.val128.data3, 0xF393);
  const Bytes data4 = {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24};
  EXPECT_EQ(Bytes(uuid.val.val128.data4, uuid.val.val128.data4 + 8), data4);
  const BleServiceDescriptor* battery = ble_service_config[BleServiceIndexBattery];
  const uuid_t short_uuid = ble_device_uuid(battery->uuid, battery->uuid_size);
  EXPECT_EQ(short_uuid.size, 2);
  EXPECT_EQ(short_uuid.val.val16, 0x180F);
}

// Each key gets its own pattern (0x10+i, 0x20+i, 0x30+i) and the identity bytes are 1 to 6, so the
// stored offsets checked below can be told apart. Clearing first puts every other field in its
// cleared state.
BleSecurityData sample_bond() {
  BleSecurityData bond;
  ble_security_clear(&bond);
  for (size_t i = 0; i < 16; i++) {
    bond.irk.local_irk[i] = static_cast<uint8_t>(0x10 + i);
    bond.irk.remote_irk[i] = static_cast<uint8_t>(0x20 + i);
    bond.ltk.localltk[i] = static_cast<uint8_t>(0x30 + i);
  }
  bond.irk.Identity_addr_type = 0;
  const uint8_t identity[6] = {1, 2, 3, 4, 5, 6};
  memcpy(bond.irk.Identity_addr, identity, 6);
  bond.ltk.enabled = 1;
  bond.ltk.sc_enable = 1;
  return bond;
}

TEST_F(BleRadioTest, ABondIsSavedWholeAndLoadedAgain) {
  with_settings([](Nvm* nvm) {
    const BleSecurityData bond = sample_bond();
    ASSERT_TRUE(ble_security_save_data(&bond));
    size_t size = 0;
    ASSERT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, &size));
    EXPECT_EQ(size, 118u);
    Bytes stored(118);
    ASSERT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, stored.data(), stored.size()));
    EXPECT_EQ(stored[0], 1) << "version";
    EXPECT_EQ(stored[8], 0x10) << "local IRK at 8";
    EXPECT_EQ(stored[24], 0x20) << "remote IRK at 24";
    EXPECT_EQ(stored[75], 1) << "identity address at 75";
    EXPECT_EQ(stored[88], 1) << "encryption enabled at 88";
    EXPECT_EQ(stored[100], 0x30) << "local LTK at 100";
    BleSecurityData loaded;
    ble_security_clear(&loaded);
    EXPECT_TRUE(ble_security_init(&loaded));
    // Loading gives back the saved struct byte for byte over its whole sizeof.
    EXPECT_EQ(memcmp(&loaded, &bond, sizeof bond), 0);
    // Deleting clears the struct in memory as well as the stored record, leaving version 1 and no
    // pairing.
    EXPECT_TRUE(ble_security_delete_data(&loaded));
    EXPECT_FALSE(ble_security_pairing_present(&loaded));
    EXPECT_EQ(loaded.version, 1);
    EXPECT_FALSE(nvm_exists(nvm, NvmKeyBlePairingData, &size));
  });
}

TEST_F(BleRadioTest, ARecordOfAnotherSizeOrWithoutAKeyIsNoBond) {
  with_settings([this](Nvm* nvm) {
    const BleSecurityData bond = sample_bond();
    ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, &bond, 117));
    BleSecurityData loaded;
    // loaded is not cleared first, yet afterwards it shows no pairing and version 1, so a failed
    // load resets the struct.
    EXPECT_FALSE(ble_security_init(&loaded));
    EXPECT_NE(log_text().find("Wrong entity size 117 != 118"), std::string::npos) << log_text();
    EXPECT_FALSE(ble_security_pairing_present(&loaded));
    EXPECT_EQ(loaded.version, 1);

    // An IRK and identity with an all-zero local LTK is saved without complaint, but loading
    // refuses it.
    BleSecurityData keys_only = bond;
    memset(keys_only.ltk.localltk, 0, sizeof keys_only.ltk.localltk);
    ASSERT_TRUE(ble_security_save_data(&keys_only));
    EXPECT_FALSE(ble_security_init(&loaded)) << "an IRK without a long-term key is no bond";

    // With the record gone the load fails a third way, which is logged as missing.
    ASSERT_TRUE(nvm_delete(nvm, NvmKeyBlePairingData));
    EXPECT_FALSE(ble_security_init(&loaded));
    EXPECT_NE(log_text().find("Security data missing"), std::string::npos);
  });
}

}  // namespace
