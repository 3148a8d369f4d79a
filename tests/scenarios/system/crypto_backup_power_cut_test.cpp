// A restore through the backup server's commands with the power cut at
// every flash operation: the firmware runs the commands of a restore of the
// test product's store (a wipe, then a Write per block that holds data)
// once to count their flash operations K, then once per n in 1..K with the
// power cut in the middle of the n-th. After each cut every byte of the
// store lies between what it was before the interrupted command and what
// the command writes, bit by bit, and running the restore again gives
// exactly the store back, with a valid enclave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto_backup.h"
#include "crypto_backup_verify.h"
#include "nwp/nwp.h"
#include "power_cut_sweep.h"
#include "quor/core/record.h"
#include "sl_nwp_host.h"
#include "sl_wifi.h"
#include "test_product/key_store_image.h"

namespace {

#if !defined(VUMO_SWEEP_STRIDE)
#define VUMO_SWEEP_STRIDE 1
#endif

using Bytes = std::vector<uint8_t>;
using power_cut_sweep::fail;

Bytes factory() { return Bytes(test_product::kKeyStoreImage, test_product::kKeyStoreImage + 0x5000); }

// The restore's command records, as the host client sends them.
std::vector<Bytes> make_commands() {
  const Bytes image = factory();
  std::vector<Bytes> commands;
  CryptoBackupEvent wipe{};
  wipe.cmd = CryptoBackupCmdUserDataWipe;
  commands.emplace_back(reinterpret_cast<uint8_t*>(&wipe), reinterpret_cast<uint8_t*>(&wipe) + sizeof wipe);
  for (uint32_t at = 0; at < 0x5000; at += 512) {
    if (std::all_of(image.begin() + at, image.begin() + at + 512, [](uint8_t b) { return b == 0xFF; })) continue;
    CryptoBackupEvent write{CryptoBackupCmdWrite, at, 512, {}};
    std::memcpy(write.data, image.data() + at, 512);
    commands.emplace_back(reinterpret_cast<uint8_t*>(&write), reinterpret_cast<uint8_t*>(&write) + sizeof write);
  }
  return commands;
}
const std::vector<Bytes>& commands() { return power_cut_sweep::kept<make_commands>(); }

// states[i]: the store after the first i commands.
std::vector<Bytes> make_states() {
  std::vector<Bytes> states{factory(), Bytes(0x5000, 0xFF)};
  for (size_t i = 1; i < commands().size(); i++) {
    Bytes next = states.back();
    CryptoBackupEvent write;
    std::memcpy(&write, commands()[i].data(), sizeof write);
    std::memcpy(next.data() + write.address, write.data, write.data_size);
    states.push_back(next);
  }
  return states;
}
const std::vector<Bytes>& states() { return power_cut_sweep::kept<make_states>(); }

// ---- on the device -----------------------------------------------------------------

uint32_t g_reply = 0;

bool execute(size_t i) {
  g_reply = CryptoBackupCmdError;
  crypto_backup_execute(commands()[i].data(), commands()[i].size(),
                        [](const CryptoBackupEvent* reply, void*) { g_reply = reply->cmd; }, nullptr);
  return g_reply == CryptoBackupCmdAsk;
}

void check(size_t steps_done) {
  const Bytes& before = states()[steps_done];
  const Bytes& after = states()[std::min(steps_done + 1, states().size() - 1)];
  const uint8_t* flash = nwp_sim::nwp().common_flash().data();
  // A torn erase or program leaves cells between old and new, bit by bit:
  // every bit both share, and no bit that neither has.
  size_t outside = 0;
  for (size_t a = 0; a < 0x5000; a++) {
    const uint8_t both = before[a] & after[a], either = before[a] | after[a];
    outside += (flash[a] & both) != both || (flash[a] | either) != either;
  }
  if (outside > 0) fail(std::to_string(outside) + " bytes of the store hold bits neither before nor after had");
  for (size_t i = 0; i < commands().size(); i++) {
    if (!execute(i)) fail("the restore's command " + std::to_string(i) + " failed after the cut");
  }
  if (std::memcmp(flash, factory().data(), 0x5000) != 0) fail("the restore run again did not give the store back");
  if (!crypto_backup_verify_enclave()) fail("the restored store's enclave is not valid");
}

TEST(CryptoBackupPowerCut, EveryByteLiesBetweenOldAndNewAndTheRestoreRecoversAfterEveryCut) {
  states();  // made here, on the host's heap: the device's heap does not survive its resets
  power_cut_sweep::Script sweep;
  sweep.thread_name = "BackupScript";
  sweep.steps = commands().size();
  sweep.stride = VUMO_SWEEP_STRIDE;
  sweep.prepare = [] {
    sl_wifi_device_configuration_t config{};
    if (!sl_nwp_host_started() && sl_wifi_init(&config, nullptr, nullptr) != SL_STATUS_OK) {
      fail("the radio's command path did not start");
    }
  };
  sweep.apply = execute;
  sweep.check = check;
  sweep.fresh = [] {
    nwp_sim::nwp().common_flash().force_bytes(0, test_product::kKeyStoreImage, test_product::kKeyStoreImageBytes);
  };
  power_cut_sweep::run(std::move(sweep), [](const power_cut_sweep::Totals& t) {
    // A wipe erases five sectors; a 512-byte Write programs two pages.
    EXPECT_EQ(t.operations, 5 + 2 * (commands().size() - 1));
    EXPECT_EQ(t.boots_seen, 2 * t.cuts_checked + 2) << "a script run and a check per cut";
  });
}

}  // namespace
