// The key backup through the host library: a run whose host drives the
// CryptoBackup channel step by step (each step once the previous one is
// done), records every record the chip sends with its time, and can run
// firmware code on the chip (the verifier, the key storage). Each test is
// its own process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "vumo_host/crypto_backup_client.h"

namespace crypto_backup_scenario {

using Bytes = std::vector<uint8_t>;

struct Seen {
  std::vector<vumo_host::BackupRecord> records;  // every record the chip sent, in order
  std::vector<vumo_host::BackupResult> results;  // each client operation's outcome
};
Seen& seen();

// A step: what the host does once the previous step is done. `act` calls
// `done` (at once, or from a callback) when the step is over.
using Step = std::function<void(vumo_host::CryptoBackupClient& client, std::function<void()> done)>;

struct BackupRun {
  uint64_t run_ms = 8000;
  std::string state_dir;  // empty: a temporary device
  std::vector<Step> steps;
  std::function<void(const std::string& log)> check;
};
[[noreturn]] void run(BackupRun run);

// Steps.
Step read();
Step wipe();
Step write(Bytes image);
// Sends raw bytes on the channel and waits for `replies` records.
Step send_raw(Bytes record, size_t replies);
// Runs `fn` on the chip in a firmware thread (it may block on flash and the
// crypto engine); the step ends when it returns. `fn` must not allocate on
// the host's heap: it reports through plain values.
Step on_chip(void (*fn)());

// The test product's key store, as every new device starts with it.
Bytes factory_image();

}  // namespace crypto_backup_scenario
