// Settings through every power cut: the whole firmware runs a scripted
// sequence of settings (writes, replaces, deletes, counters, enough churn to
// repack the store) through the settings store, once to count its flash
// operations K, then once per n in 1..K with the power cut in the middle of
// the n-th. After each cut the device powers up again and a check on the
// device finds every setting as the script left it before the interrupted
// step or as that step leaves it, never torn, and every earlier step's
// effect intact. One process, one device, K cuts and reboots.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chip/flash.h"
#include "model/flash_model.h"
#include "nvm.h"
#include "nvm3.h"
#include "power_cut_sweep.h"
#include "quor/core/record.h"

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

// The script and what each prefix of it leaves, kept through every reset.
const std::vector<Step>& script() { return power_cut_sweep::kept<make_script>(); }
std::vector<State> make_states() { return expected_states(script()); }
const std::vector<State>& states() { return power_cut_sweep::kept<make_states>(); }

using power_cut_sweep::fail;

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
void verify(Nvm* nvm, size_t steps_done) {
  const State& before = states()[steps_done];
  const State& after = states()[std::min(steps_done + 1, states().size() - 1)];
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

Nvm* g_nvm;

TEST(SettingsPowerCut, EverySettingIsOldOrNewAfterEveryCut) {
  states();  // made here, on the host's heap: the device's heap does not survive its resets
  power_cut_sweep::Script sweep;
  sweep.thread_name = "SettingsScript";
  sweep.steps = script().size();
  sweep.stride = kCutStride;
  sweep.prepare = [] {
    static int radio = 0;
    quor_record_create("wifi", &radio);  // the radio is up: the settings store starts
    g_nvm = static_cast<Nvm*>(quor_record_open("nvm"));
  };
  sweep.apply = [](size_t i) { return apply(g_nvm, script()[i]); };
  sweep.check = [](size_t steps_done) { verify(g_nvm, steps_done); };
  sweep.fresh = [] {
    // A fresh store for each run of the script.
    std::vector<uint8_t> blank(NVM3_DEFAULT_AREA_SIZE, 0xFF);
    chip_sim::app_flash().force_bytes(NVM3_DEFAULT_AREA_ADDRESS - CHIP_FLASH_BASE, blank.data(), NVM3_DEFAULT_AREA_SIZE);
  };
  power_cut_sweep::run(std::move(sweep), [](const power_cut_sweep::Totals& t) {
    EXPECT_GT(t.operations, 40u) << "the script should take many flash operations";
    EXPECT_EQ(t.boots_seen, 2 * t.cuts_checked + 2) << "a script run and a check per cut";
    EXPECT_EQ(t.log.find("damaged"), std::string::npos) << "a power cut is not damage";
  });
}

}  // namespace
