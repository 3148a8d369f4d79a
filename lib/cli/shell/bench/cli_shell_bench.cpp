// A key's echo through the shell: the host side of a pipe types a key and
// waits for the shell's answer, as the host-link command line does, on the
// simulated core in virtual time. Figures per key: wall time, simulated time
// (the kernel's and the shell's own work: the decoder, both components, the
// pipe both ways), and keys per wall second.
//
//   build/sim/lib/cli/shell/bench/cli_shell_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "firmware_thread.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"

namespace {

struct Key {
  std::string typed;  // what the terminal sends
  size_t echoed;      // bytes the shell answers with
};

int32_t reaper(void*) { quor_thread_scrub(); }

// Types `keys` in turn, over and over, and waits for each answer; the line
// stays short, so every key costs the same.
void measure(benchmark::State& state, const std::vector<Key>& keys, const char* label) {
  uint64_t sim_cycles = 0;
  double wall_seconds = 0;
  runtime_test::run_as_firmware_thread(
      [&] {
        quor_thread_start(quor_thread_alloc_ex("Init", 2048, reaper, nullptr));  // the shell's end goes through it
        CliRegistry* registry = cli_registry_alloc();
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        CliShell* shell = cli_shell_alloc([](void*) {}, nullptr, pipe.bobs_side, registry);
        cli_shell_set_prompt(shell, "917");
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        char answer[64];
        pipe_receive(pipe.alices_side, answer, 8);  // the prompt: "\r\n917>: "
        for (auto _ : state) {
          const uint64_t sim = rtos_sim::now_cycles();
          const auto wall = std::chrono::steady_clock::now();
          for (const Key& key : keys) {
            pipe_send(pipe.alices_side, key.typed.data(), key.typed.size());
            pipe_receive(pipe.alices_side, answer, key.echoed);
          }
          wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
          sim_cycles += rtos_sim::now_cycles() - sim;
        }
        // An answer longer than expected would pile up and stall the run: say so instead.
        if (pipe_bytes_available(pipe.alices_side) != 0) state.SkipWithError("the shell answered more than expected");
        pipe_free(pipe.alices_side);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
      },
      16384);
  const double n = static_cast<double>(state.iterations() * keys.size());
  state.counters["wall_us_per_key"] = wall_seconds * 1e6 / n;
  state.counters["sim_us_per_key"] = static_cast<double>(sim_cycles) / rtos_sim::kCyclesPerSecond * 1e6 / n;
  state.counters["keys_per_wall_s"] = n / wall_seconds;
  state.SetLabel(label);
}

// A printable key appended (echoed as itself), then DEL (the erase sequence).
void BM_TypeAndErase(benchmark::State& state) {
  measure(state, {{"a", 1}, {"\x7f", 8}}, "'a' echoed, DEL erased: \\033[1D\\033[0K");
}

// Cursor keys as three-byte sequences: Left and Right on a one-character line.
void BM_ArrowKeys(benchmark::State& state) {
  measure(state, {{"a", 1}, {"\x1b[D", 4}, {"\x1b[C", 4}, {"\x7f", 8}}, "a, Left, Right, DEL");
}

BENCHMARK(BM_TypeAndErase);
BENCHMARK(BM_ArrowKeys);

}  // namespace

BENCHMARK_MAIN();
