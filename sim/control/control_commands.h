// The simulator's control commands: one text line in, one reply line out,
// acting on the world through world::controls and the LED observer. The
// protocol (ASCII, keywords in any case, replies starting with "ok" or
// "error: "):
//
//   press|release ok|back|start          -> ok
//   click ok|back|start [MS]             -> ok (released MS ms later, default 100, 1..60000)
//   switch vumo|status|off|apps|settings -> ok
//   turn STEPS [STEP_US]                 -> ok (STEPS -1000..1000 but not 0, positive
//                                           clockwise; STEP_US per detent, default 20000, >= 4)
//   led                                  -> led R G B (each colour's level 0..1, 4 decimals)
//   watch led / unwatch led              -> ok; while watching, pushed "led R G B" lines
//   reset                                -> ok (the chip resets: the firmware starts again)
//   power off / power on                 -> ok (off: the chip stops until power on)
//   power cut N [SEED]                   -> ok (the power fails during the N-th flash
//                                           operation from now, 1..1000000000: on a
//                                           device that is off, of its next run; SEED
//                                           chooses what the torn operation leaves)
//   ap add SSID SECURITY [PASSPHRASE] [CHANNEL] [RSSI]
//   ap remove|vanish|appear|drop SSID, ap passphrase SSID PASSPHRASE
//                                        -> ok (see ap_command.cpp: the air's
//                                           access points, world/air.h)
//   ap list                              -> ok aps: SSID SECURITY ch N RSSI dBm BSSID on|off [station]; ...
//   crypto fail|nowrap|trng-repeat on|off -> ok (the radio's crypto accelerator fails every
//                                           operation, has no key wrapping (0x1CCA1), or
//                                           asks for every TRNG draw to be repeated;
//                                           nwp/crypto_faults.h)
//   crypto                               -> ok crypto faults: none|fail nowrap trng-repeat (those on)
//   phone [NAME] scan|connect|mtu|discover|pair|encrypt|forget|disconnect|status,
//   phone [NAME] read H|write H HEX|write-command H HEX|subscribe H notify|indicate|off,
//   phone list                           -> ok ... (see phone_command.cpp: BLE phones, world/phone.h)
//   ble record FILE|off                  -> ok (the BLE air as pcap, world/ble_air.h)
//   help                                 -> ok commands: ...
//
// Everything here runs on the simulated core (a test body, or work the
// server posts there); it needs no socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "world/controls.h"

namespace sim_control {

// Longest command line a client may send, without its line end.
constexpr size_t kMaxLineBytes = 256;
// A watching client gets at most one LED line per this much simulated time.
constexpr uint64_t kLedPushIntervalUs = 10000;
// How often the LED is sampled for a watching client.
constexpr uint32_t kLedSamplePeriodUs = 1000;

// "led R G B" with each colour's level to 4 decimals.
std::string format_led(const world::controls::Led& led);

// One client's state between its lines: whether it watches the LED, and the
// LED line it still owes. Lives on the simulated core; must not move once
// watching (hardware events point at it), so keep it where it was made.
class Session {
 public:
  // `push_line` sends a line the client did not ask for (a pushed LED
  // state), without its line end; it runs on the core and must not block.
  explicit Session(std::function<void(const std::string&)> push_line);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool watching_led() const { return watch_id_ != 0; }
  void watch_led();
  void unwatch_led();

 private:
  void led_changed(const world::controls::Led& led);
  void push_pending();

  std::function<void(const std::string&)> push_line_;
  uint32_t watch_id_ = 0;
  // Coalescing: the latest state not yet pushed, and when a push may go.
  world::controls::Led pending_{};
  bool has_pending_ = false;
  uint64_t push_event_ = 0;
  bool pushed_before_ = false;
  uint64_t last_push_cycles_ = 0;
  std::string last_line_;
};

// Runs one command line (without its line end) for `session`; returns the
// reply without its line end.
std::string execute(const std::string& line, Session& session);

}  // namespace sim_control
