// Mutual TLS against a real peer: OpenSSL's s_server, asking for a client
// certificate (-Verify 1), accepts a TLS 1.3 handshake whose certificate
// chain came from the chip and whose CertificateVerify signature the chip
// made with the device's wrapped key over the host link.
//
// The handshake runs on a thread of its own in real time; simulated time
// stands still while the firmware has nothing to do for it (the core waits
// for the handshake thread's next signing request or its end), so the run
// stays the same whatever the machine's load. Wall-clock waits are hang
// guards only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "chip_tls_client.h"
#include "test_pki.h"
#include "tls_scenario.h"

namespace {

using host_link_scenario::at_ms;
using host_link_scenario::now_ms;
using tls_scenario::Bytes;
using tls_scenario::seen;
using vumo_host::TlsKeyId;

constexpr auto kHangGuard = std::chrono::seconds(60);

test_pki::Pki g_pki;
uint16_t g_port = 0;
FILE* g_server = nullptr;
std::string g_server_output;

// The handshake thread and the core meet here.
struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Bytes> job;                     // a message the handshake wants signed
  std::optional<std::optional<Bytes>> answer;   // the chip's signature (or nothing)
  bool done = false;
  chip_tls::Result result;
};
Meeting g_meet;
std::thread g_thread;
vumo_host::TlsCryptoClient* g_client = nullptr;
bool g_hung = false;

uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

// Starts s_server and waits for its "ACCEPT" line (it listens then).
bool start_server() {
  const std::string d = g_pki.dir + "/";
  const std::string command = "exec timeout 120 openssl s_server -accept 127.0.0.1:" + std::to_string(g_port) +
                              " -naccept 1 -tls1_3 -cert '" + d + "server.pem' -key '" + d + "server.key' -CAfile '" +
                              d + "root.pem' -Verify 1 -verify_return_error -www 2>&1";
  g_server = popen(command.c_str(), "r");
  if (g_server == nullptr) return false;
  char line[512];
  while (fgets(line, sizeof line, g_server) != nullptr) {
    g_server_output += line;
    if (std::string(line).find("ACCEPT") != std::string::npos) return true;
  }
  return false;
}

// On the handshake thread: hands the message to the core and waits for the chip.
std::optional<Bytes> sign_on_chip(const Bytes& message) {
  std::unique_lock lock(g_meet.mutex);
  g_meet.job = message;
  g_meet.answer.reset();
  g_meet.changed.notify_all();
  if (!g_meet.changed.wait_for(lock, kHangGuard, [] { return g_meet.answer.has_value(); })) return std::nullopt;
  return *g_meet.answer;
}

// On the core: waits (simulated time standing still) for the handshake's
// next signing request, sends it to the chip, and comes back once answered.
void pump() {
  std::unique_lock lock(g_meet.mutex);
  if (!g_meet.changed.wait_for(lock, kHangGuard, [] { return g_meet.job.has_value() || g_meet.done; })) {
    g_hung = true;
    g_thread.detach();
    tls_scenario::step_done();
    return;
  }
  if (g_meet.done) {
    lock.unlock();
    g_thread.join();
    tls_scenario::step_done();
    return;
  }
  const Bytes message = std::move(*g_meet.job);
  g_meet.job.reset();
  lock.unlock();
  const auto sent = g_client->sign(TlsKeyId::Device, message, [](const vumo_host::TlsResponse& r) {
    {
      std::lock_guard guard(g_meet.mutex);
      g_meet.answer = r.status == vumo_host::TlsStatus::Ok ? std::optional<Bytes>(r.bytes) : std::nullopt;
      g_meet.changed.notify_all();
    }
    at_ms(now_ms() + 1, pump);
  });
  if (!sent) {
    std::lock_guard guard(g_meet.mutex);
    g_meet.answer = std::optional<Bytes>();
    g_meet.changed.notify_all();
    at_ms(now_ms() + 1, pump);
  }
}

tls_scenario::Step handshake() {
  return {0, [](vumo_host::TlsCryptoClient& client, vumo_host::IntercomHost&) {
            g_client = &client;
            const Bytes intermediate = seen().answers.at(0).response.bytes;
            const Bytes device = seen().answers.at(1).response.bytes;
            g_thread = std::thread([intermediate, device] {
              chip_tls::Result result = chip_tls::handshake(g_port, g_pki.dir + "/root.pem", device, intermediate,
                                                            sign_on_chip, "GET / HTTP/1.0\r\n\r\n");
              std::lock_guard guard(g_meet.mutex);
              g_meet.result = std::move(result);
              g_meet.done = true;
              g_meet.changed.notify_all();
            });
            at_ms(now_ms() + 1, pump);
            return true;
          }};
}

TEST(TlsCrypto, MutualTlsWithOpenSslServerSignedByTheChip) {
  g_pki = test_pki::make();
  ASSERT_FALSE(g_pki.dir.empty());
  g_port = free_port();
  ASSERT_TRUE(start_server()) << "openssl s_server did not start listening:\n" << g_server_output;
  tls_scenario::TlsRun run;
  constexpr uint32_t kIntermediateId = 0x10, kDeviceId = 0x11;
  run.keys = {{QuorHalCryptoKeyTypeCrtDerEcdsa256, kIntermediateId, g_pki.intermediate.certificate_der},
              {QuorHalCryptoKeyTypeCrtDerEcdsa256, kDeviceId, g_pki.device.certificate_der},
              {QuorHalCryptoKeyTypeEcdsaPriv256, kDeviceId, g_pki.device.private_key, true}};
  run.steps = {tls_scenario::get_certificate(TlsKeyId::Intermediate), tls_scenario::get_certificate(TlsKeyId::Device),
               handshake()};
  run.check = [](const std::string& log) {
    const test_pki::Cleanup cleanup;
    EXPECT_FALSE(g_hung) << "the handshake thread hung";
    char line[512];
    while (fgets(line, sizeof line, g_server) != nullptr) g_server_output += line;
    pclose(g_server);
    const chip_tls::Result& result = g_meet.result;
    EXPECT_EQ(result.error, "") << "s_server said:\n" << g_server_output;
    EXPECT_EQ(result.signatures, 1u) << "the client's CertificateVerify is the chip's one signature";
    EXPECT_EQ(result.reply.rfind("HTTP/1.0 200 ok", 0), 0u) << result.reply;
    EXPECT_NE(g_server_output.find("CN = VB00000001"), std::string::npos)
        << "s_server did not verify the device's certificate:\n" << g_server_output;
    EXPECT_EQ(log.find("Using unwrapped private key"), std::string::npos) << "the device key is the wrapped one";
  };
  tls_scenario::run(std::move(run));
}

}  // namespace
