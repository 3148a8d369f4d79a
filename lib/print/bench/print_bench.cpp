// The formatting engine against the host C library's snprintf on the kinds
// of formats the firmware prints: integers, text, hex, fixed-point, and a
// log-style mix. After the usual table it prints, for each kind, the
// engine's CPU time divided by the C library's.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "print/print.h"

namespace {

using Snprintf = int (*)(char*, size_t, const char*, ...);

// Inputs the compiler cannot see through.
volatile int g_seed = 12345;
// Volatile, so the compiler cannot fold the seed or the text into constants and precompute the
// formatting.
const char* volatile g_name = "wifi_srv";

// Each benchmark gets its formatter as a function pointer, so the engine and the C library run
// exactly the same loop.
void integers(benchmark::State& state, Snprintf format) {
  char buffer[96];
  int i = g_seed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%d %5d %-8ld %llu", i, -i, 1000L * i,
                                    123456789012ull + static_cast<unsigned>(i)));
    // Changing the value each iteration keeps the work from being hoisted out of the loop.
    i++;
  }
}

void text(benchmark::State& state, Snprintf format) {
  char buffer[96];
  const char* name = g_name;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%s %12s %-10.3s|", name, name, name));
    // The inputs never change here, so ClobberMemory makes each call's buffer writes count as
    // needed.
    benchmark::ClobberMemory();
  }
}

void hex(benchmark::State& state, Snprintf format) {
  char buffer[96];
  unsigned i = static_cast<unsigned>(g_seed);
  for (auto _ : state) {
    // The shifted constant is wider than 32 bits, so %#llx exercises the 64-bit path.
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%x %08X %#llx", i, i * 7u, 0xFEEDull << 20 | i));
    i++;
  }
}

void fixed(benchmark::State& state, Snprintf format) {
  char buffer[96];
  double value = g_seed / 7.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%f %.3f %10.2f", value, -value, value * 1000));
    // Stepping by 0.37 changes the digits every round.
    value += 0.37;
  }
}

void log_line(benchmark::State& state, Snprintf format) {
  // A larger buffer, so the whole log line fits and neither formatter truncates it.
  char buffer[128];
  unsigned tick = static_cast<unsigned>(g_seed);
  const char* tag = g_name;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(buffer, sizeof buffer, "%lu [I][%s] rssi %d dBm, channel %u, bssid %02X:%02X:%02X",
                                    static_cast<unsigned long>(tick), tag, -67, 11u, 0xA4u, tick & 0xFF, 0x3Cu));
    tick++;
  }
}

// Prints engine time / C library time per kind once the runs are done.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Keeps only plain iteration runs, not aggregates such as the mean or median. Each is keyed
      // by the benchmark's full name.
      if (run.run_type == Run::RT_Iteration) cpu_time_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nengine time / C library time\n");
    // The map is sorted by name, so kinds print in alphabetical order; only entries ending in
    // /engine start a row.
    for (const auto& [name, engine] : cpu_time_) {
      const std::string suffix = "/engine";
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      std::string kind = name.substr(0, name.size() - suffix.size());
      auto libc = cpu_time_.find(kind + "/libc");
      // A kind is printed only when its libc run exists and took nonzero time. For example, 120 ns
      // against 200 ns prints 0.60, and a result below 1 means the engine is faster.
      if (libc != cpu_time_.end() && libc->second > 0) printf("  %-10s %5.2f\n", kind.c_str(), engine / libc->second);
    }
  }

 private:
  std::map<std::string, double> cpu_time_;
};

}  // namespace

int main(int argc, char** argv) {
  struct Kind {
    const char* name;
    void (*run)(benchmark::State&, Snprintf);
  };
  const Kind kinds[] = {{"integers", integers}, {"text", text}, {"hex", hex}, {"fixed", fixed}, {"log_line", log_line}};
  for (const Kind& kind : kinds) {
    // RegisterBenchmark forwards its extra arguments to the function, so each kind runs once with
    // print_snprintf and once with snprintf.
    benchmark::RegisterBenchmark((std::string(kind.name) + "/engine").c_str(), kind.run, print_snprintf);
    benchmark::RegisterBenchmark((std::string(kind.name) + "/libc").c_str(), kind.run, snprintf);
  }
  benchmark::Initialize(&argc, argv);
  // Any command-line argument the library did not use ends the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
