// Harness for the crypto engine's and the key storage's tests: the runtime
// on the simulated chip with the NWP powered on at time 0 (a known wrapping
// secret, no crypto faults), and, from inside a test body, the radio's
// command path and the settings store started as on the device.
#pragma once

#include <string>
#include <vector>

#include "nwp/crypto_faults.h"
#include "nwp/nwp.h"
#include "runtime_fixture.h"

namespace hal_test {

using Bytes = std::vector<uint8_t>;

// The identity of the device a test runs on; `secret_byte` fills its
// wrapping secret.
nwp_sim::RadioIdentity crypto_identity(uint8_t secret_byte = 0x5A);

class CryptoTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // In a test body: sl_wifi_init, then the settings store's start-up hook
  // (record "nvm").
  void start_radio_and_settings();

  // Commands the NWP answered with `id` since SetUp (or the last clear).
  size_t answered(uint16_t id) const;
  void clear_answers() { answer_ids_.clear(); }

 private:
  std::vector<uint16_t> answer_ids_;
};

// `n` bytes of a pattern that starts at `seed`.
Bytes pattern(size_t n, uint8_t seed);

}  // namespace hal_test
