// For fuzz targets on the key storage: the radio (whose common flash holds
// the keys) started and the settings store (its read-only switch) opened,
// as the device has them once it is up. Firmware code; once per process.
#pragma once

#include "applications/services/nvm/nvm.h"
#include "firmware_harness.h"
#include "nwp/nwp.h"
#include "quor/core/record.h"
#include "sl_wifi.h"

namespace fuzz_firmware {

inline void start_key_storage() {
  nwp_sim::nwp().chip_power_on();
  sl_wifi_device_configuration_t config{};
  FUZZ_CHECK(sl_wifi_init(&config, nullptr, nullptr) == SL_STATUS_OK);
  static int radio = 0;
  quor_record_create("wifi", &radio);  // the radio is up: the settings store may start
  nvm_on_system_start();
}

}  // namespace fuzz_firmware
