// The key backup server and the verifier on the whole firmware, driven
// through the host library: reads, writes and wipes of the key store,
// refusals, command order, the verifier's findings, and a restore onto
// another device whose own wrapping key cannot use the first one's wrapped
// keys.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto_backup.h"
#include "crypto_backup_scenario.h"
#include "crypto_backup_verify.h"
#include "device/device.h"
#include "nwp/nwp.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_slot.h"
#include "quor_hal/crypto_storage.h"

namespace {

using namespace crypto_backup_scenario;
using host_link_scenario::logged;
using vumo_host::BackupCmd;

// The command's numeric value, as it appears in a record's first field.
constexpr uint32_t u(BackupCmd cmd) { return static_cast<uint32_t>(cmd); }

// Builds a record of `total` zero bytes with `cmd`, `address` and `data_size` little-endian at
// offsets 0, 4 and 8; fields past `total` are cut off, so header(7, 0, 0, 11) holds the command
// and address but only three bytes of the size.
Bytes header(uint32_t cmd, uint32_t address, uint32_t data_size, size_t total) {
  Bytes r(total, 0);
  for (int i = 0; i < 4; i++) {
    if (i < static_cast<int>(total)) r[i] = static_cast<uint8_t>(cmd >> (8 * i));
    if (4 + i < static_cast<int>(total)) r[4 + i] = static_cast<uint8_t>(address >> (8 * i));
    if (8 + i < static_cast<int>(total)) r[8 + i] = static_cast<uint8_t>(data_size >> (8 * i));
  }
  return r;
}

// The Write record the client library itself would build, so that it can go out as a raw step.
Bytes write_record(uint32_t address, const Bytes& data) {
  auto r = vumo_host::encode_backup_write(address, data);
  EXPECT_TRUE(r);
  return Bytes(r->begin(), r->end());
}

// An empty factory store leaves the device erased: 40 records of 512 bytes cover the 0x5000-byte
// store, plus the Ask in front, 41 in all.
TEST(CryptoBackup, AReadOfAnErasedStoreIsAnAskAndFortyErasedRecords) {
  device::set_factory_key_store({});
  run({.steps = {read()}, .check = [](const std::string& log) {
         const auto& records = seen().records;
         ASSERT_EQ(records.size(), 41u);
         EXPECT_EQ(records[0].cmd, u(BackupCmd::Ask));
         EXPECT_TRUE(records[0].data.empty());
         for (size_t i = 1; i < records.size(); i++) {
           EXPECT_EQ(records[i].cmd, u(BackupCmd::Read)) << "record " << i;
           EXPECT_EQ(records[i].address, 0u) << "the chip sends address 0";
           EXPECT_EQ(records[i].data, Bytes(512, 0xFF)) << "record " << i;
         }
         ASSERT_EQ(seen().results.size(), 1u);
         EXPECT_TRUE(seen().results[0].ok) << seen().results[0].error;
         EXPECT_TRUE(logged(log, "Get command received"));
       }});
}

// 0x4000 / 512 = 32, so the written bytes open block 32, which is record 33 of the Read when its
// Ask counts as record 0.
TEST(CryptoBackup, AWriteAt0x4000ShowsInRecord33OfTheNextRead) {
  device::set_factory_key_store({});
  // 28 bytes 0xA0, 0xA1, ..., so they end at 0x4000 + 28 = 0x401C.
  static const Bytes data = [] {
    Bytes d(28);
    for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint8_t>(0xA0 + i);
    return d;
  }();
  // The raw Write waits for its one Ask; the Read then adds its Ask and 40 records, 42 in all.
  run({.steps = {send_raw(write_record(0x4000, data), 1), read()}, .check = [](const std::string& log) {
         const auto& records = seen().records;
         ASSERT_EQ(records.size(), 42u);
         EXPECT_EQ(records[0].cmd, u(BackupCmd::Ask)) << "the Write is acknowledged";
         const Bytes& r33 = records[1 + 33].data;  // after the Write's Ask and the Read's Ask
         ASSERT_EQ(r33.size(), 512u);
         EXPECT_EQ(Bytes(r33.begin(), r33.begin() + 28), data);
         EXPECT_EQ(Bytes(r33.begin() + 28, r33.end()), Bytes(512 - 28, 0xFF));
         const Bytes& image = seen().results.at(0).image;
         EXPECT_EQ(Bytes(image.begin() + 0x4000, image.begin() + 0x401C), data);
         EXPECT_TRUE(logged(log, "Set command received"));
       }});
}

TEST(CryptoBackup, AnUnknownCommandIsAnsweredWithError) {
  // 524 bytes is the 12-byte header and 512 bytes of data; the chip answers an unknown command
  // with a record whose command field is all ones.
  run({.steps = {send_raw(header(7, 0, 0, 524), 1)}, .check = [](const std::string& log) {
         ASSERT_EQ(seen().records.size(), 1u);
         EXPECT_EQ(seen().records[0].cmd, 0xFFFFFFFFu);
         EXPECT_TRUE(logged(log, "Unknown command: 7"));
       }});
}

TEST(CryptoBackup, TwoCommandsBackToBackRunOneAfterTheOther) {
  // Both go out at once; the second waits in the receive callback until the
  // first command's thread has ended.
  Step both = [](vumo_host::CryptoBackupClient& c, std::function<void()> done) {
    // This raw step awaits no replies, so its empty continuation runs at once and the next raw
    // step then sets the count to 2, covering both commands' Asks.
    send_raw(header(u(BackupCmd::UserDataWipe), 0, 0, 524), 0)(c, [] {});
    send_raw(header(u(BackupCmd::NwpInit), 0, 0, 524), 2)(c, done);
  };
  run({.steps = {both}, .check = [](const std::string& log) {
         ASSERT_EQ(seen().records.size(), 2u);
         EXPECT_EQ(seen().records[0].cmd, u(BackupCmd::Ask));
         EXPECT_EQ(seen().records[1].cmd, u(BackupCmd::Ask));
         const size_t wiped = log.find("Wiped NWP flash");
         // Matches the server's Stop line, colour code included, so that the first command's
         // thread end can be placed in the log.
         const size_t first_stop = log.find("[CryptoBackupServer] \x1b[0mStop\r");
         const size_t init = log.find("NWP Init command received");
         ASSERT_NE(wiped, std::string::npos) << log;
         ASSERT_NE(first_stop, std::string::npos) << log;
         ASSERT_NE(init, std::string::npos) << log;
         EXPECT_LT(wiped, first_stop);
         EXPECT_LT(first_stop, init) << "the second command started before the first thread had ended";
       }});
}

// Flash operations of the radio before and after the refused records.
uint64_t g_operations_before = 0;

// Each case breaks one rule: 11 bytes miss the 12-byte header, 600 exceed 524, 513 exceed a block,
// 0 is empty, 100 bytes cannot fit into the 50 after a 62-byte record's header, 0x4F01 + 512 =
// 0x5101 runs past 0x5000, and 0xFFFFFF00 lies far outside.
TEST(CryptoBackup, MalformedRecordsAreRefusedWithANackAndLeaveFlashAlone) {
  struct Case {
    const char* name;
    Bytes record;
  };
  static const std::vector<Case> cases = {
      {"11 bytes, short of the header", header(u(BackupCmd::UserDataWipe), 0, 0, 11)},
      {"a record longer than 524 bytes", header(u(BackupCmd::UserDataWipe), 0, 0, 600)},
      {"a Write of 513 bytes", header(u(BackupCmd::Write), 0, 513, 524)},
      {"a Write of 0 bytes", header(u(BackupCmd::Write), 0, 0, 524)},
      {"a Write of 100 bytes in a record of 62", header(u(BackupCmd::Write), 0, 100, 62)},
      {"a Write running past 0x4FFF", header(u(BackupCmd::Write), 0x4F01, 512, 524)},
      {"a Write far outside", header(u(BackupCmd::Write), 0xFFFFFF00u, 16, 524)},
  };
  // The first step counts flash operations once the link is up, so whatever the boot did is not
  // held against the refused records.
  std::vector<Step> steps = {[](vumo_host::CryptoBackupClient&, std::function<void()> done) {
    g_operations_before = nwp_sim::nwp().common_flash().programs() + nwp_sim::nwp().common_flash().erases();
    done();
  }};
  for (const Case& c : cases) steps.push_back(send_raw(c.record, 1));
  steps.push_back(read());
  run({.steps = steps, .check = [](const std::string& log) {
         const auto& records = seen().records;
         // One Nack for each case, then the Read's Ask and 40 records.
         ASSERT_EQ(records.size(), cases.size() + 41);
         for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(records[i].cmd, u(BackupCmd::Nack)) << cases[i].name;
         EXPECT_EQ(nwp_sim::nwp().common_flash().programs() + nwp_sim::nwp().common_flash().erases(),
                   g_operations_before)
             << "a refused record touched flash";
         ASSERT_EQ(seen().results.size(), 1u);
         EXPECT_TRUE(seen().results[0].ok) << seen().results[0].error;
         // No factory store is set here, so the store read back must still be the test product's
         // image.
         EXPECT_EQ(seen().results[0].image, factory_image()) << "the store changed";
         EXPECT_TRUE(logged(log, "shorter than its 12-byte header"));
         EXPECT_TRUE(logged(log, "a Write outside 0x0000-0x4FFF"));
         EXPECT_FALSE(logged(log, "Set command received"));
       }});
}

bool g_enclave = false;
bool g_keys = false;

TEST(CryptoBackup, TheDefaultTestDeviceHoldsAValidEnclave) {
  // The capture-less lambda converts to the function pointer `on_chip` needs and reports through a
  // global.
  run({.steps = {on_chip([] { g_enclave = crypto_backup_verify_enclave(); })}, .check = [](const std::string& log) {
         EXPECT_TRUE(g_enclave) << "the test product's key store fails its own verifier";
         EXPECT_FALSE(logged(log, "[CryptoBackupVerify]")) << "a valid enclave logs no finding";
       }});
}

// The test product's store with its first certificate (CrtDer id 0x10)
// turned into a second Matter setup record 3 (same size, checksum redone).
Bytes store_with_a_missing_and_a_duplicate_key() {
  // Walks the slot chain from offset 0: each slot is a 28-byte header followed by `h.size` bytes,
  // and a header without the slot magic ends the chain.
  Bytes image = factory_image();
  for (uint32_t at = 0; at + 28 <= 0x3FFF;) {
    QuorHalCryptoKeySlotHeader h;
    std::memcpy(&h, image.data() + at, sizeof h);
    if (h.magic_number != QuorHalCryptoSlotMagic) break;
    if (h.type == QuorHalCryptoKeyTypeCrtDerEcdsa256 && h.id == 0x10) {
      h.type = QuorHalCryptoKeyTypeMatterSetup;
      h.id = 3;
      // The verifier counts a damaged slot as the chain's end: keep it intact.
      Bytes padded(996, 0);
      std::memcpy(padded.data(), image.data() + at + 28, h.size);
      h.crc32 = quor_hal_crypto_slot_crc(h, padded.data(), h.size);
      std::memcpy(image.data() + at, &h, sizeof h);
      return image;
    }
    at += 28 + h.size;
  }
  ADD_FAILURE() << "the test product has no certificate 0x10";
  return image;
}

TEST(CryptoBackup, AMissingAndADuplicateKeyAreEachReportedAndTheAesTestIsSkipped) {
  // The changed image becomes this device's factory store, so the chip boots with it.
  device::set_factory_key_store(store_with_a_missing_and_a_duplicate_key());
  run({.steps = {on_chip([] {
                   g_keys = crypto_backup_verify_keys();
                   g_enclave = crypto_backup_verify_enclave();
                 })},
       .check = [](const std::string& log) {
         EXPECT_FALSE(g_keys);
         EXPECT_FALSE(g_enclave);
         EXPECT_TRUE(logged(log, "Key 0x10 of type 0x0C is missing.")) << log;
         EXPECT_TRUE(logged(log, "Key 0x03 of type 0x0E has 1 duplicates.")) << log;
         // The check also runs for the radio information sent at boot: each
         // run reports that one key missing and that one duplicate, nothing else.
         auto count = [&log](const std::string& what) {
           size_t n = 0;
           for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
           return n;
         };
         // At least two runs: the one at boot and the one in this step.
         EXPECT_GE(count("is missing."), 2u);
         // Every "is missing." line must be the one for key 0x10, so no other key goes missing.
         EXPECT_EQ(count("is missing."), count("Key 0x10 of type 0x0C is missing.")) << "only that key is missing";
         EXPECT_EQ(count("duplicates."), count("is missing.")) << "one duplicate line per run of the check";
         EXPECT_FALSE(logged(log, "AES key")) << "the AES self-test runs only after the keys check passed";
       }});
}

// ---- a restore onto another device ----

// A key the first device wraps; its ciphertext of the zero block, plain.
constexpr uint8_t kSecretKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                    0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                    0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// The user-partition id under which the first device stores the wrapped key and the second device
// looks for it.
constexpr uint32_t kWrappedId = 0x20;
// Filled on the first device, then read back from a file in the parent, since the child's memory
// is not shared.
uint8_t g_plain_cipher[16];
bool g_wrapped_matches = false;
// -1 until a chip step sets it to a crypto status.
int g_chip_status = -1;

// The zero block under `key`; false when the engine refuses.
bool encrypt_zero_block(const QuorHalCryptoKey* key, uint8_t out[16]) {
  QuorHalCryptoAes* aes = nullptr;
  // ECB with no IV: one block in, one block out.
  if (quor_hal_crypto_aes_init(&aes, QuorHalCryptoAesModeECB, key) != QuorHalCryptoStatusOk) return false;
  // The engine is released whether the encryption succeeds or not.
  bool ok = quor_hal_crypto_aes_encrypt(aes, nullptr, crypto_backup_verify_aes_input, 16, out) == QuorHalCryptoStatusOk;
  quor_hal_crypto_aes_deinit(aes);
  return ok;
}

// On the chip: the wrapped key 0x20 (user partition) against the plain key's ciphertext.
void check_wrapped_key() {
  QuorHalCryptoKey* key = nullptr;
  uint8_t cipher[16] = {};
  // If the slot cannot be read, the match flag keeps its earlier value.
  g_chip_status = quor_hal_crypto_storage_read(&key, QuorHalCryptoPartitionUser, QuorHalCryptoKeyTypeAes256, kWrappedId);
  if (g_chip_status != QuorHalCryptoStatusOk) return;
  // It matches only when the key read is wrapped, encrypts, and gives the same block as the plain
  // key did.
  g_wrapped_matches = quor_hal_crypto_key_is_wrapped(key) && encrypt_zero_block(key, cipher) &&
                      std::memcmp(cipher, g_plain_cipher, 16) == 0;
  quor_hal_crypto_key_free(key);
}

// On the first device's chip: wrap the secret key and store it.
void wrap_and_store() {
  QuorHalCryptoKey* plain = nullptr;
  QuorHalCryptoKey* wrapped = nullptr;
  g_chip_status = quor_hal_crypto_key_init_raw(&plain, QuorHalCryptoKeyTypeAes256, kSecretKey, 32);
  if (g_chip_status != QuorHalCryptoStatusOk) return;
  // The plain key's ciphertext is taken before wrapping; the plain key is freed on both paths.
  if (!encrypt_zero_block(plain, g_plain_cipher) ||
      (g_chip_status = quor_hal_crypto_wrap_key(plain, &wrapped)) != QuorHalCryptoStatusOk) {
    quor_hal_crypto_key_free(plain);
    return;
  }
  quor_hal_crypto_key_free(plain);
  // After storing, the wrapped key is freed and checked through a fresh read from storage.
  g_chip_status = quor_hal_crypto_storage_write_ex(wrapped, QuorHalCryptoPartitionUser, kWrappedId, nullptr);
  quor_hal_crypto_key_free(wrapped);
  if (g_chip_status == QuorHalCryptoStatusOk) check_wrapped_key();
}

// File scope so that the first device's capture-less check can write the backup files.
std::string g_backup_file;

TEST(CryptoBackup, ARestoreOnAnotherDeviceKeepsPlainKeysButNotTheFirstDevicesWrappedOnes) {
  // The process id keeps the directory apart from other test processes.
  const std::string root = testing::TempDir() + "crypto_backup_restore." + std::to_string(getpid());
  std::filesystem::create_directories(root);
  g_backup_file = root + "/backup.bin";
  // `run` never returns, so the child ends inside it and its exit status tells the parent whether
  // its expectations held.
  const pid_t first = fork();
  ASSERT_GE(first, 0) << "cannot fork the first device's run";
  if (first == 0) {
    // The first device: its wrapped key works there; the host copies the store out.
    run({.state_dir = root + "/first",
         .steps = {on_chip(wrap_and_store), read()},
         .check = [](const std::string&) {
           EXPECT_EQ(g_chip_status, QuorHalCryptoStatusOk) << "wrapping and storing on the first device";
           EXPECT_TRUE(g_wrapped_matches) << "the wrapped key must work on the device that wrapped it";
           ASSERT_EQ(seen().results.size(), 1u);
           ASSERT_TRUE(seen().results[0].ok) << seen().results[0].error;
           std::ofstream out(g_backup_file, std::ios::binary);
           // 0x5000 bytes, the whole store the Read returned.
           out.write(reinterpret_cast<const char*>(seen().results[0].image.data()), 0x5000);
           std::ofstream plain(g_backup_file + ".cipher", std::ios::binary);
           // The plain key's ciphertext travels to the parent in its own file.
           plain.write(reinterpret_cast<const char*>(g_plain_cipher), 16);
         }});
  }
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first device's run failed (see above)";
  std::ifstream in(g_backup_file, std::ios::binary);
  // Static so that the capture-less check below can compare the restored store with it.
  static Bytes backup{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(backup.size(), 0x5000u);
  std::ifstream cipher(g_backup_file + ".cipher", std::ios::binary);
  cipher.read(reinterpret_cast<char*>(g_plain_cipher), 16);
  // The second device starts erased: everything it holds comes from the backup.
  device::set_factory_key_store({});
  static std::string second_root = root;
  // Writes the backup, reads it back, then runs the verifier and the wrapped-key check on the
  // second device's chip.
  run({.state_dir = root + "/second",
       .steps = {write(backup), read(), on_chip([] {
                   g_enclave = crypto_backup_verify_enclave();
                   check_wrapped_key();
                 })},
       .check = [](const std::string&) {
         ASSERT_EQ(seen().results.size(), 2u);
         EXPECT_TRUE(seen().results[0].ok) << seen().results[0].error;
         // Result 0 is the Write and result 1 the Read.
         EXPECT_EQ(seen().results[1].image, backup) << "the restored store differs from the backup";
         EXPECT_TRUE(g_enclave) << "the plain keys of the backup work on any device";
         // Reading the slot works because its bytes came with the backup; the key itself must not
         // work under this device's wrapping key.
         EXPECT_EQ(g_chip_status, QuorHalCryptoStatusOk) << "the wrapped key's slot was restored";
         EXPECT_FALSE(g_wrapped_matches) << "another device's wrapped key must not work here";
         std::error_code ignored;
         std::filesystem::remove_all(second_root, ignored);
       }});
}

}  // namespace
