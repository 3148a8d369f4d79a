/*
 * Prepares the crypto tests' simulated radio and builds their test data. SetUp resets the world,
 * clears the crypto faults, gives the NWP a known identity and a zero TRNG seed, and records each
 * answered command's id before powering the chip on. TearDown clears the faults and the recorder
 * before the base teardown.
 */
#include "crypto_fixture.h"

#include <algorithm>

#include "applications/services/nvm/nvm.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "sl_wifi.h"
#include "world/world.h"

namespace hal_test {

nwp_sim::RadioIdentity crypto_identity(uint8_t secret_byte) {
  nwp_sim::RadioIdentity identity;
  identity.firmware = nwp_sim::kFirmwareVersion;
  identity.wrapping_secret.fill(secret_byte);
  return identity;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // Each byte is seed + 29·i mod 256, so seed 0x10 gives 0x10, 0x2D, 0x4A and so on.
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 29);
  return b;
}

void CryptoTest::SetUp() {
  RuntimeTest::SetUp();
  world::reset();
  nwp_sim::crypto_faults() = {};
  nwp_sim::Nwp& nwp = nwp_sim::nwp();
  nwp.set_identity(crypto_identity());
  nwp.set_trng_seed(0);
  nwp.on_answer([this](uint16_t id, uint64_t, uint64_t, uint32_t) { answer_ids_.push_back(id); });
  nwp.chip_power_on();
}

void CryptoTest::TearDown() {
  nwp_sim::crypto_faults() = {};
  nwp_sim::nwp().on_answer(nullptr);
  RuntimeTest::TearDown();
}

void CryptoTest::start_radio_and_settings() {
  sl_wifi_device_configuration_t config{};
  ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
  static int radio = 0;
  quor_record_create("wifi", &radio);
  // The join waits for the settings store's start-up hook, so the store is ready before the test
  // goes on.
  quor_thread_join(start_thread("NvmHook", [] { nvm_on_system_start(); }));
}

size_t CryptoTest::answered(uint16_t id) const { return std::count(answer_ids_.begin(), answer_ids_.end(), id); }

}  // namespace hal_test
