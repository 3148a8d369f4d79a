/*
 * Drives a TLS signing run. run() keeps the test's steps, keys and check in globals, then gives
 * the firmware a chip-side setup (store_keys), a boot hook that builds the TlsCryptoClient and a
 * link-up hook. Once the link is up, start_when_stored polls every 10 ms of simulated time until
 * the chip setup is done, then run_step walks the steps in order. A waiting step holds g_waiting
 * until answered() or a send_raw timer calls step_done; step_done then starts the step after
 * g_current. Answers and storage counts collect in seen(), which the final check reads.
 */
#include "tls_scenario.h"

#include <memory>

#include "device/device.h"
#include "quor/core/record.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"
#include "vumo_host/frame.h"

namespace tls_scenario {
namespace {

using host_link_scenario::at_ms;
using host_link_scenario::now_ms;

constexpr uint8_t kChannel = static_cast<uint8_t>(vumo_host::Channel::TlsCrypto);
constexpr uint64_t kSetupPollMs = 10;

std::vector<Step> g_steps;
std::vector<StoredKey> g_keys;
size_t g_current = 0;
bool g_waiting = false;
std::unique_ptr<vumo_host::TlsCryptoClient> g_client;
vumo_host::IntercomHost* g_host = nullptr;
std::function<void(const std::string&)> g_check;
uint32_t g_timeout_ms = 1000;

// A step with no delay runs at once, nested in its caller. A step whose act returns false starts
// the next one straight away, so a chain of such steps recurses. Past the last step nothing runs
// and g_current stays on the last index.
void run_step(size_t i) {
  if (i >= g_steps.size()) return;
  auto go = [i] {
    g_current = i;
    g_waiting = g_steps[i].act(*g_client, *g_host);
    if (!g_waiting) run_step(i + 1);
  };
  if (g_steps[i].delay_ms == 0) {
    go();
  } else {
    at_ms(now_ms() + g_steps[i].delay_ms, go);
  }
}

// The callback for every request sent through the client, time-outs included. It records the
// answer with its simulated time before ending the step.
void answered(const vumo_host::TlsResponse& response) {
  seen().answers.push_back({now_ms(), response});
  step_done();
}

void start_when_stored() {
  if (host_link_scenario::chip_setup_done()) {
    run_step(0);
    return;
  }
  at_ms(now_ms() + kSetupPollMs, start_when_stored);
}

// Firmware code: the test's keys into the main partition. Uses only the
// firmware's heap (the key records); the counters are plain words. The
// radio (its key wrapping and common flash) serves once record "wifi" exists.
void store_keys() {
  quor_record_open("wifi");
  quor_record_close("wifi");
  for (const StoredKey& k : g_keys) {
    QuorHalCryptoKey* key = nullptr;
    // A key that cannot be built or wrapped is counted as a failure and skipped, so keys_stored
    // falls short of g_keys.size() and the final check fails.
    if (quor_hal_crypto_key_init_raw(&key, k.type, k.data.data(), k.data.size()) != QuorHalCryptoStatusOk) {
      seen().store_failures++;
      continue;
    }
    if (k.wrap) {
      QuorHalCryptoKey* wrapped = nullptr;
      const QuorHalCryptoStatus status = quor_hal_crypto_wrap_key(key, &wrapped);
      // The plain key is freed whether or not the wrapping worked; on success, only the wrapped
      // key is written and freed later.
      quor_hal_crypto_key_free(key);
      if (status != QuorHalCryptoStatusOk) {
        seen().store_failures++;
        continue;
      }
      key = wrapped;
    }
    if (quor_hal_crypto_storage_write_ex(key, QuorHalCryptoPartitionMain, k.id, nullptr) == QuorHalCryptoStatusOk) {
      seen().keys_stored++;
    } else {
      seen().store_failures++;
    }
    quor_hal_crypto_key_free(key);
  }
}

}  // namespace

void step_done() {
  // Does nothing unless a step is waiting, so an extra call cannot skip a step.
  if (!g_waiting) return;
  g_waiting = false;
  run_step(g_current + 1);
}

Seen& seen() {
  static Seen s;
  return s;
}

// Dereferences g_client, so this is valid only after at_boot has created the client.
const vumo_host::TlsCryptoClient& client() { return *g_client; }

[[noreturn]] void run(TlsRun tls_run) {
  // These runs bring their own identities: the device starts with an erased
  // key store, not the test product's.
  device::set_factory_key_store({});
  host_link_scenario::LinkRun run;
  run.run_ms = tls_run.run_ms;
  run.host.announce = {kChannel};
  g_steps = std::move(tls_run.steps);
  g_keys = std::move(tls_run.keys);
  g_check = std::move(tls_run.check);
  g_timeout_ms = tls_run.timeout_ms;
  run.chip_setup = store_keys;
  run.at_boot = [](vumo_host::IntercomHost& host) {
    g_host = &host;
    // The time-out comes from TlsRun, copied into g_timeout_ms before the firmware started.
    g_client = std::make_unique<vumo_host::TlsCryptoClient>(host, host_link_scenario::host_clock(), g_timeout_ms);
  };
  run.on_up = [](vumo_host::IntercomHost&) { start_when_stored(); };
  run.check = [](vumo_host::IntercomHost& host, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    EXPECT_EQ(seen().store_failures, 0u) << "the chip side could not store a test key";
    EXPECT_EQ(seen().keys_stored, g_keys.size());
    EXPECT_EQ(g_client->bad_records(), 0u) << "the chip sent a TLS record that does not decode";
    // g_current changes only in run_step, so this check fails if the run ended early, and also for
    // a run with no steps.
    EXPECT_EQ(g_current + 1, g_steps.size()) << "the run ended before its last step";
    EXPECT_FALSE(g_waiting) << "the last step's answer never came";
    if (g_check) g_check(log);
  };
  host_link_scenario::run_firmware(std::move(run));
}

Step get_certificate(vumo_host::TlsKeyId key) {
  return {0, [key](vumo_host::TlsCryptoClient& c, vumo_host::IntercomHost&) {
            c.get_certificate(key, answered);
            return true;
          }};
}

Step sign(vumo_host::TlsKeyId key, Bytes message) {
  return {0, [key, message](vumo_host::TlsCryptoClient& c, vumo_host::IntercomHost&) {
            EXPECT_TRUE(c.sign(key, message, answered)) << "the client refused a message of " << message.size();
            return true;
          }};
}

Step send_raw(Bytes record, uint64_t wait_ms) {
  return {0, [record, wait_ms](vumo_host::TlsCryptoClient&, vumo_host::IntercomHost& host) {
            EXPECT_EQ(host.send(kChannel, record).outcome, vumo_host::SendOutcome::Sent);
            g_waiting = true;  // done by the timer below, or by an answer
            // The step's index is captured so that a leftover timer does nothing once a later step
            // is current.
            const size_t step = g_current;
            at_ms(now_ms() + wait_ms, [step] {
              if (g_current == step) step_done();
            });
            return true;
          }};
}

Bytes request_bytes(vumo_host::TlsRequestType type, uint16_t id, uint8_t key_id, const Bytes& message) {
  // Layout, with multi-byte fields little-endian: type at byte 0, request id at bytes 2 and 3, key
  // id at byte 4, message from byte 8, and message length at bytes 808 to 811; all other bytes
  // stay zero. For example, id 903 (0x387) gives 0x87 then 0x03.
  Bytes r(vumo_host::kTlsRequestSize, 0);
  r[0] = static_cast<uint8_t>(type);
  r[2] = static_cast<uint8_t>(id);
  r[3] = static_cast<uint8_t>(id >> 8);
  r[4] = key_id;
  std::copy(message.begin(), message.end(), r.begin() + 8);
  const uint32_t length = static_cast<uint32_t>(message.size());
  for (int i = 0; i < 4; i++) r[808 + i] = static_cast<uint8_t>(length >> (8 * i));
  return r;
}

}  // namespace tls_scenario
