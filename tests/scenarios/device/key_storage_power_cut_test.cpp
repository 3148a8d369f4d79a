// Keys through every power cut: the whole firmware runs a scripted sequence
// of key-storage writes and wipes on the radio's common flash, once to count
// its flash operations K, then once per n in 1..K with the power cut in the
// middle of the n-th. After each cut the device powers up again and a check
// on the device finds every key that the interrupted step does not touch
// intact, the step's own keys intact or absent (never other bytes), and no
// key the script never wrote. One process, one device, K cuts and reboots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nwp/nwp.h"
#include "power_cut_sweep.h"
#include "quor/core/record.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"
#include "sl_nwp_host.h"
#include "sl_wifi.h"

namespace {

#if !defined(VUMO_SWEEP_STRIDE)
#define VUMO_SWEEP_STRIDE 1
#endif
constexpr uint64_t kCutStride = VUMO_SWEEP_STRIDE;
constexpr uint32_t kKeyAreaBytes = 0x5000;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; i++) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}

struct Key {
  QuorHalCryptoPartition partition;
  QuorHalCryptoKeyType type;
  uint32_t id;
  std::vector<uint8_t> bytes;
  bool operator==(const Key& o) const {
    return partition == o.partition && type == o.type && id == o.id && bytes == o.bytes;
  }
};

struct Step {
  enum Kind { Write, Wipe } kind;
  Key key;  // Write: the key; Wipe: its partition
};

std::vector<Step> make_script() {
  using P = QuorHalCryptoPartition;
  std::vector<Step> s;
  s.push_back({Step::Write, {P::QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeAes128, 1, pattern(16, 1)}});
  s.push_back({Step::Write, {P::QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x11, pattern(688, 2)}});
  s.push_back({Step::Write, {P::QuorHalCryptoPartitionUser, QuorHalCryptoKeyTypeHmacSha256, 2, pattern(40, 3)}});
  s.push_back({Step::Write, {P::QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeEcdsaPriv256, 0x10, pattern(32, 4)}});
  s.push_back({Step::Wipe, {P::QuorHalCryptoPartitionUser, {}, 0, {}}});
  s.push_back({Step::Write, {P::QuorHalCryptoPartitionUser, QuorHalCryptoKeyTypeMatterSetup, 3, pattern(300, 5)}});
  s.push_back({Step::Wipe, {P::QuorHalCryptoPartitionMain, {}, 0, {}}});
  s.push_back({Step::Write, {P::QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeAes256, 4, pattern(32, 6)}});
  return s;
}

using State = std::vector<Key>;

// states[i]: the keys after the first i steps.
std::vector<State> expected_states(const std::vector<Step>& script) {
  std::vector<State> states{State{}};
  for (const Step& step : script) {
    State next;
    for (const Key& k : states.back()) {
      if (step.kind != Step::Wipe || k.partition != step.key.partition) next.push_back(k);
    }
    if (step.kind == Step::Write) next.push_back(step.key);
    states.push_back(std::move(next));
  }
  return states;
}

bool holds(const State& state, const Key& key) {
  for (const Key& k : state) {
    if (k == key) return true;
  }
  return false;
}

// The script and what each prefix of it leaves, kept through every reset.
const std::vector<Step>& script() { return power_cut_sweep::kept<make_script>(); }
std::vector<State> make_states() { return expected_states(script()); }
const std::vector<State>& states() { return power_cut_sweep::kept<make_states>(); }

using power_cut_sweep::fail;

// ---- on the device -----------------------------------------------------------------

bool apply(const Step& step) {
  if (step.kind == Step::Wipe) return quor_hal_crypto_storage_wipe(step.key.partition) == QuorHalCryptoStatusOk;
  QuorHalCryptoKey* key = nullptr;
  if (quor_hal_crypto_key_init_raw(&key, step.key.type, step.key.bytes.data(), step.key.bytes.size()) !=
      QuorHalCryptoStatusOk) {
    return false;
  }
  QuorHalCryptoStatus status = quor_hal_crypto_storage_write_ex(key, step.key.partition, step.key.id, nullptr);
  quor_hal_crypto_key_free(key);
  return status == QuorHalCryptoStatusOk;
}

// Keys on both sides of the interrupted step read intact; the step's own
// keys read intact or not at all; the iterators give only keys of either side.
void verify(size_t steps_done) {
  const State& before = states()[steps_done];
  const State& after = states()[std::min(steps_done + 1, states().size() - 1)];
  for (const State* state : {&before, &after}) {
    for (const Key& k : *state) {
      QuorHalCryptoKey* key = nullptr;
      QuorHalCryptoStatus status = quor_hal_crypto_storage_read(&key, k.partition, k.type, k.id);
      if (status == QuorHalCryptoStatusOk) {
        Key got{k.partition, key->type, k.id, std::vector<uint8_t>(key->data, key->data + key->length)};
        quor_hal_crypto_key_free(key);
        if (!(got == k)) fail("key " + std::to_string(k.id) + " read back with other bytes");
      } else if (holds(before, k) && holds(after, k)) {
        fail("committed key " + std::to_string(k.id) + " lost: status " + std::to_string(status));
      }
    }
  }
  for (QuorHalCryptoPartition partition : {QuorHalCryptoPartitionMain, QuorHalCryptoPartitionUser}) {
    QuorHalCryptoKeyIter iter = quor_hal_crypto_key_iter_init(partition);
    for (int guard = 0; guard < 100; guard++) {
      QuorHalCryptoKey* key = nullptr;
      QuorHalCryptoKeySlot slot{};
      if (quor_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot) != QuorHalCryptoStatusOk) break;
      Key got{partition, key->type, slot.header.id, std::vector<uint8_t>(key->data, key->data + key->length)};
      quor_hal_crypto_key_free(key);
      if (!holds(before, got) && !holds(after, got)) fail("the iterator gave a key the script never wrote there");
    }
  }
}

TEST(KeyStoragePowerCut, EveryKeyIsIntactOrAbsentAfterEveryCut) {
  states();  // made here, on the host's heap: the device's heap does not survive its resets
  power_cut_sweep::Script sweep;
  sweep.thread_name = "KeyScript";
  sweep.steps = script().size();
  sweep.stride = kCutStride;
  sweep.prepare = [] {
    sl_wifi_device_configuration_t config{};
    if (!sl_nwp_host_started() && sl_wifi_init(&config, nullptr, nullptr) != SL_STATUS_OK) {
      fail("the radio's command path did not start");
    }
    static int radio = 0;
    quor_record_create("wifi", &radio);  // the radio is up: the settings store starts
    quor_record_open("nvm");             // waits for the store (the read-only switch lives there)
    quor_record_close("nvm");
  };
  sweep.apply = [](size_t i) { return apply(script()[i]); };
  sweep.check = verify;
  sweep.fresh = [] {
    // A fresh key area for each run of the script.
    std::vector<uint8_t> blank(kKeyAreaBytes, 0xFF);
    nwp_sim::nwp().common_flash().force_bytes(0, blank.data(), kKeyAreaBytes);
  };
  power_cut_sweep::run(std::move(sweep), [](const power_cut_sweep::Totals& t) {
    EXPECT_GT(t.operations, 15u) << "every write programs a header and data, every wipe erases its sectors";
    EXPECT_EQ(t.boots_seen, 2 * t.cuts_checked + 2) << "a script run and a check per cut";
  });
}

}  // namespace
