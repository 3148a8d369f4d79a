// The BLE service through the host library and the simulated air: a run
// whose host drives channel Ble and whose phones (world/phone.h) scan,
// connect, discover, pair, read, write and subscribe, step by step. Each
// step waits (polled every millisecond of simulated time) until what it
// needs has happened, then acts; a step that waits longer than its limit
// fails the run with its name. Every event the host's client decodes is
// recorded with its simulated time. Each test is its own process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_link_scenario.h"
#include "vumo_host/ble_client.h"
#include "world/phone.h"

namespace ble_scenario {

using Bytes = std::vector<uint8_t>;

struct Got {
  uint64_t ms;
  vumo_host::BleEvent event;
};

struct Seen {
  std::vector<Got> events;  // in arrival order, across reboots
  uint64_t bad_records = 0;
};
Seen& seen();

struct Step {
  std::string name;
  std::function<bool()> ready;  // null: at once
  std::function<void()> act;    // may be null (a pure wait)
  uint64_t limit_ms = 5000;     // from the previous step's end
};

struct BleRun {
  uint64_t run_ms = 20000;
  std::vector<Step> steps;
  std::string state_dir;  // the device's state (flash) directory; empty: a fresh one
  // Firmware code before the services start using the settings (see
  // LinkRun::chip_setup).
  std::function<void()> chip_setup;
  bool auto_acknowledge = true;
  std::function<void(const std::string& log)> check;
};

[[noreturn]] void run(BleRun run);
// Adds the BLE part of a run (its steps, the host's client, auto_acknowledge
// and check) to a run that does more than BLE: channel Ble is announced too,
// and `link_run`'s own at_boot, on_up and check still run, each before the
// BLE part's. BleRun's run_ms, state_dir and chip_setup are `link_run`'s
// business here and are not used.
void attach(host_link_scenario::LinkRun& link_run, BleRun run);
// The host's client (a new one after every reboot of the chip).
vumo_host::BleClient& client();
// How many steps have run (for a failure's message).
size_t steps_done();
// How many times the host link came up (2 after one reboot of the chip).
size_t link_ups();

// ---- what the host saw ----

// Answers to the system command, in order.
std::vector<vumo_host::BleFrame> answers(vumo_host::BleSystemCommand command);
// Connection reports (SetStatus), in order.
std::vector<vumo_host::BleStatusReport> connection_reports();
// Service frames from the chip for `service`.
std::vector<Got> service_frames(vumo_host::BleService service);
// The ms of the first event matching `match` after `from_ms` (or -1).
int64_t first_event_ms(uint64_t from_ms, const std::function<bool(const vumo_host::BleEvent&)>& match);

// ---- steps ----

// Sends a system command and waits for its answer.
Step system(vumo_host::BleSystemCommand command, uint64_t limit_ms = 3000);
// Init, the six services with the values below, then Enable: the device
// advertises. The device name is "Desk Bar".
std::vector<Step> bring_up();
// Phones are named (world::phone): the run's world reset makes them anew,
// so steps look them up when they run.
// The phone scans, connects to what it heard, exchanges the MTU and
// discovers the database.
std::vector<Step> connect(const std::string& phone);
// The phone pairs; done when the host hears the connection report.
std::vector<Step> pair(const std::string& phone);
// The bonded phone finds the device at an address its bond resolves,
// connects and encrypts with its stored key; done when the host hears the
// connection report.
std::vector<Step> reconnect_bonded(const std::string& phone);
Step wait(std::string name, std::function<bool()> ready, uint64_t limit_ms = 5000);
Step act(std::string name, std::function<void()> act);
// Waits `ms` of simulated time.
Step pause(uint64_t ms);

// The host sets `count` values of characteristic `index` of `service`,
// value i being value_of(i), each once the chip acknowledged the one before:
// the host's pace, far faster than connection events drain the radio's
// buffers. Done when the chip acknowledged the last.
std::vector<Step> set_values(vumo_host::BleService service, uint16_t index, int count,
                             std::function<Bytes(int)> value_of);

// Waits until the worker's notifications are on (the connection's
// parameter update finished after encryption).
Step notifications_on(uint64_t limit_ms = 8000);

// The phone's value handle of a characteristic with a 128-bit UUID whose
// text form ends in `short_id` in its third and fourth bytes
// (6E4000xx-... or 0000FFxx-...); 0 when discovery did not find it.
uint16_t handle_of_128(const world::Phone& phone, uint16_t short_id);
// The phone's last result of `kind` (null: none).
const world::PhoneResult* last_result(const world::Phone& phone, world::PhoneResult::Kind kind);

}  // namespace ble_scenario
