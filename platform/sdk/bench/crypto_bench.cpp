// ECDSA signatures through the SDK on the simulated core: a firmware thread
// signs a 64-byte message with a P-256 key, plain and wrapped, back to back.
// Reported: signatures per simulated second (what the firmware sees: the
// command path and the accelerator's latency) and the host time each takes.
//
// The SDK keeps its kernel objects for the program's lifetime, so the whole
// program is one run of the kernel: both measurements in one firmware thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "firmware_thread.h"
#include "nwp/nwp.h"
#include "rtos_sim.h"
#include "sl_si91x_crypto.h"
#include "sl_wifi.h"

namespace {

constexpr uint64_t kSignatures = 500;
constexpr uint8_t kWrapIv[SL_SI91X_WRAP_IV_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Measured {
  double wall_seconds_per_signature[2];
  double signatures_per_simulated_second[2];
};
Measured g_measured;

void measure(int which, const uint8_t* key, uint32_t key_type) {
  uint8_t message[64];
  for (size_t i = 0; i < sizeof message; i++) message[i] = static_cast<uint8_t>(i);
  auto start = std::chrono::steady_clock::now();
  uint64_t start_cycles = rtos_sim::now_cycles();
  for (uint64_t i = 0; i < kSignatures; i++) {
    sl_si91x_ecdsa_config_t c{};
    c.ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
    c.curve_id = SL_SI91X_ECC_SECP256R1;
    c.sha_mode = SL_SI91X_ECDSA_SHA_256;
    c.signature_length = SL_SI91X_ECDSA_MAX_SIGNATURE_LENGTH;
    c.private_key = key;
    c.private_key_length = 32;
    c.msg = message;
    c.msg_length = sizeof message;
    c.key_config.b0.key_type = key_type;
    c.key_config.b0.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    std::memcpy(c.key_config.b0.wrap_iv, kWrapIv, sizeof kWrapIv);
    uint8_t signature[SL_SI91X_ECDSA_MAX_SIGNATURE_LENGTH];
    if (sl_si91x_ecdsa(&c, signature) != SL_STATUS_OK) std::abort();
    message[0] = static_cast<uint8_t>(i);
  }
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  double simulated_s = static_cast<double>(rtos_sim::ns_from_cycles(rtos_sim::now_cycles() - start_cycles)) / 1e9;
  g_measured.wall_seconds_per_signature[which] = wall.count() / kSignatures;
  g_measured.signatures_per_simulated_second[which] = kSignatures / simulated_s;
}

void body() {
  sl_wifi_device_configuration_t config{};
  if (sl_wifi_init(&config, nullptr, nullptr) != SL_STATUS_OK) std::abort();
  uint8_t key[32];
  for (size_t i = 0; i < sizeof key; i++) key[i] = static_cast<uint8_t>(0x40 + i);
  measure(0, key, SL_SI91X_TRANSPARENT_KEY);
  sl_si91x_wrap_config_t wrap{};
  wrap.key_size = sizeof key;
  wrap.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  std::memcpy(wrap.wrap_iv, kWrapIv, sizeof kWrapIv);
  wrap.key_buffer = key;
  uint8_t wrapped[SL_SI91X_WRAPPED_KEY_SIZE];
  if (sl_si91x_wrap(&wrap, wrapped) != SL_STATUS_OK) std::abort();
  measure(1, wrapped, SL_SI91X_WRAPPED_KEY);
}

void run_once() {
  static bool done = false;
  if (done) return;
  done = true;
  runtime_test::run_as_firmware_thread(body, 8192, [] { nwp_sim::nwp().chip_power_on(); });
}

void report(benchmark::State& state, int which) {
  run_once();
  for (auto _ : state) state.SetIterationTime(g_measured.wall_seconds_per_signature[which]);
  state.counters["signatures_per_simulated_s"] = g_measured.signatures_per_simulated_second[which];
}

void BM_EcdsaP256SignPlainKey(benchmark::State& state) { report(state, 0); }
void BM_EcdsaP256SignWrappedKey(benchmark::State& state) { report(state, 1); }

}  // namespace

BENCHMARK(BM_EcdsaP256SignPlainKey)->UseManualTime()->Iterations(1);
BENCHMARK(BM_EcdsaP256SignWrappedKey)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
