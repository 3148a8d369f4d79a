// Harness for the Wi-Fi station's tests: the SDK's harness with an empty
// air, the NWP's events recorded at the moment it queues them, and what
// reaches the SDK's callbacks and the data hook (this program's own
// sl_si91x_host_process_data_frame) recorded with the thread's clock.
#pragma once

#include <string>
#include <vector>

#include "chip/nwp_commands.h"
#include "nwp/wifi_timing.h"
#include "quor/core/kernel.h"
#include "sdk_fixture.h"
#include "sl_wifi.h"
#include "world/air.h"

namespace sdk_test {

struct ModuleState {
  uint64_t cycles;
  uint8_t state;
  uint8_t reason;
  bool operator==(const ModuleState&) const = default;
};

struct Frame {
  uint64_t cycles;
  std::vector<uint8_t> buffer;  // the whole data buffer: descriptor, then frame
};

// What this program's data hook does with each frame.
struct DataHook {
  std::vector<Frame> frames;
  uint32_t hold_ms = 0;  // the hook holds the SDK's thread this long per frame
};
DataHook& data_hook();

struct Recorded {
  // Queued by the NWP (exact cycles).
  std::vector<ModuleState> states;
  std::vector<std::pair<uint64_t, NwpWifiScanDone>> scans_done;
  // Seen by the callbacks (on the SDK's thread, the thread's clock).
  std::vector<sl_wifi_event_t> scan_events;
  std::vector<uint32_t> scan_words;  // the count, or the status on failure
  std::vector<ModuleState> stats_seen;
};

class WifiTest : public SdkTest {
 protected:
  void SetUp() override;

  // In a test thread: sl_wifi_init and both callbacks registered.
  void start_station();
  // In a test thread: the passphrase as the default credential (unless
  // null), then sl_wifi_connect with `security` and a 120 s limit.
  static sl_status_t join(const std::string& ssid, sl_wifi_security_t security, const char* passphrase);
  // An access point on the air.
  static world::AccessPoint* add_ap(const std::string& ssid, uint8_t security, const std::string& passphrase,
                                    uint8_t channel = 6, int rssi_dbm = -50);
  // The answer to the last command `id`.
  const Answer& last_answer(uint16_t id) const;

  Recorded seen;
};

}  // namespace sdk_test
