/*
 * Sets up the SDK fixture: SetUp gives the simulated NWP test_identity, turns answering on, seeds
 * its TRNG with 0 and appends its misuse reports and answers to the fixture's lists before
 * powering it on; init brings the SDK up and then empties `answers`; at runs a function at a
 * simulated-clock time.
 */
#include "sdk_fixture.h"

namespace sdk_test {

nwp_sim::RadioIdentity test_identity() {
  nwp_sim::RadioIdentity identity;
  identity.wifi_mac = {0x02, 0x00, 0x00, 0x12, 0xD6, 0x87};
  identity.ble_address = {0x06, 0x00, 0x00, 0x12, 0xD6, 0x87};
  identity.firmware = nwp_sim::kFirmwareVersion;
  identity.wrapping_secret.fill(0x5A);
  return identity;
}

void SdkTest::SetUp() {
  RuntimeTest::SetUp();
  nwp_sim::Nwp& nwp = nwp_sim::nwp();
  nwp.set_identity(test_identity());
  nwp.set_answering(true);
  nwp.set_trng_seed(0);
  nwp.set_misuse_reporter([this](const std::string& what) { misuses.push_back(what); });
  nwp.on_answer([this](uint16_t id, uint64_t doorbell, uint64_t answer, uint32_t status) {
    answers.push_back({id, doorbell, answer, status});
  });
  // Powered on only after the hooks are set, so nothing the NWP reports is missed.
  nwp.chip_power_on();
}

void SdkTest::init() {
  sl_wifi_device_configuration_t config{};
  config.boot_option = 0x31;
  config.band = SL_WIFI_BAND_MODE_2_4GHZ;
  config.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
  ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
  answers.clear();  // the station's start: tests look at their own commands
}

void SdkTest::at(uint64_t at_cycles, std::function<void()> fn) {
  rtos_sim::HostScope host;
  rtos_sim::schedule_event(at_cycles, std::move(fn));
}

uint64_t SdkTest::now_cycles() { return rtos_sim::now_cycles(); }

}  // namespace sdk_test
