// The key storage on the NWP's common flash and the settings store: the
// slot layout byte for byte, lookups and iteration in both partitions,
// duplicates, the capacity limits, the read-only switch, damaged and torn
// slots, and a power cut at every flash operation of a write and of a wipe.
#include "quor_hal/crypto_storage.h"

#include <cstring>
#include <functional>

#include "applications/services/nvm/nvm.h"
#include "crypto_fixture.h"
#include "model/nor_flash.h"
#include "quor/core/record.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_slot.h"
#include "sl_si91x_driver.h"
#include "toolbox/crc32.h"

namespace hal_test {
namespace {

// Common-flash address of the user partition's offset 0. The main partition's offsets equal their
// addresses from 0, which is why the checks read flash_bytes(0, 0x4000) and
// flash_bytes(kUserFirst, 0x1000).
constexpr uint32_t kUserFirst = 0x4000;

class CryptoStorage : public CryptoTest {};

// One key as the tests see it. The type and id select a slot, and the data must come back byte for
// byte.
struct Stored {
  QuorHalCryptoKeyType type;
  uint32_t id;
  Bytes data;
};

QuorHalCryptoKey* key_of(const Stored& s) {
  QuorHalCryptoKey* key = nullptr;
  EXPECT_EQ(quor_hal_crypto_key_init_raw(&key, s.type, s.data.data(), s.data.size()), QuorHalCryptoStatusOk);
  return key;
}

// Builds a raw key record from s, stores it under s.id, and frees the record whatever the status.
// When slot is given, it receives where the key landed.
QuorHalCryptoStatus write(const Stored& s, QuorHalCryptoPartition partition = QuorHalCryptoPartitionMain,
                          QuorHalCryptoKeySlot* slot = nullptr) {
  QuorHalCryptoKey* key = key_of(s);
  QuorHalCryptoStatus status = quor_hal_crypto_storage_write_ex(key, partition, s.id, slot);
  quor_hal_crypto_key_free(key);
  return status;
}

// The lookup's status; on Ok the key must hold exactly `s`'s data.
QuorHalCryptoStatus read(const Stored& s, QuorHalCryptoPartition partition = QuorHalCryptoPartitionMain) {
  QuorHalCryptoKey* key = nullptr;
  QuorHalCryptoStatus status = quor_hal_crypto_storage_read(&key, partition, s.type, s.id);
  if (status == QuorHalCryptoStatusOk) {
    EXPECT_EQ(key->type, s.type);
    EXPECT_EQ(Bytes(key->data, key->data + key->length), s.data) << "key " << s.id << " read back wrong";
    quor_hal_crypto_key_free(key);
  }
  return status;
}

// Every key the iterator gives until it stops, and the status it stopped with.
std::vector<Stored> iterate(QuorHalCryptoPartition partition, QuorHalCryptoStatus* end,
                            std::vector<uint32_t>* offsets = nullptr) {
  std::vector<Stored> keys;
  QuorHalCryptoKeyIter iter = quor_hal_crypto_key_iter_init(partition);
  // The 1,000-step guard turns an iterator that never ends into a failure rather than a hang. When
  // offsets is given, it collects each slot's offset in order.
  for (int guard = 0; guard < 1000; guard++) {
    QuorHalCryptoKey* key = nullptr;
    QuorHalCryptoKeySlot slot{};
    QuorHalCryptoStatus status = quor_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
    if (status != QuorHalCryptoStatusOk) {
      *end = status;
      return keys;
    }
    keys.push_back({key->type, slot.header.id, Bytes(key->data, key->data + key->length)});
    if (offsets != nullptr) offsets->push_back(slot.address.offset);
    quor_hal_crypto_key_free(key);
  }
  ADD_FAILURE() << "the iterator never ended";
  return keys;
}

// Reads the simulated common flash directly, without any NWP command, so checks see exactly what
// was programmed.
Bytes flash_bytes(uint32_t address, size_t length) {
  const uint8_t* flash = nwp_sim::nwp().common_flash().data();
  return Bytes(flash + address, flash + address + length);
}

// Programs through the same driver command the storage uses. NOR programming can only turn 1s into
// 0s, so the damage test writes a byte with one bit cleared.
void program(uint32_t address, const Bytes& bytes) {
  ASSERT_EQ(sl_si91x_command_to_write_common_flash(address, bytes.data(), static_cast<uint32_t>(bytes.size()), 0),
            SL_STATUS_OK);
}

// A slot is a 28-byte header plus the data, so these take 44, 68, 716 and 60 bytes. Written in
// this order they sit at 0, 44, 112 and 828.
const Stored kAes{QuorHalCryptoKeyTypeAes128, 1, pattern(16, 0x10)};
const Stored kHmac{QuorHalCryptoKeyTypeHmacSha256, 1, pattern(40, 0x20)};
const Stored kCert{QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x11, pattern(688, 0x30)};
const Stored kPriv{QuorHalCryptoKeyTypeEcdsaPriv256, 0x10, pattern(32, 0x40)};

TEST_F(CryptoStorage, AFreshPartitionIsEmptyAndTheFirstSlotLandsAtItsStart) {
  run_in_thread([this] {
    start_radio_and_settings();
    QuorHalCryptoStatus end;
    EXPECT_EQ(read(kAes), QuorHalCryptoStatusNotFound);
    EXPECT_TRUE(iterate(QuorHalCryptoPartitionMain, &end).empty());
    EXPECT_EQ(end, QuorHalCryptoStatusNotFound);

    QuorHalCryptoKeySlot slot{};
    ASSERT_EQ(write(kHmac, QuorHalCryptoPartitionUser, &slot), QuorHalCryptoStatusOk);
    EXPECT_EQ(slot.address.partition, QuorHalCryptoPartitionUser);
    EXPECT_EQ(slot.address.offset, 0u);
    // The slot byte for byte: header, data, and the checksum over the header's
    // first 24 bytes and the data zero-padded to 996.
    Bytes raw = flash_bytes(kUserFirst, 28 + 40 + 1);
    // Bytes 6 and 7 hold the data size little-endian, 40 here. Header bytes 24 to 27 hold the
    // checksum that is checked below.
    Bytes header(raw.begin(), raw.begin() + 24);
    EXPECT_EQ(header, (Bytes{0x4C, 0x52, 0x4F, 0x56, 0xFF, 0xFF, 40, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF,
                             0xFF, 0xFF}));
    Bytes padded = kHmac.data;
    // Padding to 996 makes the checksum always span 24 + 996 = 1,020 bytes, whatever the key's
    // length.
    padded.resize(996, 0);
    // The header's CRC seeds the run over the padded data, giving one checksum over both.
    uint32_t crc = crc32_calc_buffer(crc32_calc_buffer(0, header.data(), 24), padded.data(), padded.size());
    uint32_t stored;
    std::memcpy(&stored, &raw[24], 4);
    EXPECT_EQ(stored, crc);
    EXPECT_EQ(slot.header.crc32, crc);
    EXPECT_EQ(Bytes(raw.begin() + 28, raw.begin() + 68), kHmac.data);
    EXPECT_EQ(raw[68], 0xFF) << "nothing written past the slot";
    EXPECT_EQ(read(kHmac, QuorHalCryptoPartitionUser), QuorHalCryptoStatusOk);
    EXPECT_EQ(read(kHmac), QuorHalCryptoStatusNotFound) << "the partitions are independent";
  });
}

TEST_F(CryptoStorage, KeysAreFoundByTypeAndIdAndADuplicateChangesNothing) {
  run_in_thread([this] {
    start_radio_and_settings();
    for (const Stored& s : {kAes, kHmac, kCert, kPriv}) ASSERT_EQ(write(s), QuorHalCryptoStatusOk) << s.id;
    Bytes before = flash_bytes(0, 0x5000);
    // This has kAes's type and id but other data. It is refused as a duplicate before any flash
    // changes, so the first 0x5000 bytes, both partitions, stay identical.
    EXPECT_EQ(write({QuorHalCryptoKeyTypeAes128, 1, pattern(16, 0x99)}), QuorHalCryptoStatusDuplicate);
    EXPECT_NE(log_text().find("Key with type 0 and id 0x00000001 already exists"), std::string::npos);
    EXPECT_EQ(flash_bytes(0, 0x5000), before);
    ASSERT_EQ(write(kAes, QuorHalCryptoPartitionUser), QuorHalCryptoStatusOk) << "the user partition is its own";

    for (const Stored& s : {kAes, kHmac, kCert, kPriv}) EXPECT_EQ(read(s), QuorHalCryptoStatusOk) << s.id;
    EXPECT_EQ(read({QuorHalCryptoKeyTypeAes128, 2, {}}), QuorHalCryptoStatusNotFound);
    QuorHalCryptoKeySlot slot{};
    QuorHalCryptoKey* key = nullptr;
    ASSERT_EQ(quor_hal_crypto_storage_read_ex(&key, &slot, QuorHalCryptoPartitionMain, kCert.type, kCert.id),
              QuorHalCryptoStatusOk);
    EXPECT_EQ(slot.address.offset, 28u + 16 + 28 + 40);
    EXPECT_EQ(slot.header.size, 688u);
    quor_hal_crypto_key_free(key);

    QuorHalCryptoStatus end;
    std::vector<uint32_t> offsets;
    std::vector<Stored> keys = iterate(QuorHalCryptoPartitionMain, &end, &offsets);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(end, QuorHalCryptoStatusNotFound);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 44, 112, 828}));
    EXPECT_EQ(keys[2].data, kCert.data);
  });
}

TEST_F(CryptoStorage, PartitionsHoldWhatFitsBeforeTheirLastByte) {
  run_in_thread([this] {
    start_radio_and_settings();
    struct Case {
      QuorHalCryptoPartition partition;
      uint32_t fits;
    } cases[] = {{QuorHalCryptoPartitionMain, 15}, {QuorHalCryptoPartitionUser, 3}};
    for (const Case& c : cases) {
      for (uint32_t id = 0; id < c.fits; id++) {
        // Seeding the pattern with the id gives each key its own data, so a read that returned
        // another slot's bytes would fail.
        ASSERT_EQ(write({QuorHalCryptoKeyTypeMatterAttestation, id, pattern(996, uint8_t(id))}, c.partition),
                  QuorHalCryptoStatusOk)
            << id;
      }
      EXPECT_EQ(write({QuorHalCryptoKeyTypeMatterAttestation, 99, pattern(996, 1)}, c.partition),
                QuorHalCryptoStatusStorageFull);
      for (uint32_t id = 0; id < c.fits; id++) {
        EXPECT_EQ(read({QuorHalCryptoKeyTypeMatterAttestation, id, pattern(996, uint8_t(id))}, c.partition),
                  QuorHalCryptoStatusOk);
      }
    }
    EXPECT_NE(log_text().find("[E][QuorHalCryptoStorage] Key exceeds storage limits"), std::string::npos);
    EXPECT_NE(log_text().find("No free space for key storage"), std::string::npos);
    // After 0x4C00 a slot of 1,024 bytes would take the last byte; one of
    // 1,023 (995 data bytes) ends just before it.
    EXPECT_EQ(write({QuorHalCryptoKeyTypeMatterSetup, 1, pattern(995, 1)}, QuorHalCryptoPartitionUser),
              QuorHalCryptoStatusOk);
    // The next slot would start at 0x4FFF, and even one data byte needs a 29-byte slot.
    EXPECT_EQ(write({QuorHalCryptoKeyTypeMatterSetup, 2, pattern(1, 1)}, QuorHalCryptoPartitionUser),
              QuorHalCryptoStatusStorageFull);
    EXPECT_EQ(flash_bytes(0x4FFF, 1), Bytes{0xFF}) << "the partition's last byte is never used";
  });
}

TEST_F(CryptoStorage, ADamagedSlotIsNeverReadAndHidesNothingBehindIt) {
  run_in_thread([this] {
    start_radio_and_settings();
    for (const Stored& s : {kAes, kHmac, kCert}) ASSERT_EQ(write(s), QuorHalCryptoStatusOk);
    // One data bit of the HMAC key cleared (a slot at 44, data from 72).
    Bytes byte = flash_bytes(72 + 5, 1);
    // Byte 5 of pattern(40, 0x20) is 0x20 + 5·29 = 0xB1, which is odd, so clearing the low bit
    // really changes the data; the ASSERT_NE confirms it.
    program(72 + 5, {static_cast<uint8_t>(byte[0] & 0xFE)});
    ASSERT_NE(flash_bytes(72 + 5, 1), byte);

    EXPECT_EQ(read(kHmac), QuorHalCryptoStatusErrorCrc);
    EXPECT_NE(log_text().find("Error: Key CRC32 mismatch for read key"), std::string::npos);
    // Lookups still reach the certificate at 112, past the damaged slot.
    EXPECT_EQ(read(kCert), QuorHalCryptoStatusOk) << "a key after the damaged slot";
    EXPECT_EQ(read(kAes), QuorHalCryptoStatusOk);
    EXPECT_EQ(read({QuorHalCryptoKeyTypeAes256, 7, {}}), QuorHalCryptoStatusErrorCrc)
        << "not found behind damage: it may have been the damaged key";
    // The iterator stops at the damage and stays there.
    QuorHalCryptoKeyIter iter = quor_hal_crypto_key_iter_init(QuorHalCryptoPartitionMain);
    QuorHalCryptoKey* key = nullptr;
    QuorHalCryptoKeySlot slot{};
    // The first step returns kAes at 0. Each later step reports the CRC error without advancing,
    // with iter.address held at the damaged slot's 44.
    ASSERT_EQ(quor_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot), QuorHalCryptoStatusOk);
    quor_hal_crypto_key_free(key);
    for (int i = 0; i < 2; i++) {
      key = nullptr;
      EXPECT_EQ(quor_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot), QuorHalCryptoStatusErrorCrc);
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(iter.address.offset, 44u);
    }
    // The damaged copy does not block writing the key again, after the chain.
    ASSERT_EQ(write(kHmac), QuorHalCryptoStatusOk);
    EXPECT_EQ(read(kHmac), QuorHalCryptoStatusOk);
  });
}

TEST_F(CryptoStorage, AHeaderThatIsNeitherSlotNorErasedStopsReadersAndWriters) {
  run_in_thread([this] {
    start_radio_and_settings();
    ASSERT_EQ(write(kAes), QuorHalCryptoStatusOk);
    struct Case {
      const char* what;
      Bytes bytes;  // programmed at the next slot's place, 44
    } cases[] = {
        {"a foreign magic", {0x12, 0x34, 0x56, 0x78}},
        {"the magic with a size above 996", {0x4C, 0x52, 0x4F, 0x56, 0xFF, 0xFF, 0xE5, 0x03}},
    };
    for (const Case& c : cases) {
      // Each case starts from a wiped partition with kAes at 0, so the foreign bytes sit exactly
      // where the next slot would begin.
      ASSERT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusOk);
      ASSERT_EQ(write(kAes), QuorHalCryptoStatusOk);
      // These four or eight bytes go over erased flash, leaving the rest of that header 0xFF.
      program(44, c.bytes);
      Bytes before = flash_bytes(0, 0x4000);
      EXPECT_EQ(write(kHmac), QuorHalCryptoStatusFail) << c.what;
      EXPECT_EQ(flash_bytes(0, 0x4000), before) << c.what << ": nothing written over or past it";
      // 0x0002c is offset 44, where the foreign header sits.
      EXPECT_NE(log_text().find("Key storage damaged at 0x0002c"), std::string::npos) << log_text();
      QuorHalCryptoStatus end;
      // Readers stop there as they would at the end of the chain: one key, then NotFound.
      EXPECT_EQ(iterate(QuorHalCryptoPartitionMain, &end).size(), 1u) << c.what;
      EXPECT_EQ(end, QuorHalCryptoStatusNotFound);
      EXPECT_EQ(read(kAes), QuorHalCryptoStatusOk);
    }
  });
}

TEST_F(CryptoStorage, AnEmptyKeyIsRefusedBeforeAnythingIsWritten) {
  run_in_thread([this] {
    start_radio_and_settings();
    // A zero-length record can be built, since MatterSetup accepts length 0, so the refusal comes
    // from the storage write. The first header's 28 bytes stay erased.
    EXPECT_EQ(write({QuorHalCryptoKeyTypeMatterSetup, 1, {}}), QuorHalCryptoStatusInvalidParameter);
    EXPECT_EQ(flash_bytes(0, 28), Bytes(28, 0xFF));
    ASSERT_EQ(write(kAes), QuorHalCryptoStatusOk);
    EXPECT_EQ(read(kAes), QuorHalCryptoStatusOk);
  });
}

TEST_F(CryptoStorage, ReadOnlyRefusesWritesAndWipesAndKeepsReads) {
  run_in_thread([this] {
    start_radio_and_settings();
    EXPECT_EQ(quor_hal_crypto_storage_get_access_mode(), QuorHalCryptoStorageAccessModeReadWrite) << "nothing stored";
    ASSERT_EQ(write(kAes), QuorHalCryptoStatusOk);
    ASSERT_EQ(quor_hal_crypto_storage_set_access_mode(QuorHalCryptoStorageAccessModeReadOnly), QuorHalCryptoStatusOk);
    EXPECT_EQ(quor_hal_crypto_storage_get_access_mode(), QuorHalCryptoStorageAccessModeReadOnly);
    Bytes before = flash_bytes(0, 0x5000);
    // Clearing the answer log here lets the check below prove that the refused calls sent no flash
    // read or write command to the NWP.
    clear_answers();
    EXPECT_EQ(write(kHmac), QuorHalCryptoStatusErrorAccess);
    EXPECT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusErrorAccess);
    EXPECT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionUser), QuorHalCryptoStatusErrorAccess);
    EXPECT_EQ(answered(NwpCommandFlashRead) + answered(NwpCommandFlashWrite), 0u) << "flash untouched";
    EXPECT_EQ(flash_bytes(0, 0x5000), before);
    EXPECT_EQ(read(kAes), QuorHalCryptoStatusOk);

    // A stored value above 1 is not a mode: read-write.
    auto* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
    // The mode is kept in the settings store as a counter under NvmKeyCryptoAccessMode. Writing 2
    // straight there skips quor_hal_crypto_storage_set_access_mode.
    ASSERT_TRUE(nvm_write_counter(nvm, NvmKeyCryptoAccessMode, 2));
    quor_record_close("nvm");
    EXPECT_EQ(quor_hal_crypto_storage_get_access_mode(), QuorHalCryptoStorageAccessModeReadWrite);
    EXPECT_EQ(write(kHmac), QuorHalCryptoStatusOk);
    ASSERT_EQ(quor_hal_crypto_storage_set_access_mode(QuorHalCryptoStorageAccessModeReadWrite), QuorHalCryptoStatusOk);
    // Once the mode is set back to read-write, a wipe works again and removes kAes and kHmac.
    EXPECT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusOk);
    EXPECT_EQ(read(kAes), QuorHalCryptoStatusNotFound);
  });
}

TEST_F(CryptoStorage, AWipeErasesItsPartitionOnly) {
  run_in_thread([this] {
    start_radio_and_settings();
    ASSERT_EQ(write(kAes), QuorHalCryptoStatusOk);
    ASSERT_EQ(write(kAes, QuorHalCryptoPartitionUser), QuorHalCryptoStatusOk);
    ASSERT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionUser), QuorHalCryptoStatusOk);
    // Only the user partition's 4 KiB from 0x4000 is erased; the main partition's key survives
    // until its own wipe.
    EXPECT_EQ(flash_bytes(kUserFirst, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(read(kAes), QuorHalCryptoStatusOk);
    EXPECT_EQ(read(kAes, QuorHalCryptoPartitionUser), QuorHalCryptoStatusNotFound);
    ASSERT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusOk);
    EXPECT_EQ(flash_bytes(0, 0x4000), Bytes(0x4000, 0xFF));
  });
}

// What a reader may see of keys after a cut: each key either intact or
// absent, never other bytes.
void expect_only_intact_keys(const std::vector<Stored>& known, const std::string& when) {
  QuorHalCryptoStatus end;
  // known lists every key ever written in the run. Each key the iterator gives must match one of
  // them in type, id and data.
  for (const Stored& got : iterate(QuorHalCryptoPartitionMain, &end)) {
    bool matches = false;
    for (const Stored& k : known) matches |= k.type == got.type && k.id == got.id && k.data == got.data;
    EXPECT_TRUE(matches) << when << ": the iterator gave key " << got.id << " with bytes never written";
  }
  EXPECT_NE(end, QuorHalCryptoStatusOk) << when;
}

TEST_F(CryptoStorage, APowerCutAtAnyFlashOperationOfAWriteLosesNothingCommitted) {
  run_in_thread([this] {
    start_radio_and_settings();
    chip_sim::PowerRail& rail = chip_sim::device_power_rail();
    // The new key's header (at 760) crosses a 256-byte page: three programs
    // in all.
    const Stored committed[] = {kAes, kCert};  // 0..43, 44..759
    // fresh makes a 56-byte slot at 760..815. Its header, 760..787, straddles the page boundary at
    // 768, so it takes two programs before the data's one.
    const Stored fresh{QuorHalCryptoKeyTypeEcdsaPriv224, 7, pattern(28, 0x77)};
    const Stored later{QuorHalCryptoKeyTypeAes256, 8, pattern(32, 0x88)};
    int cuts = 0;
    // n is the flash operation, counted within the write of fresh, at which power is cut. n grows
    // until a write finishes with the cut still pending, which shows every operation has been cut
    // once per seed.
    for (uint64_t n = 1;; n++) {
      for (uint64_t seed = 1; seed <= 4; seed++) {
        std::string when = "cut at operation " + std::to_string(n) + " seed " + std::to_string(seed);
        // Every try starts from the same state: a wiped partition with the two committed keys at 0
        // and 44.
        ASSERT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusOk);
        for (const Stored& s : committed) ASSERT_EQ(write(s), QuorHalCryptoStatusOk);
        rail.plan_cut(n, seed);
        QuorHalCryptoStatus status = write(fresh);
        if (rail.cut_planned()) {  // the write needed fewer operations: every cut is covered
          // Cancels the plan that was never used, so no later write is cut.
          rail.plan_cut(0, 0);
          EXPECT_EQ(status, QuorHalCryptoStatusOk);
          EXPECT_EQ(cuts, 3 * 4) << "two header pieces and the data, four seeds each";
          return;
        }
        cuts++;
        EXPECT_EQ(status, QuorHalCryptoStatusFail) << when;
        rail.power_on();
        for (const Stored& s : committed) EXPECT_EQ(read(s), QuorHalCryptoStatusOk) << when;
        QuorHalCryptoStatus fresh_status = read(fresh);  // checks the bytes when Ok
        // Any of the three is accepted: stored, absent, or found in a slot the cut tore. read()
        // has already ruled out wrong bytes when the status is Ok.
        EXPECT_TRUE(fresh_status == QuorHalCryptoStatusOk || fresh_status == QuorHalCryptoStatusNotFound ||
                    fresh_status == QuorHalCryptoStatusErrorCrc)
            << when << ": " << int(fresh_status);
        expect_only_intact_keys({kAes, kCert, fresh}, when);
        // Writing goes on after a torn slot, unless the tear left a header
        // that is neither slot nor erased (then it refuses, changing nothing).
        QuorHalCryptoStatus again = write(fresh);
        if (again == QuorHalCryptoStatusFail) {
          // The refusal's log line must name the recovery, which is the wipe at the start of the
          // next try.
          EXPECT_NE(log_text().find("wipe the partition to store keys again"), std::string::npos) << when;
          continue;
        }
        // Duplicate means the interrupted write still left an intact copy of fresh, which the
        // retry finds.
        EXPECT_TRUE(again == QuorHalCryptoStatusOk || again == QuorHalCryptoStatusDuplicate) << when << ": " << int(again);
        EXPECT_EQ(read(fresh), QuorHalCryptoStatusOk) << when;
        // A further key after the retried one checks that the chain past the torn slot still
        // accepts writes.
        EXPECT_EQ(write(later), QuorHalCryptoStatusOk) << when;
        EXPECT_EQ(read(later), QuorHalCryptoStatusOk) << when;
        for (const Stored& s : committed) EXPECT_EQ(read(s), QuorHalCryptoStatusOk) << when;
      }
    }
  });
}

TEST_F(CryptoStorage, APowerCutDuringAWipeLeavesNoFalseKeyAndAWipeRecovers) {
  run_in_thread([this] {
    start_radio_and_settings();
    chip_sim::PowerRail& rail = chip_sim::device_power_rail();
    std::vector<Stored> keys;
    // Fourteen 1,024-byte slots fill 0x3800 bytes, so each of the main partition's four 4 KiB
    // sectors holds key data when the wipe is cut.
    for (uint32_t id = 0; id < 14; id++) keys.push_back({QuorHalCryptoKeyTypeMatterDeviceInfo, id, pattern(996, uint8_t(id))});
    for (uint64_t n = 1; n <= 4; n++) {  // the main partition is four sectors
      for (uint64_t seed = 1; seed <= 3; seed++) {
        std::string when = "cut at sector " + std::to_string(n) + " seed " + std::to_string(seed);
        ASSERT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusOk);
        for (const Stored& s : keys) ASSERT_EQ(write(s), QuorHalCryptoStatusOk);
        rail.plan_cut(n, seed);
        // A wipe cut during sector n reports Fail; cut_planned being false confirms the cut fell
        // inside that wipe.
        EXPECT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusFail) << when;
        EXPECT_FALSE(rail.cut_planned());
        rail.power_on();
        expect_only_intact_keys(keys, when);
        for (const Stored& s : keys) read(s);  // whatever each gives, never other bytes
        // A second wipe without a cut must return all 16 KiB to erased.
        ASSERT_EQ(quor_hal_crypto_storage_wipe(QuorHalCryptoPartitionMain), QuorHalCryptoStatusOk) << when;
        EXPECT_EQ(flash_bytes(0, 0x4000), Bytes(0x4000, 0xFF)) << when;
      }
    }
  });
}

}  // namespace
}  // namespace hal_test
