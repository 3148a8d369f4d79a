// Settings through every power cut: the whole firmware runs a scripted
// sequence of settings (writes, replaces, deletes, counters, enough churn to
// repack the store) through the settings store, once to count its flash
// operations K, then once per n in 1..K with the power cut in the middle of
// the n-th. After each cut the device powers up again and a check on the
// device finds every setting as the script left it before the interrupted
// step or as that step leaves it, never torn, and every earlier step's
// effect intact. One process, one device, K cuts and reboots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "chip/flash.h"
#include "device/device.h"
#include "model/flash_model.h"
#include "model/nor_flash.h"
#include "nvm.h"
#include "nvm3.h"
#include "quor/core/kernel.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"
#include "timers.h"
#include "world/uart_wire.h"
#include "world/world.h"

extern "C" int firmware_main();

namespace {

// The native build cuts at every operation; the sanitizer and 32-bit
// builds, ten to twenty times slower, at every eighth (they are there for
// memory errors and the target's layouts, which every cut exercises alike).
#if !defined(VUMO_SWEEP_STRIDE)
#define VUMO_SWEEP_STRIDE 1
#endif
constexpr uint64_t kCutStride = VUMO_SWEEP_STRIDE;

// ---- the script and what each prefix of it leaves --------------------------------

struct Step {
  enum Kind { Write, Delete, Counter } kind;
  uint32_t key;
  std::vector<uint8_t> bytes;  // Write
  uint32_t value = 0;          // Counter
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; i++) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}

std::vector<Step> make_script() {
  std::vector<Step> s;
  s.push_back({Step::Write, NvmKeyBlePairingData, pattern(118, 1)});
  s.push_back({Step::Counter, NvmKeyCryptoAccessMode, {}, 0});
  s.push_back({Step::Write, 0x10010, pattern(1000, 2)});
  s.push_back({Step::Counter, NvmKeyCryptoAccessMode, {}, 1});
  s.push_back({Step::Write, NvmKeyBlePairingData, pattern(118, 3)});
  s.push_back({Step::Delete, 0x10010, {}});
  s.push_back({Step::Write, 0x10011, pattern(4000, 4)});
  // Churn: more than the area holds live, so the store repacks on the way.
  for (uint8_t i = 0; i < 14; i++) s.push_back({Step::Write, 0x10012u + i % 3u, pattern(1500, 10 + i)});
  s.push_back({Step::Counter, NvmKeyCryptoAccessMode, {}, 0});
  s.push_back({Step::Delete, 0x10011, {}});
  s.push_back({Step::Write, NvmKeyBlePairingData, pattern(118, 5)});
  return s;
}

// A setting as the store holds it: data bytes, or a counter's value.
struct Value {
  bool counter = false;
  std::vector<uint8_t> bytes;
  uint32_t count = 0;
  bool operator==(const Value&) const = default;
};
using State = std::map<uint32_t, Value>;

// states[i]: the settings after the first i steps.
std::vector<State> expected_states(const std::vector<Step>& script) {
  std::vector<State> states{State{}};
  for (const Step& step : script) {
    State next = states.back();
    switch (step.kind) {
      case Step::Write: next[step.key] = Value{false, step.bytes, 0}; break;
      case Step::Delete: next.erase(step.key); break;
      case Step::Counter: next[step.key] = Value{true, {}, step.value}; break;
    }
    states.push_back(std::move(next));
  }
  return states;
}

// ---- what lives outside the chip (kept through every reset) ---------------------

enum class Phase { Script, Verify };

struct Sweep {
  std::vector<Step> script = make_script();
  std::vector<State> states = expected_states(script);
  Phase phase = Phase::Script;
  uint64_t cut_at = 0;        // 0: the counting run
  uint64_t operations = 0;    // K, from the counting run
  size_t steps_done = 0;      // steps the script finished in this run
  uint64_t cuts_checked = 0;
  uint64_t boots_seen = 0;
  bool finished = false;
  std::vector<std::string> failures;
  std::string log;
};

Sweep& sweep() {
  static Sweep* s = new Sweep();
  return *s;
}

void fail(const std::string& what) {
  rtos_sim::HostScope host;  // called on the device: the record is the host's, not the firmware heap's
  Sweep& s = sweep();
  if (s.failures.size() < 20) {
    s.failures.push_back("cut at flash operation " + std::to_string(s.cut_at) + " (after " +
                         std::to_string(s.steps_done) + " steps): " + what);
  }
}

// ---- on the device -----------------------------------------------------------------

bool apply(Nvm* nvm, const Step& step) {
  switch (step.kind) {
    case Step::Write: return nvm_write(nvm, step.key, step.bytes.data(), step.bytes.size());
    case Step::Delete: return nvm_delete(nvm, step.key);
    case Step::Counter: return nvm_write_counter(nvm, step.key, step.value);
  }
  return false;
}

// What the store holds for `key`, if anything.
bool read_value(Nvm* nvm, uint32_t key, Value* out) {
  uint32_t type = 0;
  size_t len = 0;
  if (nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &len) != ECODE_NVM3_OK) return false;
  out->counter = type == NVM3_OBJECTTYPE_COUNTER;
  if (out->counter) return nvm_read_counter(nvm, key, &out->count);
  out->bytes.assign(len, 0);
  return len == 0 || nvm_read(nvm, key, out->bytes.data(), len);
}

// Every key the script touches holds its value in `before` or in `after`
// (the interrupted step's two sides), and the whole store is one of them.
void verify(Nvm* nvm) {
  Sweep& s = sweep();
  const State& before = s.states[s.steps_done];
  const State& after = s.states[std::min(s.steps_done + 1, s.states.size() - 1)];
  State found;
  for (const State* state : {&before, &after}) {
    for (const auto& [key, value] : *state) {
      Value v;
      if (read_value(nvm, key, &v)) found[key] = v;
    }
  }
  if (nvm3_countObjects(nvm3_defaultHandle) != found.size()) fail("the store holds objects the script never wrote");
  if (found != before && found != after) {
    std::string keys;
    for (const auto& [key, value] : found) {
      auto b = before.find(key);
      auto a = after.find(key);
      bool old_value = b != before.end() && b->second == value;
      bool new_value = a != after.end() && a->second == value;
      if (!old_value && !new_value) keys += " " + std::to_string(key);
    }
    fail("the settings are neither the old nor the new ones (keys that match neither:" + keys + ")");
  }
}

void run_on_device(void*, uint32_t) {
  QuorThread* t = quor_thread_alloc_ex("SettingsScript", 4096, [](void*) -> int32_t {
    Sweep& s = sweep();
    static int radio = 0;
    quor_record_create("wifi", &radio);  // the radio is up: the settings store starts
    auto* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
    if (s.phase == Phase::Verify) {
      verify(nvm);
      s.cuts_checked++;
      s.cut_at += kCutStride;
      s.phase = Phase::Script;
      device::reset();
      return 0;
    }
    chip_sim::PowerRail& rail = chip_sim::device_power_rail();
    uint64_t start = rail.operations();
    if (s.cut_at > 0) rail.plan_cut(s.cut_at, s.cut_at);
    s.steps_done = 0;
    for (const Step& step : s.script) {
      if (!apply(nvm, step)) {
        if (!rail.powered()) break;  // the cut: the chip stops at its next step
        fail("step " + std::to_string(s.steps_done) + " failed with the power on");
      }
      s.steps_done++;
    }
    if (!rail.powered()) {
      for (;;) quor_delay_ms(1);  // the core takes the power loss at its next step
    }
    if (s.cut_at == 0) {
      s.operations = rail.operations() - start;
      s.cut_at = 1;
      device::reset();
      return 0;
    }
    // The planned cut lay beyond the script's last operation: done.
    rail.plan_cut(0, 0);
    s.finished = true;
    vTaskEndScheduler();
    return 0;
  }, nullptr);
  quor_thread_start(t);
}

TEST(SettingsPowerCut, EverySettingIsOldOrNewAfterEveryCut) {
  rtos_sim::set_time_mode(rtos_sim::TimeMode::Virtual);
  rtos_sim::set_time_limit(4ull * 3600 * 1000);  // far beyond the sweep: a hang ends as a failure
  world::reset();
  std::string error;
  ASSERT_TRUE(device::start("", "", error)) << error;
  static world::UartWire log_port(chip_sim::UartPort::UlpUart);
  log_port.on_chip_byte([](uint8_t byte, uint64_t) { sweep().log.push_back(static_cast<char>(byte)); });
  device::on_boot([](uint64_t, device::StartCause) {
    Sweep& s = sweep();
    s.boots_seen++;
    if (s.phase == Phase::Script) {
      // A fresh store for each run of the script.
      std::vector<uint8_t> blank(NVM3_DEFAULT_AREA_SIZE, 0xFF);
      chip_sim::app_flash().force_bytes(NVM3_DEFAULT_AREA_ADDRESS - CHIP_FLASH_BASE, blank.data(),
                                        NVM3_DEFAULT_AREA_SIZE);
    }
  });
  device::on_power_lost([] {
    sweep().phase = Phase::Verify;
    rtos_sim::HostScope host;
    rtos_sim::schedule_event(rtos_sim::now_cycles() + rtos_sim::kCyclesPerTick * 5, [] { device::power_on(); });
  });
  rtos_sim::set_start_hook([] { xTimerPendFunctionCall(run_on_device, nullptr, 0, 0); });
  rtos_sim::set_halt_hook([] {
    std::fprintf(stderr, "---- the firmware halted; log port ----\n%s\n", sweep().log.c_str());
  });
  rtos_sim::set_stop_hook([] {
    Sweep& s = sweep();
    EXPECT_EQ(rtos_sim::stop_reason(), rtos_sim::StopReason::Ended) << "the sweep did not finish";
    EXPECT_TRUE(s.finished);
    EXPECT_GT(s.operations, 40u) << "the script should take many flash operations";
    EXPECT_EQ(s.cuts_checked, (s.operations - 1) / kCutStride + 1) << "one cut per flash operation of the script";
    EXPECT_EQ(s.boots_seen, 2 * s.cuts_checked + 2) << "a script run and a check per cut";
    EXPECT_EQ(s.log.find("damaged"), std::string::npos) << "a power cut is not damage";
    for (const std::string& f : s.failures) ADD_FAILURE() << f;
    std::printf("flash operations in the script: %llu; cuts checked: %llu; starts: %llu\n",
                static_cast<unsigned long long>(s.operations), static_cast<unsigned long long>(s.cuts_checked),
                static_cast<unsigned long long>(s.boots_seen));
    std::fflush(nullptr);
    device::remove_temporary_state();
    _exit(testing::Test::HasFailure() ? 1 : 0);
  });
  device::run(firmware_main);
  ADD_FAILURE() << "the device's run returned";
}

}  // namespace
