/*
 * Drives a Wi-Fi scenario through the host library. run() keeps the steps and check in globals; at
 * boot it creates the control and data clients and calls the test's world setup, for example
 * access points made with add_ap. The steps start when the link is up. Each response other than
 * BackendInfo is recorded, has its time noted in answer_ms, and ends a waiting step so the next
 * one runs. BackendInfo responses are only recorded. The other helpers filter the recorded
 * responses, read tick values from the log, and build Ethernet and IPv6 frames.
 */
#include "wifi_scenario.h"

#include <cstdlib>
#include <memory>

#include "vumo_host/frame.h"

namespace wifi_scenario {
namespace {

using host_link_scenario::at_ms;
using host_link_scenario::now_ms;

constexpr uint8_t kControl = static_cast<uint8_t>(vumo_host::Channel::WifiControl);
constexpr uint8_t kData = static_cast<uint8_t>(vumo_host::Channel::WifiData);

std::vector<Step> g_steps;
size_t g_current = 0;
bool g_waiting = false;
std::unique_ptr<vumo_host::WifiControlClient> g_wifi;
std::unique_ptr<vumo_host::WifiDataClient> g_data;
std::function<void(const std::string&)> g_check;
vumo_host::IntercomHost* g_host = nullptr;

// act returns whether the step waits for a response; if not, the next step runs at once. A step
// with no delay runs nested in its caller.
void run_step(size_t i) {
  if (i >= g_steps.size()) return;
  auto go = [i] {
    g_current = i;
    g_waiting = g_steps[i].act(*g_wifi, *g_data);
    if (!g_waiting) run_step(i + 1);
  };
  if (g_steps[i].delay_ms == 0) {
    go();
  } else {
    at_ms(now_ms() + g_steps[i].delay_ms, go);
  }
}

// Folds the carries of a 32-bit sum into 16 bits. The loop also covers a carry that a fold itself
// produces: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, then 0x0001.
uint16_t checksum_add(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

}  // namespace

Seen& seen() {
  static Seen s;
  return s;
}

[[noreturn]] void run(WifiRun wifi_run) {
  host_link_scenario::LinkRun run;
  run.run_ms = wifi_run.run_ms;
  run.host.announce = {kControl};
  // The data channel is announced only on request, but the data client below is always built.
  if (wifi_run.host_opens_data) run.host.announce.push_back(kData);
  g_steps = std::move(wifi_run.steps);
  g_check = std::move(wifi_run.check);
  // Static, so the capture-free at_boot lambda can reach it.
  static std::function<void()> world;
  world = std::move(wifi_run.world);
  run.at_boot = [](vumo_host::IntercomHost& host) {
    g_host = &host;
    g_wifi = std::make_unique<vumo_host::WifiControlClient>(
        host,
        [](const vumo_host::WifiResponse& r) {
          seen().responses.push_back({now_ms(), r});
          // BackendInfo responses never end a step and get no entry in answer_ms.
          if (r.type == vumo_host::WifiRequestType::BackendInfo) return;
          seen().answer_ms.push_back(now_ms());
          // A response that arrives while no step is waiting is recorded but does not advance the
          // run.
          if (g_waiting) {
            g_waiting = false;
            run_step(g_current + 1);
          }
        },
        [](std::span<const uint8_t>) { seen().bad_records++; });
    g_data = std::make_unique<vumo_host::WifiDataClient>(
        host, [](std::span<const uint8_t> f) { seen().host_frames.emplace_back(f.begin(), f.end()); });
    if (world) world();
  };
  run.on_up = [](vumo_host::IntercomHost&) { run_step(0); };
  run.check = [](vumo_host::IntercomHost& host, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    EXPECT_EQ(seen().bad_records, 0u) << "the chip sent a Wi-Fi record that does not decode";
    if (g_check) g_check(log);
  };
  host_link_scenario::run_firmware(std::move(run));
}

vumo_host::IntercomHost* host() { return g_host; }

// Returns the integer at the start of the line holding the first occurrence of text, or -1 if text
// is absent. A line that does not start with a number gives 0.
int64_t log_tick(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  const size_t line = log.rfind('\n', at);
  return std::strtoll(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10);
}

// described() keeps every response, answers() leaves out BackendInfo, and reports() keeps only
// BackendInfo; each keeps the arrival order.
std::vector<std::string> described() {
  std::vector<std::string> out;
  for (const Got& g : seen().responses) out.push_back(describe(g.response));
  return out;
}

std::vector<std::string> answers() {
  std::vector<std::string> out;
  for (const Got& g : seen().responses) {
    if (g.response.type != vumo_host::WifiRequestType::BackendInfo) out.push_back(describe(g.response));
  }
  return out;
}

std::vector<Got> reports() {
  std::vector<Got> out;
  for (const Got& g : seen().responses) {
    if (g.response.type == vumo_host::WifiRequestType::BackendInfo) out.push_back(g);
  }
  return out;
}

world::AccessPoint* add_ap(const std::string& ssid, uint8_t security, const std::string& passphrase, int rssi_dbm,
                           uint8_t channel) {
  world::AccessPointConfig config;
  config.ssid = ssid;
  config.security = security;
  config.passphrase = passphrase;
  config.rssi_dbm = rssi_dbm;
  config.channel = channel;
  world::AccessPoint* ap = world::air().add(config);
  // A refusal is recorded as a test failure, but the null pointer is still returned.
  EXPECT_NE(ap, nullptr) << "the air refused access point " << ssid;
  return ap;
}

Bytes ethernet(const uint8_t dst[6], const uint8_t src[6], uint16_t ethertype, const Bytes& payload) {
  Bytes f(dst, dst + 6);
  f.insert(f.end(), src, src + 6);
  f.push_back(static_cast<uint8_t>(ethertype >> 8));
  f.push_back(static_cast<uint8_t>(ethertype));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// Builds fe80:: followed by the MAC with bit 0x02 of its first byte flipped and ff:fe inserted in
// the middle. For example, MAC 02:00:00:00:00:99 gives fe80::ff:fe00:99.
std::array<uint8_t, 16> link_local(const uint8_t mac[6]) {
  return {0xfe, 0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xff, 0xfe, mac[3],
          mac[4], mac[5]};
}

Bytes neighbour_solicitation(const uint8_t src_mac[6], const std::array<uint8_t, 16>& src_ip,
                             const std::array<uint8_t, 16>& target) {
  // The target's solicited-node multicast group: ff02::1:ff followed by the target's last three
  // bytes.
  const std::array<uint8_t, 16> group = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, target[13], target[14],
                                         target[15]};
  // ICMPv6 type 135, code 0, checksum, reserved, target, source link-layer option.
  Bytes icmp = {135, 0, 0, 0, 0, 0, 0, 0};
  icmp.insert(icmp.end(), target.begin(), target.end());
  // The source link-layer address option is type 1, with length 1 in units of 8 bytes, followed by
  // the MAC; this makes the ICMPv6 message 32 bytes in all.
  icmp.insert(icmp.end(), {1, 1});
  icmp.insert(icmp.end(), src_mac, src_mac + 6);
  // Sums the pseudo-header (source, group, message length, next header) and the message while its
  // checksum field is still zero. add16 pads an odd tail with a zero byte.
  uint32_t sum = 0;
  auto add16 = [&sum](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
  };
  add16(src_ip.data(), 16);
  add16(group.data(), 16);
  sum += static_cast<uint32_t>(icmp.size());
  sum += 58;  // next header: ICMPv6
  add16(icmp.data(), icmp.size());
  const uint16_t checksum = static_cast<uint16_t>(~checksum_add(sum));
  icmp[2] = static_cast<uint8_t>(checksum >> 8);
  icmp[3] = static_cast<uint8_t>(checksum);
  // Version 6, payload length in byte 5 alone since 32 bytes fit there, next header 58, hop limit
  // 255.
  Bytes ip = {0x60, 0, 0, 0, 0, static_cast<uint8_t>(icmp.size()), 58, 255};
  ip.insert(ip.end(), src_ip.begin(), src_ip.end());
  ip.insert(ip.end(), group.begin(), group.end());
  ip.insert(ip.end(), icmp.begin(), icmp.end());
  // 33:33 followed by the group's last four bytes, which are ff and the target's last three.
  const uint8_t dst_mac[6] = {0x33, 0x33, 0xff, target[13], target[14], target[15]};
  return ethernet(dst_mac, src_mac, 0x86DD, ip);
}

}  // namespace wifi_scenario
