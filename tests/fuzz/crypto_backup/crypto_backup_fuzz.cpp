// The key backup server's record path: the input is one record as the host
// link delivers it (any length), run by the server's command code on the
// test product's key store. Besides crashes, hangs and leaks it checks: a
// record the server refuses gets exactly one Nack, is logged and leaves the
// flash alone; a Read gets an Ask and 40 records of 512 bytes that are the
// store in address order; a Write gets an Ask and programs exactly its
// range (bits only cleared); a wipe leaves 0x0000-0x4FFF erased; NwpInit and
// NwpDeinit change nothing; any other command is answered with Error; every
// reply carries address 0.
#include <string.h>

#include "crypto_backup.h"
#include "firmware_harness.h"
#include "nwp/nwp.h"
#include "rtos_sim.h"
#include "sl_wifi.h"
#include "test_product/key_store_image.h"

namespace {

constexpr uint32_t kStore = CryptoBackupStoreEnd;

struct Replies {
  uint32_t count;
  uint32_t cmds[48];
  uint32_t sizes[48];
  uint32_t stream_mismatches;  // Read records that differ from the flash at their place
};
Replies g_replies;

const uint8_t* flash() { return nwp_sim::nwp().common_flash().data(); }

void collect(const CryptoBackupEvent* reply, void*) {
  FUZZ_CHECK(g_replies.count < 48);
  FUZZ_CHECK(reply->address == 0);
  if (reply->cmd == CryptoBackupCmdRead) {
    const uint32_t at = (g_replies.count - 1) * CryptoBackupDataSize;  // after the Ask
    g_replies.stream_mismatches += at + CryptoBackupDataSize > kStore ||
                                   memcmp(reply->data, flash() + at, CryptoBackupDataSize) != 0;
  }
  g_replies.cmds[g_replies.count] = reply->cmd;
  g_replies.sizes[g_replies.count] = reply->data_size;
  g_replies.count++;
}

void setup() {
  nwp_sim::nwp().chip_power_on();
  sl_wifi_device_configuration_t config{};
  FUZZ_CHECK(sl_wifi_init(&config, nullptr, nullptr) == SL_STATUS_OK);
}

bool only_reply(uint32_t cmd) { return g_replies.count == 1 && g_replies.cmds[0] == cmd && g_replies.sizes[0] == 0; }

void run(const uint8_t* data, size_t size) {
  static uint8_t before[kStore];
  {
    rtos_sim::HostScope host;
    nwp_sim::nwp().common_flash().force_bytes(0, test_product::kKeyStoreImage, kStore);
  }
  memcpy(before, flash(), kStore);
  memset(&g_replies, 0, sizeof g_replies);
  const uint64_t logged = fuzz_firmware::log_bytes();
  crypto_backup_execute(data, size, collect, nullptr);

  if (crypto_backup_check_record(data, size) != CryptoBackupRefusalNone) {
    FUZZ_CHECK(only_reply(CryptoBackupCmdNack));
    FUZZ_CHECK(fuzz_firmware::log_bytes() > logged);
    FUZZ_CHECK(memcmp(before, flash(), kStore) == 0);
    return;
  }
  CryptoBackupEvent command{};
  memcpy(&command, data, size);
  switch (command.cmd) {
    case CryptoBackupCmdRead:
      FUZZ_CHECK(g_replies.count == 1 + CryptoBackupReadRecords && g_replies.cmds[0] == CryptoBackupCmdAsk);
      for (uint32_t i = 1; i < g_replies.count; i++) {
        FUZZ_CHECK(g_replies.cmds[i] == CryptoBackupCmdRead && g_replies.sizes[i] == CryptoBackupDataSize);
      }
      FUZZ_CHECK(g_replies.stream_mismatches == 0);
      FUZZ_CHECK(memcmp(before, flash(), kStore) == 0);
      return;
    case CryptoBackupCmdWrite:
      FUZZ_CHECK(only_reply(CryptoBackupCmdAsk));
      for (uint32_t a = 0; a < kStore; a++) {
        const bool inside = a >= command.address && a < command.address + command.data_size;
        FUZZ_CHECK(flash()[a] == (inside ? (before[a] & command.data[a - command.address]) : before[a]));
      }
      return;
    case CryptoBackupCmdUserDataWipe:
      FUZZ_CHECK(only_reply(CryptoBackupCmdAsk));
      for (uint32_t a = 0; a < kStore; a++) FUZZ_CHECK(flash()[a] == 0xFF);
      return;
    case CryptoBackupCmdNwpInit:
    case CryptoBackupCmdNwpDeinit:
      FUZZ_CHECK(only_reply(CryptoBackupCmdAsk));
      FUZZ_CHECK(memcmp(before, flash(), kStore) == 0);
      return;
    default:
      FUZZ_CHECK(only_reply(CryptoBackupCmdError));
      FUZZ_CHECK(memcmp(before, flash(), kStore) == 0);
      return;
  }
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
