/*
 * Drives a scripted BLE scenario on top of the host link. A list of Steps is polled once per
 * simulated millisecond: each step waits for its ready condition, then acts, and the BleClient's
 * decoded events are recorded in seen() with their time. State lives in file-scope globals shared
 * by the hooks and the step closures. attach hooks the step driver, client creation and final
 * checks into a LinkRun, calling each of the run's own hooks first. run builds a LinkRun from a
 * BleRun and hands it to run_firmware, and the remaining functions build Steps or query the
 * recorded events.
 */
#include "ble_scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ble_worker.h"
#include "vumo_host/frame.h"

namespace ble_scenario {
namespace {

using host_link_scenario::at_ms;
using host_link_scenario::now_ms;
using vumo_host::BleService;
using vumo_host::BleSystemCommand;

constexpr uint8_t kBle = static_cast<uint8_t>(vumo_host::Channel::Ble);

// The script and its cursor. g_next indexes the step now waiting, and g_step_since_ms is when it
// began waiting, the start from which its limit_ms counts.
std::vector<Step> g_steps;
size_t g_next = 0;
uint64_t g_step_since_ms = 0;
// g_running makes on_up start the poll chain only at the first link-up; g_failed ends the chain
// after the first step that times out.
bool g_running = false;
bool g_failed = false;
bool g_auto_acknowledge = true;
size_t g_link_ups = 0;
// Replaced by new_client at boot and at every link-up.
std::unique_ptr<vumo_host::BleClient> g_client;

// Runs every consecutive step that is ready in one call, so steps with no ready condition run back
// to back in the same millisecond. A step still waiting past its limit records one failure and
// stops the script. For example, with limit 5000 and a step that began waiting at t=100, the
// failure fires at the first poll at t=5101.
void poll() {
  while (!g_failed && g_next < g_steps.size()) {
    Step& step = g_steps[g_next];
    if (step.ready && !step.ready()) {
      if (now_ms() - g_step_since_ms > step.limit_ms) {
        g_failed = true;
        ADD_FAILURE() << "step " << g_next << " \"" << step.name << "\" still waits after " << step.limit_ms << " ms";
      }
      break;
    }
    if (step.act) step.act();
    g_next++;
    g_step_since_ms = now_ms();
  }
  // Reschedules itself one simulated ms later while steps remain and nothing has failed.
  if (!g_failed && g_next < g_steps.size()) at_ms(now_ms() + 1, poll);
}

void new_client(vumo_host::IntercomHost& host) {
  g_client.reset();  // first: the old one unregisters its handler when it goes
  g_client = std::make_unique<vumo_host::BleClient>(
      host, [](const vumo_host::BleEvent& event) { seen().events.push_back({now_ms(), event}); },
      [](std::span<const uint8_t>) { seen().bad_records++; });
  // Each new client takes the run's auto-acknowledge setting.
  g_client->set_auto_acknowledge(g_auto_acknowledge);
}

bool is_answer(const vumo_host::BleEvent& e, BleSystemCommand command) {
  return e.kind == vumo_host::BleEvent::Kind::Answer && e.frame.command == static_cast<uint8_t>(command);
}

}  // namespace

Seen& seen() {
  static Seen s;
  return s;
}

vumo_host::BleClient& client() { return *g_client; }
size_t steps_done() { return g_next; }
size_t link_ups() { return g_link_ups; }

void attach(host_link_scenario::LinkRun& run, BleRun ble_run) {
  // Ble is added only if it is absent, so attaching to a run that already announces it does not
  // list the channel twice.
  if (std::find(run.host.announce.begin(), run.host.announce.end(), kBle) == run.host.announce.end()) {
    run.host.announce.push_back(kBle);
  }
  g_steps = std::move(ble_run.steps);
  g_auto_acknowledge = ble_run.auto_acknowledge;
  // Each hook captures the run's previous hook and calls it before the BLE part.
  run.at_boot = [before = std::move(run.at_boot)](vumo_host::IntercomHost& host) {
    if (before) before(host);
    new_client(host);
  };
  run.on_up = [before = std::move(run.on_up)](vumo_host::IntercomHost& host) {
    if (before) before(host);
    g_link_ups++;
    new_client(host);  // after a reboot the chip counts from zero again
    // A later link-up, after a reboot, only replaces the client; the script keeps its place and
    // its timing.
    if (g_running) return;
    g_running = true;
    g_step_since_ms = now_ms();
    poll();
  };
  run.check = [before = std::move(run.check), check = std::move(ble_run.check)](
                  vumo_host::IntercomHost& host, const std::string& log, const host_link_scenario::ChipPeer& chip) {
    if (before) before(host, log, chip);
    // Checks that the link is up, that no record failed to decode, that every step ran and that
    // the log has no BLE service error line, then runs the test's own check.
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    EXPECT_EQ(seen().bad_records, 0u) << "the chip sent a BLE record that does not decode";
    EXPECT_EQ(g_next, g_steps.size()) << "the run ended before its steps did";
    EXPECT_EQ(log.find("[E][Ble"), std::string::npos) << "an error of the BLE service";
    if (check) check(log);
  };
}

// run_ms, state_dir and chip_setup are copied before attach moves ble_run away.
[[noreturn]] void run(BleRun ble_run) {
  host_link_scenario::LinkRun run;
  run.run_ms = ble_run.run_ms;
  run.state_dir = ble_run.state_dir;
  run.chip_setup = ble_run.chip_setup;
  attach(run, std::move(ble_run));
  host_link_scenario::run_firmware(std::move(run));
}

// Scans every recorded event on each call, so the result includes answers from before any reboot.
std::vector<vumo_host::BleFrame> answers(BleSystemCommand command) {
  std::vector<vumo_host::BleFrame> out;
  for (const Got& got : seen().events) {
    if (is_answer(got.event, command)) out.push_back(got.event.frame);
  }
  return out;
}

std::vector<vumo_host::BleStatusReport> connection_reports() {
  std::vector<vumo_host::BleStatusReport> out;
  for (const Got& got : seen().events) {
    if (got.event.kind == vumo_host::BleEvent::Kind::Connection) out.push_back(*got.event.status);
  }
  return out;
}

std::vector<Got> service_frames(BleService service) {
  std::vector<Got> out;
  for (const Got& got : seen().events) {
    if (got.event.kind == vumo_host::BleEvent::Kind::Service &&
        got.event.frame.service_index == static_cast<uint16_t>(service)) {
      out.push_back(got);
    }
  }
  return out;
}

// An event at exactly from_ms counts; the first match in arrival order wins.
int64_t first_event_ms(uint64_t from_ms, const std::function<bool(const vumo_host::BleEvent&)>& match) {
  for (const Got& got : seen().events) {
    if (got.ms >= from_ms && match(got.event)) return static_cast<int64_t>(got.ms);
  }
  return -1;
}

Step wait(std::string name, std::function<bool()> ready, uint64_t limit_ms) {
  return {std::move(name), std::move(ready), nullptr, limit_ms};
}

Step act(std::string name, std::function<void()> fn) { return {std::move(name), nullptr, std::move(fn)}; }

// The deadline is set on this step's first poll, not when the Step is built. The limit of ms+10
// allows for the 1 ms poll granularity, and the shared_ptr keeps the deadline across copies of the
// closure.
Step pause(uint64_t ms) {
  auto until = std::make_shared<uint64_t>(0);
  return {"pause", [until, ms] {
            if (*until == 0) *until = now_ms() + ms;
            return now_ms() >= *until;
          },
          nullptr, ms + 10};
}

// The ready check sends the command on its first call and sets the target to the current count of
// answers plus one, so an answer seen before sending does not count. For example, with two Init
// answers already recorded the target is 3. *before stays nonzero afterwards, so the command goes
// out only once.
Step system(BleSystemCommand command, uint64_t limit_ms) {
  // Sends when its turn comes, then the next step waits for the answer.
  auto before = std::make_shared<size_t>(0);
  return {std::string("system command ") + std::to_string(static_cast<int>(command)) + " and its answer",
          [before, command] {
            if (*before == 0) {
              *before = answers(command).size() + 1;
              const auto outcome = client().system(command).outcome;
              // Held counts as success, as well as Sent.
              EXPECT_TRUE(outcome == vumo_host::SendOutcome::Sent || outcome == vumo_host::SendOutcome::Held);
            }
            return answers(command).size() >= *before;
          },
          nullptr, limit_ms};
}

std::vector<Step> bring_up() {
  std::vector<Step> steps;
  // Enable is only sent once every service index below kBleServiceCount has an Init frame back.
  steps.push_back(system(BleSystemCommand::Init));
  steps.push_back(act("the six services' Init", [] {
    const Bytes name = {'D', 'e', 's', 'k', ' ', 'B', 'a', 'r'};
    client().init_service(BleService::GenericAccess, {{0, name}, {1, {0x80, 0x08}}});
    client().init_service(BleService::GenericAttribute, {});
    client().init_service(BleService::DeviceInfo, {{0, {'V', 'B', '0', '1'}}, {1, {'A'}}, {2, {'1', '.', '0'}}});
    client().init_service(BleService::Battery, {{0, {77}}});
    client().init_service(BleService::NordicUart, {});
    client().init_service(BleService::Hm10Uart, {});
  }));
  steps.push_back(wait("every service answers its Init", [] {
    for (uint16_t s = 0; s < vumo_host::kBleServiceCount; s++) {
      bool answered = false;
      for (const Got& got : service_frames(static_cast<BleService>(s))) {
        // Any recorded frame for the service whose command is Init counts, whatever its type.
        answered |= got.event.frame.command == static_cast<uint8_t>(vumo_host::BleServiceCommand::Init);
      }
      if (!answered) return false;
    }
    return true;
  }));
  steps.push_back(system(BleSystemCommand::Enable));
  return steps;
}

std::vector<Step> connect(const std::string& name) {
  return {
      wait(name + " hears the device", [name] { return world::phone(name).scan().has_value(); }),
      act(name + " connects, exchanges the MTU and discovers",
          [name] {
            // The act scans again to get the address it connects to.
            world::Phone& p = world::phone(name);
            p.connect(p.scan()->address);
            p.exchange_mtu();
            p.discover();
          }),
      wait(name + " is connected and idle",
           [name] { return world::phone(name).connected() && world::phone(name).idle(); }, 10000),
  };
}

// Runs `start` (counting the connection reports first); the next step waits
// for a new one that says Connected.
std::vector<Step> until_reported_connected(std::string name, std::function<void()> start) {
  // The count of connection reports taken just before start runs. The wait needs a report newer
  // than that, and the latest one must say Connected.
  auto before = std::make_shared<size_t>(0);
  return {
      act(name,
          [before, start] {
            *before = connection_reports().size();
            start();
          }),
      wait("the host hears the phone is connected",
           [before] {
             const auto reports = connection_reports();
             // Only the last report is checked, so a Connected followed by any other status does
             // not satisfy the wait.
             return reports.size() > *before && reports.back().status == vumo_host::BleStatus::Connected;
           },
           10000),
  };
}

std::vector<Step> pair(const std::string& name) {
  return until_reported_connected(name + " pairs", [name] { world::phone(name).pair(); });
}

std::vector<Step> reconnect_bonded(const std::string& name) {
  std::vector<Step> steps = {wait(name + " hears the device at an address its bond resolves", [name] {
    const auto heard = world::phone(name).scan();
    // Only a scan result flagged resolved lets the reconnect go ahead.
    return heard && heard->resolved;
  })};
  for (Step& step : until_reported_connected(name + " connects and encrypts", [name] {
         world::Phone& p = world::phone(name);
         p.connect(p.scan()->address);
         p.encrypt();
       })) {
    steps.push_back(std::move(step));
  }
  return steps;
}

std::vector<Step> set_values(BleService service, uint16_t index, int count, std::function<Bytes(int)> value_of) {
  // The chip's Update Responses for `service` so far.
  const auto updates = [service] {
    size_t n = 0;
    for (const Got& got : service_frames(service)) {
      // Adds the bool as 0 or 1.
      n += got.event.frame.type == vumo_host::BleFrameType::Response &&
           got.event.frame.command == static_cast<uint8_t>(vumo_host::BleServiceCommand::Update);
    }
    return n;
  };
  auto before = std::make_shared<size_t>(0);
  // The baseline is taken when the script reaches this step, not when the steps are built, so
  // acknowledgements for earlier steps are not counted.
  std::vector<Step> steps = {act("count the acknowledgements so far", [before, updates] { *before = updates(); })};
  for (int i = 0; i < count; i++) {
    steps.push_back(act("value " + std::to_string(i), [service, index, i, value_of] {
      // Only Sent passes here, unlike system(), which also accepts Held.
      const auto outcome = client().set_value(service, index, value_of(i)).outcome;
      EXPECT_EQ(outcome, vumo_host::SendOutcome::Sent) << "value " << i;
    }));
    // Value i waits for i+1 acknowledgements above the baseline; with a baseline of 4, value 0
    // waits for 5 and value 2 for 7.
    steps.push_back(wait("value " + std::to_string(i) + " acknowledged",
                         [before, updates, i] { return updates() >= *before + i + 1; }));
  }
  return steps;
}

Step notifications_on(uint64_t limit_ms) {
  // A worker that does not exist yet counts as not ready.
  return wait("notifications on",
              [] { return ble_worker_get() != nullptr && ble_worker_get()->transport->set.enabled; }, limit_ms);
}

uint16_t handle_of_128(const world::Phone& phone, uint16_t short_id) {
  for (const world::GattCharacteristic& c : phone.characteristics()) {
    // Least significant byte first: the text's bytes 2 and 3 are at 13 and 12.
    if (c.uuid.size() == 16 && c.uuid[13] == (short_id >> 8) && c.uuid[12] == (short_id & 0xFF)) return c.value;
  }
  // 0 when no 16-byte UUID matches.
  return 0;
}

const world::PhoneResult* last_result(const world::Phone& phone, world::PhoneResult::Kind kind) {
  const world::PhoneResult* found = nullptr;
  for (const world::PhoneResult& r : phone.results()) {
    // Each match overwrites the last one, so the pointer returned is the last match in results
    // order.
    if (r.kind == kind) found = &r;
  }
  return found;
}

}  // namespace ble_scenario
