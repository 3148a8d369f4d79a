// The TLS signing service through the host library: a run that first
// writes the test's identities into the device's key storage as firmware
// code (a private key plain, or wrapped by the chip's own key wrapping, and
// certificates), then has the host send requests step by step (each step
// once the previous request's answer, or time-out, has arrived) and
// records every answer with its simulated time. Each test is its own
// process (the firmware has process-wide state).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "quor_hal/crypto_types.h"
#include "vumo_host/tls_crypto_client.h"

namespace tls_scenario {

using Bytes = std::vector<uint8_t>;

// A key written to the main partition before the host's first request.
struct StoredKey {
  QuorHalCryptoKeyType type;
  uint32_t id;
  Bytes data;
  bool wrap = false;  // wrapped by the chip first (quor_hal_crypto_wrap_key)
};

struct Got {
  uint64_t ms;
  vumo_host::TlsResponse response;
};

struct Seen {
  std::vector<Got> answers;  // in arrival order, time-outs too
  uint64_t keys_stored = 0;  // keys the chip side wrote
  uint64_t store_failures = 0;
};
Seen& seen();

// What the host does `delay_ms` after the previous step is done (the first:
// once the link is up and the keys are stored). A step whose `act` returns
// true is done when its answer arrives; false, at once.
struct Step {
  uint64_t delay_ms = 0;
  std::function<bool(vumo_host::TlsCryptoClient& client, vumo_host::IntercomHost& host)> act;
};

struct TlsRun {
  uint64_t run_ms = 5000;
  uint32_t timeout_ms = 1000;  // the client's time-out per request
  std::vector<StoredKey> keys;
  std::vector<Step> steps;
  // Called when the run ends, with the log port's text.
  std::function<void(const std::string& log)> check;
};

[[noreturn]] void run(TlsRun run);

// Steps: a request whose answer is recorded.
Step get_certificate(vumo_host::TlsKeyId key);
Step sign(vumo_host::TlsKeyId key, Bytes message);
// Raw bytes on the channel (not through the client); done `wait_ms` later.
Step send_raw(Bytes record, uint64_t wait_ms = 100);

// Ends the current step that is waiting (for steps of a test's own that
// wait for something other than an answer).
void step_done();

// The client's counters, at the end of the run.
const vumo_host::TlsCryptoClient& client();

// A request record as the client would encode it, for malformed variants.
Bytes request_bytes(vumo_host::TlsRequestType type, uint16_t id, uint8_t key_id, const Bytes& message);

}  // namespace tls_scenario
