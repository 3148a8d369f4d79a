// The Matter stack's storage on the settings store of the simulated chip, in
// virtual time: configuration values with their encodings and errors, the
// key-value store (hash collisions, the 2-second map save, the clean-up
// after a restart, its limits), the migrations of older stored data, the
// configuration manager's answers, factory reset and the operational hours.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConfigurationManagerImpl.h"
#include "KeyValueStoreManagerImpl.h"
#include "KvsPersistentStorageDelegate.h"
#include "PlatformManagerImpl.h"
#include "SilabsConfig.h"
#include "crypto/CHIPCryptoPAL.h"
#include "nvm3.h"
#include "quor/core/kernel.h"
#include "settings_store_fixture.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;
using runtime_test::RuntimeTest;

// Fixture for every test here: the runtime's own setup runs first, then the simulated world is
// reset, so each test starts on empty flash and nothing stored by one test is seen by the next.
class MatterStorage : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Must follow the base SetUp; the reset gives the test an empty flash before any thread
    // touches the settings store.
    world::reset();
  }
};

// Opens the record named "nvm" on each call, so it only yields a store after start_settings_store
// has run in the current test.
Nvm* store() { return static_cast<Nvm*>(quor_record_open("nvm")); }

// The map as stored at 0x87500 (empty when none is stored).
std::vector<uint16_t> stored_map() {
  // Asks for the object's length first so the read below can take exactly that many bytes; a
  // missing map gives an empty vector, not a failure.
  size_t len = 0;
  if (!nvm_exists(store(), SilabsConfig::kConfigKey_KvsStringKeyMap, &len)) return {};
  std::vector<uint8_t> bytes(len);
  EXPECT_TRUE(nvm_read(store(), SilabsConfig::kConfigKey_KvsStringKeyMap, bytes.data(), len));
  std::vector<uint16_t> map(len / 2);
  // Each slot is two bytes, low byte first: bytes {0x34, 0x12} give slot value 0x1234. With an odd
  // length, the last byte is dropped by len / 2.
  for (size_t i = 0; i < map.size(); i++) map[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return map;
}

// Returns 0 both for a missing object and for one stored with no bytes, so tests that need the
// difference use nvm_exists instead.
size_t stored_length(uint32_t key) {
  size_t len = 0;
  return nvm_exists(store(), key, &len) ? len : 0;
}

// Little-endian, as the stack's scalars are stored: 0x01020304 becomes bytes {04, 03, 02, 01}. A
// failing write stops only this helper; the caller then goes on.
void put_u32(uint32_t key, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  ASSERT_TRUE(nvm_write(store(), key, bytes, sizeof bytes));
}

// The stack's operations as the Matter thread's callers make them.
template <typename F>
void locked(F&& f) {
  // Takes the stack lock as the stack's own callers do. An ASSERT that fails inside f returns from
  // f only, so the unlock below still runs.
  PlatformMgr().LockChipStack();
  f();
  PlatformMgr().UnlockChipStack();
}

// Runs `work` on the Matter thread, where the stack's own callers are (a
// long run of changes from another thread would fill the event queue with
// the timer's wake-ups), and waits until it has run.
void on_matter_thread(std::function<void()> work) {
  // The work and its flag are static because ScheduleWork takes a lambda with no captures; only
  // one call can be pending at a time, since a second call would overwrite them.
  static std::function<void()> pending;
  static bool done;
  pending = std::move(work);
  done = false;
  // If the work cannot be queued, the ASSERT returns before the wait, so the loop below never
  // spins on work that will not run.
  ASSERT_TRUE(PlatformMgr().ScheduleWork([](intptr_t) {
    pending();
    done = true;
  }).IsSuccess());
  while (!done) quor_delay_ms(1);
}

// Reads into a 64-byte buffer under the stack lock. A missing key leaves read at 0 and gives "",
// so callers check the error through result. A longer value is cut to 64 bytes.
std::string get(const char* key, CHIP_ERROR* result = nullptr) {
  char value[64] = {};
  size_t read = 0;
  CHIP_ERROR err;
  locked([&] { err = KeyValueStoreMgrImpl()._Get(key, value, sizeof value, &read); });
  if (result != nullptr) *result = err;
  return std::string(value, read);
}

CHIP_ERROR put(const char* key, const std::string& value) {
  CHIP_ERROR err;
  locked([&] { err = KeyValueStoreMgrImpl()._Put(key, value.data(), value.size()); });
  return err;
}

// A restart as the store sees it: the pending map save dies with the power,
// and the store starts again from what the flash holds.
void restart_store() {
  // Cancels the pending map save (the same callback with a null context) before Init reloads the
  // map from flash; without the cancel, the old in-memory map could still be written after the
  // restart.
  locked([] {
    SystemLayer().CancelTimer(KeyValueStoreManagerImpl::OnScheduledKeyMapSave, nullptr);
    ASSERT_TRUE(KeyValueStoreMgrImpl().Init().IsSuccess());
  });
}

// Deterministic randomness: bytes count up from 0xA0 across all calls, because the counter is
// static. The first 8-byte draw is A0..A7, and any later draw goes on from A8.
bool counting_drbg(uint8_t* out, size_t len) {
  static uint8_t next = 0xA0;
  for (size_t i = 0; i < len; i++) out[i] = next++;
  return true;
}

TEST_F(MatterStorage, ConfigValuesKeepTheirEncodingsWidthsAndErrors) {
  run_in_thread([] {
    matter_test::start_settings_store();
    ASSERT_TRUE(SilabsConfig::Init().IsSuccess());
    // Scalars: exactly their width, little-endian.
    ASSERT_TRUE(SilabsConfig::WriteConfigValue(0x87306, true).IsSuccess());
    // Each scalar is written at its own width: bool, u16, u32 and u64 take 1, 2, 4 and 8 bytes, as
    // the length checks below confirm.
    ASSERT_TRUE(SilabsConfig::WriteConfigValue(0x87218, uint16_t(0x0102)).IsSuccess());
    ASSERT_TRUE(SilabsConfig::WriteConfigValue(0x87309, uint32_t(0x01020304)).IsSuccess());
    // 0xFFFF is accepted for writing and reading here, unlike 0x10000 and 0x871FF in the cases
    // below.
    ASSERT_TRUE(SilabsConfig::WriteConfigValue(0xFFFF, uint64_t(0x0102030405060708)).IsSuccess());
    EXPECT_EQ(stored_length(0x87306), 1u);
    EXPECT_EQ(stored_length(0x87218), 2u);
    EXPECT_EQ(stored_length(0x87309), 4u);
    uint8_t raw[8] = {};
    ASSERT_TRUE(nvm_read(store(), 0xFFFF, raw, 8));
    // Little-endian: 0x0102030405060708 puts 0x08 in the first byte and 0x01 in the last.
    EXPECT_EQ(raw[0], 0x08);
    EXPECT_EQ(raw[7], 0x01);
    bool flag = false;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    EXPECT_TRUE(SilabsConfig::ReadConfigValue(0x87306, flag).IsSuccess());
    EXPECT_TRUE(flag);
    EXPECT_TRUE(SilabsConfig::ReadConfigValue(0x87218, u16).IsSuccess());
    EXPECT_EQ(u16, 0x0102);
    EXPECT_TRUE(SilabsConfig::ReadConfigValue(0xFFFF, u64).IsSuccess());
    EXPECT_EQ(u64, 0x0102030405060708u);

    struct Case {
      const char* what;
      CHIP_ERROR got, expected;
    };
    // The calls run while the array is built, in the listed order, so the write at 0x876FF happens
    // before the later cases. u32 is still 0 here, because the first case fails. The cases mark
    // the block's edges: 0x871FF is refused, 0x876FF is accepted and 0x87700 reads as missing.
    const Case cases[] = {
        {"a u16 read as u32", SilabsConfig::ReadConfigValue(0x87218, u32), CHIP_ERROR_INVALID_ARGUMENT},
        {"missing", SilabsConfig::ReadConfigValue(0x87322, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND},
        {"read past the block", SilabsConfig::ReadConfigValue(0x87700, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND},
        {"read of a firmware key", SilabsConfig::ReadConfigValue(0x10000, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND},
        {"write of a firmware key", SilabsConfig::WriteConfigValue(0x10001, u32), CHIP_ERROR_INVALID_ARGUMENT},
        {"write before the block", SilabsConfig::WriteConfigValue(0x871FF, u32), CHIP_ERROR_INVALID_ARGUMENT},
        {"write at the block's end", SilabsConfig::WriteConfigValue(0x876FF, u32), CHIP_NO_ERROR},
        {"string to a firmware key", SilabsConfig::WriteConfigValueStr(0x10001, "x"), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND},
        {"blob of nothing from null", SilabsConfig::WriteConfigValueBin(0x87204, nullptr, 3), CHIP_ERROR_INVALID_ARGUMENT},
        {"clear of a missing value", SilabsConfig::ClearConfigValue(0x87320), CHIP_NO_ERROR},
        {"counter never written", SilabsConfig::ReadConfigValueCounter(7, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND},
    };
    // On a mismatch, the message names the case and prints the returned code in hex.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what << ": " << std::hex << c.got.AsInteger();
    // Both refused writes to 0x10001 (the u32 and the string) must have left nothing; the next
    // line checks that the null blob wrote nothing.
    EXPECT_FALSE(nvm_exists(store(), 0x10001, nullptr)) << "nothing written outside the block";
    EXPECT_FALSE(nvm_exists(store(), 0x87204, nullptr));
  });
}

TEST_F(MatterStorage, StringsBlobsAndCountersReadBackAsStored) {
  run_in_thread([] {
    matter_test::start_settings_store();
    ASSERT_TRUE(SilabsConfig::Init().IsSuccess());
    const uint32_t kSerial = SilabsConfig::kConfigKey_SerialNum, kCountry = SilabsConfig::kConfigKey_CountryCode;
    // Stored without its terminator: ten characters take ten bytes.
    ASSERT_TRUE(SilabsConfig::WriteConfigValueStr(kSerial, "VB00000001").IsSuccess());
    EXPECT_EQ(stored_length(kSerial), 10u) << "no terminator stored";
    // Eleven bytes: ten characters plus the terminator the read appends.
    char text[11] = {};
    // A value the read cannot produce, so the check below shows that the read sets len.
    size_t len = 99;
    EXPECT_TRUE(SilabsConfig::ReadConfigValueStr(kSerial, text, sizeof text, len).IsSuccess());
    EXPECT_EQ(std::string(text), "VB00000001");
    EXPECT_EQ(len, 10u);
    // Ten bytes hold the text but not its terminator, so the read fails and reports a length of 0
    // rather than a partial one.
    EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kSerial, text, 10, len), CHIP_ERROR_BUFFER_TOO_SMALL)
        << "no room for the terminator";
    EXPECT_EQ(len, 0u);
    // With a null buffer, the read succeeds and gives the length needed, without the terminator.
    EXPECT_TRUE(SilabsConfig::ReadConfigValueStr(kSerial, nullptr, 0, len).IsSuccess());
    EXPECT_EQ(len, 10u) << "without a buffer: the size needed";
    // Only the given two characters are stored, so the earlier value is replaced by "VB".
    ASSERT_TRUE(SilabsConfig::WriteConfigValueStr(kSerial, "VB12", 2).IsSuccess());
    EXPECT_TRUE(SilabsConfig::ReadConfigValueStr(kSerial, text, sizeof text, len).IsSuccess());
    EXPECT_EQ(std::string(text), "VB") << "the given length, not the text's";

    // The empty string is one stored NUL and reads back empty.
    ASSERT_TRUE(SilabsConfig::WriteConfigValueStr(kCountry, "").IsSuccess());
    // One byte (the stored NUL), which keeps an empty string apart from a value that was never
    // written.
    EXPECT_EQ(stored_length(kCountry), 1u);
    // Makes the following read prove that it writes the terminator itself.
    text[0] = 'x';
    EXPECT_TRUE(SilabsConfig::ReadConfigValueStr(kCountry, text, sizeof text, len).IsSuccess());
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_TRUE(SilabsConfig::ReadConfigValueStr(kCountry, nullptr, 0, len).IsSuccess());
    EXPECT_EQ(len, 0u);
    // A null string succeeds without storing anything, so the key stays missing.
    EXPECT_TRUE(SilabsConfig::WriteConfigValueStr(0x87205, nullptr).IsSuccess());
    EXPECT_FALSE(SilabsConfig::ConfigValueExists(0x87205)) << "a null string writes nothing";
    EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x87205, text, sizeof text, len), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);

    // Blobs from an offset; a short buffer is filled and reported.
    const uint8_t blob[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(SilabsConfig::WriteConfigValueBin(0x87206, blob, sizeof blob).IsSuccess());
    uint8_t out[20] = {};
    // From offset 3, seven bytes remain. A 4-byte buffer gets blob[3..6], len is 4, and the result
    // is BUFFER_TOO_SMALL.
    EXPECT_EQ(SilabsConfig::ReadConfigValueBin(0x87206, out, 4, len, 3), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(0, std::memcmp(out, blob + 3, 4));
    // With room for everything, 10 - 3 = 7 bytes are read.
    EXPECT_TRUE(SilabsConfig::ReadConfigValueBin(0x87206, out, sizeof out, len, 3).IsSuccess());
    EXPECT_EQ(len, 7u);
    EXPECT_TRUE(SilabsConfig::ReadConfigValueBin(0x87206, out, sizeof out, len, 12).IsSuccess());
    EXPECT_EQ(len, 0u) << "an offset past the end reads nothing";
    // Unlike a string read, a blob read with a null buffer reports 0, not the stored size.
    EXPECT_TRUE(SilabsConfig::ReadConfigValueBin(0x87206, nullptr, 0, len).IsSuccess());
    EXPECT_EQ(len, 0u);

    // Counters are the store's counter objects at 0x87400 + index.
    ASSERT_TRUE(SilabsConfig::WriteConfigValueCounter(0x34, 77).IsSuccess());
    uint32_t counter = 0;
    ASSERT_TRUE(nvm_read_counter(store(), 0x87434, &counter));
    EXPECT_EQ(counter, 77u);
    EXPECT_TRUE(SilabsConfig::ReadConfigValueCounter(0x34, counter).IsSuccess());
    EXPECT_EQ(counter, 77u);
  });
}

TEST_F(MatterStorage, KeysRoundTripAndReportMissingShortAndEmptyValues) {
  run_in_thread([this] {
    // Brings up the settings store and then the Matter thread, which starts the stack.
    matter_test::start_matter(this);
    // Gives the Matter thread time to finish starting the stack before the test takes its lock.
    quor_delay_ms(10);
    ASSERT_EQ(put("f/1/n", "operational cert"), CHIP_NO_ERROR);
    // Replacing a key's value keeps its one slot.
    ASSERT_EQ(put("f/1/n", "replaced"), CHIP_NO_ERROR);
    EXPECT_EQ(get("f/1/n"), "replaced");
    const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString("f/1/n");
    // In a fresh store, slot 0 is the first free slot.
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], hash) << "the first free slot";
    // Slot i's entry object is at 0x87501 + i. It holds the key's bytes and then the value's, with
    // no separator: 5 + 8 = 13 bytes.
    EXPECT_EQ(stored_length(0x87501), std::strlen("f/1/n") + std::strlen("replaced")) << "key bytes, then value";

    char shortBuffer[3] = {};
    size_t read = 0;
    CHIP_ERROR err;
    // A 3-byte buffer gets the first three bytes of "replaced" and BUFFER_TOO_SMALL, with read at
    // 3.
    locked([&] { err = KeyValueStoreMgrImpl()._Get("f/1/n", shortBuffer, sizeof shortBuffer, &read); });
    EXPECT_EQ(err, CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(shortBuffer, 3), "rep");
    // Offset 5 into "replaced" leaves exactly three bytes, "ced", which fit, so the result is
    // success.
    locked([&] { err = KeyValueStoreMgrImpl()._Get("f/1/n", shortBuffer, sizeof shortBuffer, &read, 5); });
    EXPECT_EQ(err, CHIP_NO_ERROR);
    EXPECT_EQ(std::string(shortBuffer, read), "ced") << "from the value's offset";

    // A zero-length value is stored and found, unlike a missing key.
    ASSERT_EQ(put("empty", ""), CHIP_NO_ERROR);
    EXPECT_EQ(get("empty", &err), "");
    EXPECT_EQ(err, CHIP_NO_ERROR) << "an empty value is a value";

    locked([&] { err = KeyValueStoreMgrImpl()._Delete("f/1/n"); });
    EXPECT_EQ(err, CHIP_NO_ERROR);
    get("f/1/n", &err);
    EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    // A freed slot holds hash 0.
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], 0) << "the slot is free again";
    // Deleting the same key a second time reports it missing.
    locked([&] { err = KeyValueStoreMgrImpl()._Delete("f/1/n"); });
    EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    // A null key is refused before any lookup, both when writing and when reading.
    locked([&] { err = KeyValueStoreMgrImpl()._Put(nullptr, "x", 1); });
    EXPECT_EQ(err, CHIP_ERROR_INVALID_ARGUMENT);
    locked([&] { err = KeyValueStoreMgrImpl()._Get(nullptr, shortBuffer, 1, &read); });
    EXPECT_EQ(err, CHIP_ERROR_INVALID_ARGUMENT);
  });
}

TEST_F(MatterStorage, TheStorageDelegateReportsLengthsAsTheStackExpects) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(10);
    // The delegate the stack uses for its own storage, called here under the stack lock as the
    // stack calls it.
    KvsPersistentStorageDelegate storage;
    locked([&] {
      ASSERT_EQ(storage.SyncSetKeyValue("acl/1", "abcdef", 6), CHIP_NO_ERROR);
      ASSERT_EQ(storage.SyncSetKeyValue("none", "", 0), CHIP_NO_ERROR);
      uint16_t size = 0;
      // A size query: with a null buffer and size 0, a non-empty value gives BUFFER_TOO_SMALL and
      // sets size to the stored length, 6.
      EXPECT_EQ(storage.SyncGetKeyValue("acl/1", nullptr, size), CHIP_ERROR_BUFFER_TOO_SMALL);
      EXPECT_EQ(size, 6) << "a size query reports the length";
      size = 0;
      // An empty value fits a size of 0, so the same query succeeds.
      EXPECT_EQ(storage.SyncGetKeyValue("none", nullptr, size), CHIP_NO_ERROR);
      EXPECT_EQ(size, 0);
      EXPECT_TRUE(storage.SyncDoesKeyExist("acl/1"));
      EXPECT_TRUE(storage.SyncDoesKeyExist("none"));
      EXPECT_FALSE(storage.SyncDoesKeyExist("acl/2"));
      char buffer[4] = {};
      size = sizeof buffer;
      // Four of the six bytes are copied, the result is BUFFER_TOO_SMALL, and size reports the
      // bytes copied, not the full length.
      EXPECT_EQ(storage.SyncGetKeyValue("acl/1", buffer, size), CHIP_ERROR_BUFFER_TOO_SMALL);
      EXPECT_EQ(size, 4);
      EXPECT_EQ(std::string(buffer, 4), "abcd");
      EXPECT_EQ(storage.SyncDeleteKeyValue("acl/1"), CHIP_NO_ERROR);
      EXPECT_EQ(storage.SyncDeleteKeyValue("acl/1"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    });
  });
}

TEST_F(MatterStorage, KeysWithTheSameHashTakeTwoSlotsAndStayApart) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(10);
    // A small search: among a few thousand keys two share a 16-bit hash.
    // The table of owners is static (256 KB would not fit the board's heap,
    // which the test thread's allocations come from in the 32-bit build).
    static std::array<int, 65536> owner;
    // owner[h] holds the last key index seen with hash h, or -1 for none.
    owner.fill(-1);
    std::string first, second;
    // The search stops at the first index whose hash is already owned; it is capped at 20000 keys,
    // and the test fails below if no pair turns up.
    for (int i = 0; first.empty() && i < 20000; i++) {
      const std::string key = "k" + std::to_string(i);
      const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString(key.c_str());
      if (owner[hash] >= 0) {
        first = "k" + std::to_string(owner[hash]);
        second = key;
      }
      // Also runs on the colliding step, but the loop then ends, so nothing reads the overwritten
      // owner.
      owner[hash] = i;
    }
    ASSERT_FALSE(first.empty()) << "no colliding pair found";
    const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString(first.c_str());
    ASSERT_EQ(KeyValueStoreManagerImpl::hashKvsKeyString(second.c_str()), hash);
    ASSERT_EQ(put(first.c_str(), "one"), CHIP_NO_ERROR);
    ASSERT_EQ(put(second.c_str(), "two"), CHIP_NO_ERROR);
    // The two keys share one hash yet take slots 0 and 1, and each still reads back its own value.
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], hash);
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[1], hash);
    EXPECT_EQ(get(first.c_str()), "one");
    EXPECT_EQ(get(second.c_str()), "two");
    CHIP_ERROR err;
    locked([&] { err = KeyValueStoreMgrImpl()._Delete(first.c_str()); });
    ASSERT_EQ(err, CHIP_NO_ERROR);
    get(first.c_str(), &err);
    EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_EQ(get(second.c_str()), "two") << "the other key of the hash is untouched";
    // After the delete, slot 0 is free again, so the re-added key goes there rather than after
    // slot 1.
    ASSERT_EQ(put(first.c_str(), "again"), CHIP_NO_ERROR);
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], hash) << "back in the first free slot";
    EXPECT_EQ(get(first.c_str()), "again");
  });
}

TEST_F(MatterStorage, ABurstOfChangesIsSavedOnceTwoSecondsAfterTheLast) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(10);
    // A change starts the delayed map save; the timings below show that each change restarts the
    // delay.
    ASSERT_EQ(put("a", "1"), CHIP_NO_ERROR);
    quor_delay_ms(1500);
    ASSERT_EQ(put("b", "2"), CHIP_NO_ERROR);
    // Had the save been timed from the first change, it would have run 2000 ms after that change,
    // 500 ms after the second one, and the map would already be stored.
    quor_delay_ms(1999);  // 3.5 s after the first change, 2 s less a tick after the last
    EXPECT_TRUE(stored_map().empty()) << "saved before the burst ended";
    // Now 2001 ms after the last change, so the single save has run.
    quor_delay_ms(2);
    const std::vector<uint16_t> map = stored_map();
    // The map is stored as 255 two-byte slots, free slots included: 510 bytes.
    ASSERT_EQ(map.size(), 255u);
    EXPECT_EQ(map[0], KeyValueStoreManagerImpl::hashKvsKeyString("a"));
    EXPECT_EQ(map[1], KeyValueStoreManagerImpl::hashKvsKeyString("b"));
  });
}

TEST_F(MatterStorage, ARestartBeforeTheMapIsSavedIsRepairedByTheCleanUp) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(10);
    ASSERT_EQ(put("a", "1"), CHIP_NO_ERROR);
    ASSERT_EQ(put("b", "2"), CHIP_NO_ERROR);
    // Long enough for the 2-second save, so the flash holds a map naming both "a" and "b".
    quor_delay_ms(2100);
    CHIP_ERROR err;
    // The delete clears slot 0 in memory, but the flash keeps the old map until the next save.
    locked([&] { err = KeyValueStoreMgrImpl()._Delete("a"); });
    ASSERT_EQ(err, CHIP_NO_ERROR);
    quor_delay_ms(500);
    // Comes 500 ms after the delete, so the save is still pending when it is cancelled.
    restart_store();
    // The stored map still names the deleted entry until the clean-up runs.
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], KeyValueStoreManagerImpl::hashKvsKeyString("a"));
    // The clean-up runs after Init's return; 10 ms is enough for it.
    quor_delay_ms(10);
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], 0) << "the clean-up dropped the entry without object";
    // Only 10 ms after the restart, so the repaired map was saved at once rather than after the
    // 2-second delay.
    EXPECT_EQ(stored_map()[0], 0) << "and saved the map at once";
    EXPECT_EQ(stored_map()[1], KeyValueStoreManagerImpl::hashKvsKeyString("b"));
    EXPECT_EQ(get("b"), "2");
  });
}

// Puts keys s<first>.. on the Matter thread until `count` are stored or one
// fails; the number stored.
int put_numbered_keys(int first, int count) {
  // Static because the lambda handed to on_matter_thread captures nothing and reads these instead.
  static int stored;
  static int from, wanted;
  stored = 0;
  from = first;
  wanted = count;
  on_matter_thread([] {
    // A failing put breaks out before the increment, so stored is the number of keys actually
    // written: s<first> up to s<first + stored - 1>, each holding "v".
    for (; stored < wanted; stored++) {
      const std::string key = "s" + std::to_string(from + stored);
      if (!KeyValueStoreMgrImpl()._Put(key.c_str(), "v", 1).IsSuccess()) break;
    }
  });
  return stored;
}

TEST_F(MatterStorage, TooLargeEntriesAndAFullStoreLeaveTheMapUnchanged) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(10);
    // The largest object the store takes: key and value, 4,092 bytes.
    const std::string big(KeyValueStoreManagerImpl::kMaxObjectSize - 3, 'v');
    // One byte over the limit: refused with CHIP_ERROR_INTERNAL, leaving no slot taken and no
    // value behind.
    EXPECT_EQ(put("big", big + "v"), CHIP_ERROR_INTERNAL);
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], 0) << "the map is unchanged";
    CHIP_ERROR err;
    get("big", &err);
    EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    ASSERT_EQ(put("big", big), CHIP_NO_ERROR);
    // The entry object takes exactly the maximum, key bytes included.
    EXPECT_EQ(stored_length(0x87501), KeyValueStoreManagerImpl::kMaxObjectSize);
    // Deleted so that slot 0 is free and the numbered keys fill the slots from 0.
    locked([&] { err = KeyValueStoreMgrImpl()._Delete("big"); });
    ASSERT_EQ(err, CHIP_NO_ERROR);

    // The device's store keeps at most 200 objects (its object cache): with
    // the stack's own configuration values beside them, fewer than 200
    // entries fit, and the next one fails in the store, not in the map.
    const int stored = put_numbered_keys(0, 255);
    EXPECT_LT(stored, 200);
    EXPECT_GT(stored, 190);
    EXPECT_EQ(put("refused", "v"), CHIP_ERROR_INTERNAL);
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[stored], 0) << "the refused entry took no slot";
    // Replacing an existing key's value succeeds even with the store full.
    EXPECT_EQ(put("s7", "replaced"), CHIP_NO_ERROR) << "a stored key still takes new values";
    EXPECT_EQ(get("s7"), "replaced");
  });
}

TEST_F(MatterStorage, AFullMapRefusesNewKeys) {
  run_in_thread([this] {
    matter_test::start_settings_store();
    // A store with room for more objects than the map has slots, so that
    // the map is what runs out.
    ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    nvm3_Init_t roomy = *nvm3_defaultInit;
    roomy.cacheEntryCount = 300;
    ASSERT_EQ(nvm3_open(nvm3_defaultHandle, &roomy), ECODE_NVM3_OK);
    // Started only after the reopen, so the stack works on the larger store.
    matter_test::start_matter_thread(this);
    quor_delay_ms(10);
    ASSERT_EQ(put_numbered_keys(0, 255), 255);
    // A full map gives a different error from a full store: PERSISTED_STORAGE_FAILED instead of
    // INTERNAL.
    EXPECT_EQ(put("one too many", "v"), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
    CHIP_ERROR err;
    get("one too many", &err);
    EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_EQ(put("s254", "replaced"), CHIP_NO_ERROR) << "a stored key still takes new values";
    EXPECT_EQ(get("s254"), "replaced");
    // Deleting s3 frees slot 3, the only free slot, which the next new key takes.
    locked([&] { err = KeyValueStoreMgrImpl()._Delete("s3"); });
    ASSERT_EQ(err, CHIP_NO_ERROR);
    EXPECT_EQ(put("one too many", "v"), CHIP_NO_ERROR) << "in the slot just freed";
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[3], KeyValueStoreManagerImpl::hashKvsKeyString("one too many"));
  });
}

// The data of a device from before the key map's hashes and the newer
// configuration locations.
void write_old_layout() {
  // 120 slots of 33 bytes each, holding NUL-padded key strings. Slot i's entry object is again at
  // 0x87501 + i, and it holds only the value.
  std::vector<char> oldMap(120 * 33, '\0');
  std::strcpy(&oldMap[0 * 33], "f/1/n");
  std::strcpy(&oldMap[2 * 33], "g/x");
  std::strcpy(&oldMap[5 * 33], "gone");  // its entry object is missing
  ASSERT_TRUE(nvm_write(store(), 0x87500, oldMap.data(), oldMap.size()));
  ASSERT_TRUE(nvm_write(store(), 0x87501, "abc", 3));
  // Slot 2's value, for "g/x". Slot 5 ("gone") has no object at 0x87506.
  ASSERT_TRUE(nvm_write(store(), 0x87503, "0123456789", 10));
  // Eight u32 values, 100 to 107, at 0x87321..0x87328. The test expects them at 0x87220..0x87227
  // after conversion.
  for (uint32_t i = 0; i < 8; i++) put_u32(0x87321 + i, 100 + i);
  put_u32(0x87400, 7);    // boot count
  put_u32(0x87401, 55);   // operational hours
  // Bytes {02, 01}, read back below as the u16 0x0102.
  const uint8_t hw[2] = {0x02, 0x01};
  ASSERT_TRUE(nvm_write(store(), 0x87308, hw, 2));
}

TEST_F(MatterStorage, TheOldLayoutIsConvertedOnceAndNotAgain) {
  run_in_thread([this] {
    matter_test::start_settings_store();
    // Written after the store starts but before the Matter thread, so the stack's start meets the
    // old layout.
    write_old_layout();
    matter_test::start_matter_thread(this);
    quor_delay_ms(10);
    EXPECT_EQ(get("f/1/n"), "abc");
    EXPECT_EQ(get("g/x"), "0123456789");
    CHIP_ERROR err;
    get("gone", &err);
    EXPECT_EQ(err, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    std::vector<uint16_t> map = stored_map();
    // 255 two-byte slots in place of the old 120 × 33 bytes. The slots keep their positions: 0 and
    // 2 hold the hashes and 5 is freed.
    ASSERT_EQ(map.size(), 255u) << "the new map replaced the old";
    EXPECT_EQ(map[0], KeyValueStoreManagerImpl::hashKvsKeyString("f/1/n"));
    EXPECT_EQ(map[2], KeyValueStoreManagerImpl::hashKvsKeyString("g/x"));
    EXPECT_EQ(map[5], 0);
    uint32_t value = 0;
    EXPECT_TRUE(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationGroup, value).IsSuccess());
    EXPECT_EQ(value, 4u);
    for (uint32_t i = 0; i < 8; i++) {
      EXPECT_TRUE(SilabsConfig::ReadConfigValue(0x87220 + i, value).IsSuccess());
      EXPECT_EQ(value, 100 + i) << "credential location " << i;
    }
    EXPECT_TRUE(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, value).IsSuccess());
    // The stored 7 plus the start that just ran gives 8.
    EXPECT_EQ(value, 8u) << "the old boot count, moved after the credential locations, plus this start";
    EXPECT_TRUE(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours, value).IsSuccess());
    EXPECT_EQ(value, 55u);
    uint16_t hw = 0;
    EXPECT_TRUE(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_HardwareVersion, hw).IsSuccess());
    EXPECT_EQ(hw, 0x0102);
    // Each old location checked here is gone after the move.
    for (uint32_t old : {0x87323u, 0x87328u, 0x87400u, 0x87401u, 0x87308u}) {
      EXPECT_FALSE(nvm_exists(store(), old, nullptr)) << std::hex << old;
    }

    // The next start leaves the converted entries as they are.
    quor_delay_ms(2100);
    restart_store();
    quor_delay_ms(10);
    EXPECT_EQ(get("f/1/n"), "abc");
    // The converted entry holds "f/1/n" and "abc", 5 + 3 = 8 bytes. A second conversion would add
    // the key again and make it 13.
    EXPECT_EQ(stored_length(0x87501), 8u) << "key and value once, not the key again";
    EXPECT_EQ(stored_map(), map);
  });
}

TEST_F(MatterStorage, AnUnreadableOldMapErasesTheStore) {
  run_in_thread([this] {
    matter_test::start_settings_store();
    // One byte longer than 120 slots of 33 bytes, a size the conversion refuses.
    std::vector<char> tooLong(120 * 33 + 1, 'x');
    ASSERT_TRUE(nvm_write(store(), 0x87500, tooLong.data(), tooLong.size()));
    ASSERT_TRUE(nvm_write(store(), 0x87501, "abc", 3));
    matter_test::start_matter_thread(this);
    quor_delay_ms(10);
    EXPECT_NE(log_text().find("Migration failed ! Kvs Key map could not be recovered 19"), std::string::npos)
        << log_text();
    // The failed conversion erased both the map and the entry that went with it.
    EXPECT_FALSE(nvm_exists(store(), 0x87500, nullptr));
    EXPECT_FALSE(nvm_exists(store(), 0x87501, nullptr));
    EXPECT_EQ(put("new", "1"), CHIP_NO_ERROR) << "the store works again";
  });
}

TEST_F(MatterStorage, TheConfigurationManagerAnswersItsTable) {
  run_in_thread([this] {
    // Must be set before the stack starts, so that any random bytes drawn during the start come
    // from counting_drbg.
    Crypto::SetDrbgSource(counting_drbg);
    matter_test::start_matter(this);
    quor_delay_ms(10);
    ConfigurationManager& config = ConfigurationMgr();
    locked([&] {
      char id[33] = {};
      ASSERT_TRUE(config.GetUniqueId(id, sizeof id).IsSuccess());
      // The 8 bytes A0..A7, each as two upper-case hex digits.
      EXPECT_EQ(std::string(id), "A0A1A2A3A4A5A6A7") << "8 random bytes in upper-case hex";
      uint32_t u32 = 0;
      EXPECT_TRUE(config.GetRebootCount(u32).IsSuccess());
      // The first start of a fresh store counts one boot.
      EXPECT_EQ(u32, 1u);
      // Another start: one more boot, the same unique id.
      ASSERT_TRUE(config.Init().IsSuccess());
      EXPECT_TRUE(config.GetUniqueId(id, sizeof id).IsSuccess());
      EXPECT_EQ(std::string(id), "A0A1A2A3A4A5A6A7");
      EXPECT_TRUE(config.GetRebootCount(u32).IsSuccess());
      EXPECT_EQ(u32, 2u);

      EXPECT_TRUE(config.GetTotalOperationalHours(u32).IsSuccess());
      EXPECT_EQ(u32, 0u) << "none stored yet";
      EXPECT_TRUE(config.GetSoftwareVersion(u32).IsSuccess());
      EXPECT_EQ(u32, 3u);
      char text[16] = {};
      EXPECT_TRUE(config.GetSoftwareVersionString(text, sizeof text).IsSuccess());
      EXPECT_EQ(std::string(text), "3");
      // "Test Kitchen" has 12 characters and needs 13 bytes with its terminator, so a 12-byte
      // buffer fails.
      EXPECT_TRUE(config.GetCommissionableDeviceName(text, 13).IsSuccess());
      EXPECT_EQ(std::string(text), "Test Kitchen");
      EXPECT_EQ(config.GetCommissionableDeviceName(text, 12), CHIP_ERROR_BUFFER_TOO_SMALL);
      // A zero-length buffer cannot hold even an empty instruction's terminator, while a one-byte
      // buffer gets just the terminator.
      EXPECT_EQ(config.GetInitialPairingInstruction(text, 0), CHIP_ERROR_BUFFER_TOO_SMALL);
      EXPECT_TRUE(config.GetSecondaryPairingInstruction(text, 1).IsSuccess());
      EXPECT_EQ(text[0], '\0');
      uint16_t hint = 0;
      EXPECT_TRUE(config.GetInitialPairingHint(hint).IsSuccess());
      EXPECT_EQ(hint, 33);
      EXPECT_TRUE(config.GetSecondaryPairingHint(hint).IsSuccess());
      EXPECT_EQ(hint, 36);
      EXPECT_TRUE(config.GetDeviceTypeId(u32).IsSuccess());
      EXPECT_EQ(u32, 0xFFFFu);
      EXPECT_TRUE(config.GetBootReason(u32).IsSuccess());
      EXPECT_EQ(u32, 0u);
      EXPECT_TRUE(config.IsFullyProvisioned());
      EXPECT_FALSE(config.IsCommissionableDeviceTypeEnabled());
      EXPECT_FALSE(config.IsCommissionableDeviceNameEnabled());
      EXPECT_TRUE(config.CanFactoryReset());
      uint8_t mac[8];
      EXPECT_EQ(config.GetPrimaryWiFiMACAddress(mac), CHIP_ERROR_NOT_IMPLEMENTED);
      EXPECT_EQ(config.GetPrimary802154MACAddress(mac), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
      EXPECT_EQ(config.StoreSoftwareVersion(4), CHIP_ERROR_NOT_IMPLEMENTED);
      EXPECT_EQ(config.StoreRebootCount(4), CHIP_ERROR_NOT_IMPLEMENTED);
      EXPECT_EQ(config.StoreBootReason(4), CHIP_ERROR_NOT_IMPLEMENTED);

      System::Clock::Seconds32 built;
      EXPECT_TRUE(config.GetFirmwareBuildChipEpochTime(built).IsSuccess());
      EXPECT_EQ(built.count(), 750270532u);
      // A stored build time replaces the one read before it.
      EXPECT_TRUE(config.SetFirmwareBuildChipEpochTime(System::Clock::Seconds32(800000000)).IsSuccess());
      EXPECT_TRUE(config.GetFirmwareBuildChipEpochTime(built).IsSuccess());
      EXPECT_EQ(built.count(), 800000000u);

      // Without a stored location: the capability (indoor), stored from now on.
      uint8_t location = 9;
      // With nothing stored, the read returns 0 and also stores it, as the next check shows.
      EXPECT_TRUE(config.GetRegulatoryLocation(location).IsSuccess());
      EXPECT_EQ(location, 0);
      EXPECT_TRUE(SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_RegulatoryLocation));
      EXPECT_TRUE(config.StoreRegulatoryLocation(2).IsSuccess());
      EXPECT_TRUE(config.GetRegulatoryLocation(location).IsSuccess());
      EXPECT_EQ(location, 2);
      EXPECT_TRUE(config.StoreCountryCode("CH", 2).IsSuccess());
      size_t len = 0;
      EXPECT_TRUE(config.GetCountryCode(text, sizeof text, len).IsSuccess());
      EXPECT_EQ(std::string(text, len), "CH");
      EXPECT_TRUE(config.SetFailSafeArmed(true).IsSuccess());
      bool armed = false;
      EXPECT_TRUE(config.GetFailSafeArmed(armed).IsSuccess());
      EXPECT_TRUE(armed);

      // The stack's counters: the low byte names the store's counter.
      EXPECT_EQ(config.ReadPersistedStorageValue(0x1234, u32), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
      EXPECT_TRUE(config.WritePersistedStorageValue(0x1234, 4242).IsSuccess());
      EXPECT_TRUE(config.ReadPersistedStorageValue(0x0034, u32).IsSuccess());
      EXPECT_EQ(u32, 4242u);
      uint32_t counter = 0;
      EXPECT_TRUE(nvm_read_counter(store(), 0x87434, &counter));
      EXPECT_EQ(counter, 4242u);
    });
    Crypto::SetDrbgSource(nullptr);
  });
}

TEST_F(MatterStorage, FactoryResetKeepsTheFactoryValuesOnly) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(10);
    locked([] {
      // The serial number is written at 0x87200, checked after the reset below.
      ASSERT_TRUE(ConfigurationMgr().StoreSerialNumber("VB00000042", 0).IsSuccess());
      // Writes just outside and inside each end of the reset range: 0x872FF and 0x87323 lie
      // outside it, 0x87300 and 0x87322 inside.
      ASSERT_TRUE(SilabsConfig::WriteConfigValue(0x872FF, uint32_t(1)).IsSuccess());
      ASSERT_TRUE(SilabsConfig::WriteConfigValue(0x87300, uint32_t(2)).IsSuccess());
      ASSERT_TRUE(SilabsConfig::WriteConfigValue(0x87322, uint32_t(3)).IsSuccess());
      ASSERT_TRUE(SilabsConfig::WriteConfigValue(0x87323, uint32_t(4)).IsSuccess());
    });
    ASSERT_EQ(put("f/1/n", "x"), CHIP_NO_ERROR);
    // Waits for the map save, so the reset must also erase a stored map.
    quor_delay_ms(2100);
    ASSERT_FALSE(stored_map().empty());
    ConfigurationMgr().InitiateFactoryReset();
    // The reset only queues its work, so right after the call the values are still there.
    EXPECT_TRUE(SilabsConfig::ConfigValueExists(0x87300)) << "the reset runs on the Matter thread";
    quor_delay_ms(10);
    EXPECT_NE(log_text().find("Performing factory reset"), std::string::npos);
    // The whole configuration range 0x87300..0x87322 is gone, and so are the map and every entry
    // slot in 0x87500..0x875FF.
    for (uint32_t key = 0x87300; key <= 0x87322; key++) EXPECT_FALSE(nvm_exists(store(), key, nullptr)) << std::hex << key;
    for (uint32_t key = 0x87500; key <= 0x875FF; key++) EXPECT_FALSE(nvm_exists(store(), key, nullptr)) << std::hex << key;
    // The in-memory map is emptied too, not only the flash.
    EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[0], 0);
    EXPECT_TRUE(nvm_exists(store(), 0x87200, nullptr)) << "the serial number stays";
    EXPECT_TRUE(nvm_exists(store(), 0x872FF, nullptr));
    EXPECT_TRUE(nvm_exists(store(), 0x87323, nullptr)) << "past the reset range";
  });
}

TEST_F(MatterStorage, EachHourOfOperationIsCounted) {
  run_in_thread([this] {
    // The limit is in milliseconds of virtual time, 10,800,000 ms, which covers the 7,200,010 ms
    // the test runs.
    rtos_sim::set_time_limit(3u * 3600u * 1000u);  // two hours and a bit
    matter_test::start_matter(this);
    quor_delay_ms(10);
    uint32_t hours = 99;
    // 10 + 3,599,980 = 3,599,990 ms since the start, just short of one hour, so the count is still
    // 0.
    quor_delay_ms(3600u * 1000u - 20);
    locked([&] { ASSERT_TRUE(ConfigurationMgr().GetTotalOperationalHours(hours).IsSuccess()); });
    EXPECT_EQ(hours, 0u) << "counted before the hour was full";
    // Now 3,600,010 ms: the first full hour has been counted.
    quor_delay_ms(20);
    locked([&] { ASSERT_TRUE(ConfigurationMgr().GetTotalOperationalHours(hours).IsSuccess()); });
    EXPECT_EQ(hours, 1u);
    // A further 3,600,000 ms gives 7,200,010 ms, two full hours.
    quor_delay_ms(3600u * 1000u);
    locked([&] { ASSERT_TRUE(ConfigurationMgr().GetTotalOperationalHours(hours).IsSuccess()); });
    EXPECT_EQ(hours, 2u);
  });
}

}  // namespace
