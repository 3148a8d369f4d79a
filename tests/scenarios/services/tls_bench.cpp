// TLS signing with the real firmware: signatures per second of simulated
// time and of wall-clock time, one request at a time over the host link
// (the host's TlsCryptoClient, a 130-byte message as a TLS 1.3
// CertificateVerify has, the device's wrapped key), and the latency of
// one signature from the request's send to its answer.
//
//   build/sim/tests/scenarios/services/tls_bench [SIGNATURES]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tls_scenario.h"

namespace {

using tls_scenario::Bytes;

std::chrono::steady_clock::time_point g_wall_start;
uint64_t g_sim_start_us = 0;
double g_cpu_start = 0;

tls_scenario::Step mark_start() {
  return {0, [](vumo_host::TlsCryptoClient&, vumo_host::IntercomHost&) {
            g_wall_start = std::chrono::steady_clock::now();
            g_sim_start_us = host_link_scenario::now_us();
            g_cpu_start = host_link_scenario::process_cpu_seconds();
            return false;
          }};
}

tls_scenario::Step mark_end(size_t signatures) {
  return {0, [signatures](vumo_host::TlsCryptoClient&, vumo_host::IntercomHost&) {
            const double wall_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - g_wall_start).count();
            const double sim_s = static_cast<double>(host_link_scenario::now_us() - g_sim_start_us) / 1e6;
            const double cpu_s = host_link_scenario::process_cpu_seconds() - g_cpu_start;
            size_t ok = 0;
            for (const auto& got : tls_scenario::seen().answers) ok += got.response.status == vumo_host::TlsStatus::Ok;
            std::printf("signatures: %zu asked, %zu Ok\n", signatures, ok);
            std::printf("simulated: %.3f s, %.1f signatures/s, %.2f ms each\n", sim_s, signatures / sim_s,
                        sim_s * 1000 / signatures);
            std::printf("wall:      %.3f s, %.1f signatures/s (process CPU %.3f s, %.1f/s)\n", wall_s,
                        signatures / wall_s, cpu_s, signatures / cpu_s);
            std::fflush(stdout);
            return false;
          }};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t signatures = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  tls_scenario::TlsRun run;
  run.run_ms = 2000 + signatures * 50;
  // A fixed P-256 private key (any scalar below the group order serves).
  Bytes scalar(32, 0x5c);
  run.keys = {{QuorHalCryptoKeyTypeEcdsaPriv256, 0x11, scalar, true}};
  const Bytes message(130, 0x20);
  run.steps.push_back(mark_start());
  for (size_t i = 0; i < signatures; i++) run.steps.push_back(tls_scenario::sign(vumo_host::TlsKeyId::Device, message));
  run.steps.push_back(mark_end(signatures));
  tls_scenario::run(std::move(run));
}
