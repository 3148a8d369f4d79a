// A backup read of the whole key store (Ask and 40 records of 512 bytes)
// with the real firmware, through the host library: simulated time from
// the command to the last record, the store's bytes per simulated second,
// and the simulator's wall-clock and processor time meanwhile. Five reads
// back to back on the test product's store. A program, not a test: figures
// for the README.
#include <chrono>
#include <cstdio>

#include "crypto_backup_scenario.h"

namespace {

using namespace crypto_backup_scenario;

constexpr int kReads = 5;

struct Mark {
  uint64_t us;
  std::chrono::steady_clock::time_point wall;
  double cpu_s;
};
Mark g_marks[kReads + 1];
int g_marked = 0;

Step mark() {
  return [](vumo_host::CryptoBackupClient&, std::function<void()> done) {
    g_marks[g_marked++] = {host_link_scenario::now_us(), std::chrono::steady_clock::now(),
                           host_link_scenario::process_cpu_seconds()};
    done();
  };
}

}  // namespace

int main() {
  BackupRun bench;
  bench.run_ms = 20000;
  bench.steps.push_back(mark());
  for (int i = 0; i < kReads; i++) {
    bench.steps.push_back(read());
    bench.steps.push_back(mark());
  }
  bench.check = [](const std::string&) {
    if (g_marked != kReads + 1 || seen().results.size() != kReads) {
      std::printf("only %d of %d reads finished\n", g_marked - 1, kReads);
      return;
    }
    for (int i = 0; i < kReads; i++) {
      const vumo_host::BackupResult& r = seen().results[i];
      const double sim_ms = static_cast<double>(g_marks[i + 1].us - g_marks[i].us) / 1000.0;
      const double wall_ms =
          std::chrono::duration<double, std::milli>(g_marks[i + 1].wall - g_marks[i].wall).count();
      const double cpu_ms = (g_marks[i + 1].cpu_s - g_marks[i].cpu_s) * 1000.0;
      std::printf("read %d: %s, 20480 bytes in %.2f ms simulated (%.1f KiB/s), %.1f ms wall, %.1f ms processor\n",
                  i + 1, r.ok ? "ok" : r.error.c_str(), sim_ms, 20.0 / (sim_ms / 1000.0), wall_ms, cpu_ms);
    }
  };
  run(std::move(bench));
}
