// The Wi-Fi service as the host sees it: every request and its answer, the
// unprompted reports, the state machine against access points that vanish,
// change their passphrase or stay away, and the data path's switch by
// EtherType, through the host library and the simulated air.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chip/nwp_commands.h"
#include "nwp/nwp.h"
#include "vumo_host/frame.h"
#include "wifi_scenario.h"

namespace {

using host_link_scenario::logged;
using host_link_scenario::now_ms;
using vumo_host::WifiBackendState;
using vumo_host::WifiControlClient;
using vumo_host::WifiDataClient;
using vumo_host::WifiSecurityMode;
using wifi_scenario::answers;
using wifi_scenario::Bytes;
using wifi_scenario::described;
using wifi_scenario::reports;
using wifi_scenario::seen;
using wifi_scenario::Step;
using wifi_scenario::WifiRun;

// Security codes handed to add_ap, which takes them as sl_wifi_security_t values; the tests use
// only these three.
constexpr uint8_t kOpen = 0, kWpa2 = 2, kWpa3 = 7;

// When the last request was sent (ms).
uint64_t g_sent_ms = 0;

// A request step: done when its answer arrives.
Step request(std::function<vumo_host::SendResult(WifiControlClient&)> send, uint64_t delay_ms = 0) {
  // The step records when the request left, accepts either Sent or Held from the client, and
  // returns true so the run waits for the chip's answer before the next step's delay starts.
  // `send` is captured by value because the step outlives this call.
  return {delay_ms, [send](WifiControlClient& wifi, WifiDataClient&) {
            g_sent_ms = now_ms();
            const auto outcome = send(wifi).outcome;
            EXPECT_TRUE(outcome == vumo_host::SendOutcome::Sent || outcome == vumo_host::SendOutcome::Held);
            return true;
          }};
}
// The smallest request steps, each sending one call on the control client with no delay.
Step init() { return request([](WifiControlClient& w) { return w.init(); }); }
Step scan() { return request([](WifiControlClient& w) { return w.scan(); }); }
Step leave(uint64_t delay_ms = 0) { return request([](WifiControlClient& w) { return w.disconnect(); }, delay_ms); }
// The strings are copied into the lambda by `[=]`, so the step keeps its own SSID and passphrase
// after the arguments are gone.
Step join(std::string ssid, std::string passphrase, WifiSecurityMode mode, uint64_t delay_ms = 0) {
  return request([=](WifiControlClient& w) { return w.connect(ssid, passphrase, mode); }, delay_ms);
}
// Something done on the core without waiting for an answer.
Step act(std::function<void()> fn, uint64_t delay_ms = 0) {
  // Returning false makes the step done at once, so the next step's delay counts from here and no
  // answer is awaited.
  return {delay_ms, [fn](WifiControlClient&, WifiDataClient&) {
            fn();
            return false;
          }};
}

// Joins the lines with a newline after each, for failure messages; an empty vector gives an empty
// string.
std::string all(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Keeps only the backend state of each BackendInfo report, in arrival order, so a test can compare
// the state machine's path as one vector.
std::vector<WifiBackendState> report_states() {
  std::vector<WifiBackendState> out;
  for (const auto& g : reports()) out.push_back(g.response.info.state);
  return out;
}

TEST(Wifi, InitScanJoinAndLeave) {
  WifiRun run;
  run.world = [] {
    wifi_scenario::add_ap("Office", kWpa2, "hunter22", -42, 11);
    wifi_scenario::add_ap("Cafe", kOpen, "", -67, 1);
  };
  // The leave comes 3000 ms after the join's answer, which gives the IPv6 link-local address time
  // to settle before the log is checked.
  run.steps = {init(), scan(), join("Office", "hunter22", WifiSecurityMode::Wpa2), leave(3000)};
  run.check = [](const std::string& log) {
    const auto got = answers();
    ASSERT_EQ(got.size(), 4u) << all(described());
    // rfind with position 0 tests for a prefix: the Init answer must start with a station MAC
    // whose first octet is 02.
    EXPECT_EQ(got[0].rfind("Init: Ok, station 02:", 0), 0u) << "a locally administered station MAC: " << got[0];
    EXPECT_EQ(got[1], "Scan: Ok, 2 network(s)");
    EXPECT_EQ(got[2], "Connect: Ok");
    EXPECT_EQ(got[3], "Disconnect: Ok");
    // Index 1 is the Scan answer only if no report arrives between the Init and Scan answers,
    // since responses holds answers and reports together in arrival order.
    const auto& scan = seen().responses[1].response.scan;
    ASSERT_EQ(scan.size(), 2u);
    // The entry holds the RSSI as a magnitude: Office at -42 dBm gives 42 and sorts before Cafe at
    // -67 dBm, which gives 67.
    EXPECT_EQ(scan[0], (vumo_host::WifiScanEntry{"Office", WifiSecurityMode::Wpa2, 42})) << "strongest first";
    EXPECT_EQ(scan[1], (vumo_host::WifiScanEntry{"Cafe", WifiSecurityMode::Open, 67}));
    // Association reported once connected, with the link's figures; the
    // leave reported as Disconnected.
    const auto r = reports();
    ASSERT_GE(r.size(), 2u) << all(described());
    // The first report carries the figures add_ap gave Office: channel 11 and -42 dBm.
    EXPECT_EQ(r.front().response.info.state, WifiBackendState::Connected);
    EXPECT_EQ(r.front().response.info.channel, 11);
    EXPECT_EQ(r.front().response.info.rssi, -42);
    EXPECT_EQ(r.back().response.info.state, WifiBackendState::Disconnected);
    EXPECT_EQ(r.back().response.info.channel, 0) << "link fields only while connected";
    EXPECT_TRUE(logged(log, "IPv6 link-local addr: FE80::")) << log;
    EXPECT_FALSE(logged(log, "IPv6 configuration failed")) << "the address should settle well within 5 s";
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, OpenStoresNoCredential) {
  // Static so the capture-free lambdas below can reach it; each test runs in its own process, so
  // it starts at zero.
  static int credentials = 0;
  WifiRun run;
  run.world = [] {
    wifi_scenario::add_ap("Cafe", kOpen, "");
    wifi_scenario::add_ap("Office", kWpa2, "hunter22");
    // The NWP simulator calls this for every command it answers; only credential commands are
    // counted.
    nwp_sim::nwp().on_answer([](uint16_t id, uint64_t, uint64_t, uint32_t) {
      if (id == NwpCommandWifiSetCredential) credentials++;
    });
  };
  // Stays -1 if the snapshot step never runs, which the check would then report as a mismatch.
  static int after_open = -1;
  // The snapshot is taken right after the open join's answer and before the WPA2 join, so it
  // counts only what the open join stored.
  run.steps = {join("Cafe", "ignored", WifiSecurityMode::Open), act([] { after_open = credentials; }), leave(),
               join("Office", "hunter22", WifiSecurityMode::Wpa2)};
  run.check = [](const std::string&) {
    EXPECT_EQ(answers(), (std::vector<std::string>{"Connect: Ok", "Disconnect: Ok", "Connect: Ok"}));
    EXPECT_EQ(after_open, 0) << "an open network needs no credential";
    EXPECT_EQ(credentials, 1) << "a WPA2 network needs exactly one";
  };
  wifi_scenario::run(std::move(run));
}

// One failed-join case: what the host asks, the answer it must get, the log line that marks the
// give-up, and the simulated cost of one attempt.
struct FailedJoin {
  const char* name;
  std::string ssid, passphrase;
  WifiSecurityMode mode;
  std::string answer;
  std::string logged;
  uint64_t attempt_ms;  // the NWP's time for one failed join
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FailedJoin& c, std::ostream* os) { *os << c.name; }

class WifiFailedJoin : public testing::TestWithParam<FailedJoin> {};

TEST_P(WifiFailedJoin, ThreeAttemptsThenTheLastStatus) {
  // Copied into a static because the check lambda captures nothing and reads the case from here.
  static FailedJoin c;
  c = GetParam();
  WifiRun run;
  run.world = [] { wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  run.steps = {join(c.ssid, c.passphrase, c.mode)};
  run.check = [](const std::string& log) {
    EXPECT_EQ(answers(), std::vector<std::string>{c.answer});
    // Three attempts with a 250 ms wait after each, the last one too; the
    // profile, credential and join commands add a millisecond or two.
    const int64_t began = wifi_scenario::log_tick(log, "[Wifi] \x1b[0mConnect");
    const int64_t failed = wifi_scenario::log_tick(log, c.logged);
    ASSERT_GE(began, 0) << log;
    ASSERT_GE(failed, 0) << log;
    // For wrong_passphrase, 3 × 750 + 750 = 3000 ms at least and 3008 at most; for the two 440 ms
    // cases, 2070 to 2078 ms.
    EXPECT_GE(failed - began, static_cast<int64_t>(3 * c.attempt_ms + 750)) << "gave up before three attempts and their waits";
    EXPECT_LE(failed - began, static_cast<int64_t>(3 * c.attempt_ms + 750 + 8)) << "gave up late";
    for (const auto& r : reports()) {
      EXPECT_EQ(r.response.info.state, WifiBackendState::Disconnected) << "a failed join changes no state";
    }
  };
  wifi_scenario::run(std::move(run));
}

// The third argument names each instantiated test after its case, such as
// Wifi/WifiFailedJoin.ThreeAttemptsThenTheLastStatus/absent_network.
INSTANTIATE_TEST_SUITE_P(
    Wifi, WifiFailedJoin,
    testing::Values(FailedJoin{"wrong_passphrase", "Office", "wrong-one", WifiSecurityMode::Wpa2,
                               "Connect: AuthenticationFailed", "Failed to bring Wifi interface UP: 10008", 750},
                    FailedJoin{"absent_network", "Nowhere", "whatever1", WifiSecurityMode::Wpa2,
                               "Connect: AccessPointNotFound", "Failed to bring Wifi interface UP: 10003", 440},
                    FailedJoin{"security_mismatch", "Office", "hunter22", WifiSecurityMode::Wpa3,
                               "Connect: AuthenticationFailed", "Failed to bring Wifi interface UP: 10028", 440}),
    [](const testing::TestParamInfo<FailedJoin>& info) { return info.param.name; });

// Network i has RSSI -30 - i, so strength falls with the index; channels cycle 1 to 11, so i = 11
// is on channel 1 again.
TEST(Wifi, FortyNetworksAreReportedAsTheStrongest28) {
  WifiRun run;
  run.world = [] {
    for (int i = 0; i < 40; i++) {
      wifi_scenario::add_ap("net-" + std::to_string(i), kWpa2, "passphrase", -30 - i, static_cast<uint8_t>(1 + i % 11));
    }
  };
  run.steps = {scan()};
  run.check = [](const std::string&) {
    // Only 28 of the 40 come back; because strength falls with i, they must be net-0 to net-27.
    ASSERT_EQ(answers(), std::vector<std::string>{"Scan: Ok, 28 network(s)"});
    const auto& scan = seen().responses[0].response.scan;
    // Checks that the kept entries are the strongest and that they are sorted strongest first.
    for (size_t i = 0; i < scan.size(); i++) EXPECT_EQ(scan[i].ssid, "net-" + std::to_string(i));
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, ASecondScanWhileOneRunsAndAnUnaskedCompletionGetNoAnswer) {
  WifiRun run;
  run.world = [] { wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  // Two scans are sent in one step; the step returns the second one's result and waits for a
  // single answer, since only one is expected.
  run.steps = {request([](WifiControlClient& w) {
                 w.scan();
                 return w.scan();
               }),
               act(
                   [] {
                     // A completion nobody asked for.
                     NwpWifiScanDone done{0, 0};
                     // The event is queued as the raw bytes of the struct, the same way the NWP's
                     // own events travel.
                     std::vector<uint8_t> payload(sizeof done);
                     std::memcpy(payload.data(), &done, sizeof done);
                     nwp_sim::nwp().queue_event(NwpEventWifiScanDone, payload);
                   },
                   1000),
               act([] {}, 1000)};
  run.check = [](const std::string& log) {
    // Only one answer arrives for the two requests, and the injected completion a second later
    // brings none.
    EXPECT_EQ(answers(), std::vector<std::string>{"Scan: Ok, 1 network(s)"})
        << "the radio ran one scan for both: one answer";
    EXPECT_TRUE(logged(log, "BUG: Unexpected scan response from NWP")) << log;
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, ScanWhileConnectedIsNotPossible) {
  WifiRun run;
  run.world = [] { wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  run.steps = {join("Office", "hunter22", WifiSecurityMode::Wpa2), scan()};
  run.check = [](const std::string& log) {
    // The scan while associated fails on the radio's side, and the answer still comes, with an
    // empty list.
    EXPECT_EQ(answers(), (std::vector<std::string>{"Connect: Ok", "Scan: ScanNotPossible, 0 network(s)"}));
    EXPECT_TRUE(logged(log, "Failed to initiate scan: 10002")) << log;
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, DisconnectWhileDisconnectedStillAsksTheRadio) {
  // Counts the disconnect commands that reach the NWP, to show the service does not skip the radio
  // when it is already disconnected.
  static int disconnects = 0;
  WifiRun run;
  run.world = [] {
    nwp_sim::nwp().on_answer([](uint16_t id, uint64_t, uint64_t, uint32_t) {
      if (id == NwpCommandWifiDisconnect) disconnects++;
    });
  };
  run.steps = {leave()};
  run.check = [](const std::string&) {
    EXPECT_EQ(answers(), std::vector<std::string>{"Disconnect: Ok"});
    EXPECT_EQ(disconnects, 1);
  };
  wifi_scenario::run(std::move(run));
}

// Queues a module-state event with the given state and reason codes on the NWP simulator, as the
// raw bytes of the struct.
void module_state(uint8_t state, uint8_t reason) {
  NwpWifiModuleState report{};
  report.state_code = state;
  report.reason_code = reason;
  std::vector<uint8_t> payload(sizeof report);
  std::memcpy(payload.data(), &report, sizeof report);
  nwp_sim::nwp().queue_event(NwpEventWifiModuleState, payload);
}

TEST(Wifi, AnUnknownReasonIsReportedAndStopsTheInfoTimer) {
  WifiRun run;
  // Sixty seconds leaves room for several 15 s periods after the injection, so a timer that kept
  // running would give more than one report.
  run.run_ms = 60000;
  run.world = [] { wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  static uint64_t injected_ms = 0;
  run.steps = {join("Office", "hunter22", WifiSecurityMode::Wpa2), act(
                                                                        [] {
                                                                          injected_ms = now_ms();
                                                                          // State 0x90 with reason 0 is injected one second
                                                                          // after the join's answer; the reason is the one the
                                                                          // log must flag as unhandled.
                                                                          module_state(0x90, 0);
                                                                        },
                                                                        1000)};
  run.check = [](const std::string& log) {
    EXPECT_TRUE(logged(log, "BUG: Unhandled reason code 0x0, please report")) << log;
    size_t after = 0;
    // Each report at or after the injection time adds one, since the bool converts to 0 or 1.
    for (const auto& r : reports()) after += r.ms >= injected_ms;
    EXPECT_EQ(after, 1u) << "one report for the module state, then none: the timer stopped\n" << all(described());
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, ReportsEvery15SecondsWhileConnected) {
  WifiRun run;
  // With the join near the start, 52 s gives the Connected report plus ones about 15, 30 and 45 s
  // later, which is the four the check needs.
  run.run_ms = 52000;
  run.world = [] { wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  run.steps = {join("Office", "hunter22", WifiSecurityMode::Wpa2)};
  run.check = [](const std::string&) {
    const auto r = reports();
    ASSERT_GE(r.size(), 4u) << all(described());
    for (size_t i = 1; i < r.size(); i++) {
      // The timer's period, give or take the millisecond the frame may wait
      // behind another on the link.
      EXPECT_NEAR(static_cast<double>(r[i].ms - r[i - 1].ms), 15000.0, 1.0) << "report " << i;
      EXPECT_EQ(r[i].response.info.state, WifiBackendState::Connected);
    }
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, AVanishedNetworkIsRejoinedWhenItComesBack) {
  WifiRun run;
  // The AP vanishes 1 s after the join and comes back 10 s later, leaving about 19 s for the
  // rejoin.
  run.run_ms = 30000;
  static world::AccessPoint* ap = nullptr;
  run.world = [] { ap = wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  run.steps = {join("Office", "hunter22", WifiSecurityMode::Wpa2), act([] { ap->vanish(); }, 1000),
               act([] { ap->appear(); }, 10000)};
  run.check = [](const std::string& log) {
    EXPECT_EQ(report_states(), (std::vector<WifiBackendState>{WifiBackendState::Connected,
                                                              WifiBackendState::Reconnecting,
                                                              WifiBackendState::Connected}))
        << all(described());
    EXPECT_TRUE(logged(log, "No response from AP, current state: 2")) << log;
    // The rejoin is the service's own doing: the host gets no second Connect answer.
    EXPECT_EQ(answers(), std::vector<std::string>{"Connect: Ok"});
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, ChangedCredentialsEndInDisconnected) {
  WifiRun run;
  run.run_ms = 20000;
  static world::AccessPoint* ap = nullptr;
  run.world = [] { ap = wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  run.steps = {join("Office", "hunter22", WifiSecurityMode::Wpa2),
               act([] { ap->set_passphrase("new-secret"); }, 1000)};
  run.check = [](const std::string& log) {
    EXPECT_EQ(report_states(), (std::vector<WifiBackendState>{WifiBackendState::Connected,
                                                              WifiBackendState::Reconnecting,
                                                              WifiBackendState::Disconnected}))
        << all(described());
    EXPECT_TRUE(logged(log, "AP credentials were changed, disconnecting")) << log;
  };
  wifi_scenario::run(std::move(run));
}

// ---- the data path ----

const uint8_t kPeer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
// The broadcast address, so a frame reaches the chip and every other station on the LAN.
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The chip's station MAC, from the Init answer.
const uint8_t* chip_mac() {
  // Takes the MAC from the first Init answer among the responses, so it is valid only once an Init
  // step has been answered.
  for (const auto& g : seen().responses) {
    if (g.response.type == vumo_host::WifiRequestType::Init) return g.response.hw_address.data();
  }
  // The failure is not fatal: it returns an all-zero MAC so the caller can go on and its own
  // checks report the rest.
  ADD_FAILURE() << "no Init answer";
  static const uint8_t none[6] = {};
  return none;
}

TEST(Wifi, FramesAreSwitchedByEtherType) {
  WifiRun run;
  static world::AccessPoint* ap = nullptr;
  static std::vector<Bytes> on_lan;
  run.world = [] {
    ap = wifi_scenario::add_ap("Office", kWpa2, "hunter22");
    // Records every frame the AP's LAN carries, including those the chip sends to the air.
    ap->lan().on_frame([](const world::Lan::Frame& f) { on_lan.push_back(f); });
  };
  static Bytes arp, big_ipv4, runt, host_ipv4, host_ipv6;
  run.steps = {
      init(), join("Office", "hunter22", WifiSecurityMode::Wpa2), act([] {
        // Clears the frames left over from the join, so the checks see only the traffic from here
        // on.
        on_lan.clear();
        // 14 header bytes plus 28 payload bytes make 42, under the 60-byte minimum, so the host
        // must receive it padded.
        arp = wifi_scenario::ethernet(kBroadcast, kPeer, 0x0806, Bytes(28, 0x11));
        EXPECT_TRUE(ap->lan().inject(arp));
        // 1500 payload bytes make a 1514-byte frame, the largest this test sends.
        big_ipv4 = wifi_scenario::ethernet(chip_mac(), kPeer, 0x0800, Bytes(1500, 0x45));
        // Bytes 16 and 17 are the IPv4 total length, which sits 2 bytes into the header that
        // follows the 14-byte Ethernet header.
        big_ipv4[16] = 1500 >> 8;  // the IP length, so the host knows the frame's end
        big_ipv4[17] = 1500 & 0xff;
        EXPECT_TRUE(ap->lan().inject(big_ipv4));
        // A 30-byte frame with an EtherType that is neither IPv4 nor IPv6, to show that other
        // types also reach the host and get padded.
        runt = wifi_scenario::ethernet(chip_mac(), kPeer, 0x88B5, Bytes(16, 0x77));
        EXPECT_TRUE(ap->lan().inject(runt));
        // A solicitation for the chip's own link-local address: IPv6, so it must go to the chip's
        // stack and not to the host.
        const auto peer_ip = wifi_scenario::link_local(kPeer);
        EXPECT_TRUE(ap->lan().inject(
            wifi_scenario::neighbour_solicitation(kPeer, peer_ip, wifi_scenario::link_local(chip_mac()))));
      }),
      {100, [](WifiControlClient&, WifiDataClient& data) {
         host_ipv4 = wifi_scenario::ethernet(kPeer, chip_mac(), 0x0800, Bytes(200, 0x45));
         host_ipv6 = wifi_scenario::ethernet(kPeer, chip_mac(), 0x86DD, Bytes(80, 0x60));
         EXPECT_EQ(data.send(host_ipv4).outcome, vumo_host::SendOutcome::Sent);
         EXPECT_EQ(data.send(host_ipv6).outcome, vumo_host::SendOutcome::Sent);
         return false;
       }},
      act([] {}, 500)};
  run.check = [](const std::string&) {
    auto padded = [](Bytes f) {
      // Pads to the 60-byte minimum Ethernet frame; the 1514-byte IPv4 frame is compared unpadded.
      f.resize(60, 0);
      return f;
    };
    // Order matters: the frames arrive in injection order, and the solicitation is missing because
    // it is IPv6.
    EXPECT_EQ(seen().host_frames, (std::vector<Bytes>{padded(arp), big_ipv4, padded(runt)}))
        << "the host gets every frame that is not IPv6, whole, short ones padded to 60 bytes";
    // The stack answered the solicitation with an advertisement; the host's
    // frames went to the air unchanged, IPv6 included.
    bool advertised = false;
    for (const Bytes& f : on_lan) {
      // The frame must be IPv6 (EtherType 0x86DD at bytes 12 and 13), and byte 54 is the first
      // byte after the 14-byte Ethernet and 40-byte IPv6 headers, the ICMPv6 type: 136 is a
      // neighbour advertisement.
      advertised |= f.size() > 54 && f[12] == 0x86 && f[13] == 0xDD && f[54] == 136;
    }
    EXPECT_TRUE(advertised) << "no neighbour advertisement from the chip's stack";
    int host_ipv4_seen = 0, host_ipv6_seen = 0;
    for (const Bytes& f : on_lan) {
      // Each exact copy adds one; a count of 1 means the frame reached the air once and unchanged.
      host_ipv4_seen += f == host_ipv4;
      host_ipv6_seen += f == host_ipv6;
    }
    EXPECT_EQ(host_ipv4_seen, 1);
    EXPECT_EQ(host_ipv6_seen, 1) << "the host's IPv6 frame goes to the air, not to the chip's stack";
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, ARefusedHostFrameIsCounted) {
  WifiRun run;
  // Once the radio runs (the Init answer says so), not associated: the
  // radio refuses the frame.
  run.steps = {init(),
               {0,
                [](WifiControlClient&, WifiDataClient& data) {
                  // 46 payload bytes make a 60-byte frame, so no padding is involved; Held is also
                  // accepted because the client may queue it.
                  const auto outcome = data.send(wifi_scenario::ethernet(kBroadcast, kPeer, 0x0800, Bytes(46, 0))).outcome;
                  EXPECT_TRUE(outcome == vumo_host::SendOutcome::Sent || outcome == vumo_host::SendOutcome::Held);
                  return false;
                }},
               act([] {}, 500)};
  run.check = [](const std::string& log) {
    // The log's running count shows the refusal was counted once.
    EXPECT_TRUE(logged(log, "TX: Dropped packet (1 total), reason: 0x10041")) << log;
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, AFrameTheHostLinkDoesNotTakeIsCounted) {
  WifiRun run;
  run.host_opens_data = false;  // the chip's frames for the host wait 200 ms for the channel, in vain
  static world::AccessPoint* ap = nullptr;
  run.world = [] { ap = wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  static uint64_t injected_ms = 0;
  run.steps = {join("Office", "hunter22", WifiSecurityMode::Wpa2), act([] {
                 injected_ms = now_ms();
                 for (int i = 0; i < 2; i++) {
                   // Two frames, so the log must show the counter reach 1 and then 2.
                   EXPECT_TRUE(ap->lan().inject(wifi_scenario::ethernet(kBroadcast, kPeer, 0x0806, Bytes(28, 0))));
                 }
               }),
               act([] {}, 1000)};
  run.check = [](const std::string& log) {
    EXPECT_TRUE(logged(log, "RX: Dropped packet (1 total)")) << log;
    EXPECT_TRUE(logged(log, "RX: Dropped packet (2 total)")) << log;
    const int64_t first = wifi_scenario::log_tick(log, "RX: Dropped packet (1 total)");
    // The first drop must come no sooner than 200 ms after the injection, the time a frame waits
    // for the channel.
    EXPECT_GE(first - static_cast<int64_t>(injected_ms), 200) << "dropped before the link's 200 ms";
    EXPECT_TRUE(seen().host_frames.empty());
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, AFullQueueDropsWhatDoesNotFit) {
  WifiRun run;
  run.world = [] { wifi_scenario::add_ap("Office", kWpa2, "hunter22"); };
  // A join of an absent network holds the service for three attempts; the
  // requests behind it fill the queue of eight.
  run.steps = {request([](WifiControlClient& w) {
                 auto r = w.connect("Nowhere", "whatever1", WifiSecurityMode::Wpa2);
                 // Twelve Inits queued behind the join: eight fit in the queue and four are
                 // dropped.
                 for (int i = 0; i < 12; i++) w.init();
                 return r;
               }),
               act([] {}, 3000)};
  run.check = [](const std::string& log) {
    const auto got = answers();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "Connect: AccessPointNotFound");
    // The count is the join's answer plus eight Inits.
    EXPECT_EQ(got.size(), 1u + 8u) << "the queue holds eight requests; the rest are dropped\n" << all(got);
    EXPECT_TRUE(logged(log, "BUG: wifi_intercom_rx_callback failed to deliver event")) << log;
  };
  wifi_scenario::run(std::move(run));
}

TEST(Wifi, MalformedRequestsAreNotActedOn) {
  static vumo_host::IntercomHost* host = nullptr;
  WifiRun run;
  run.steps = {{0,
                [](WifiControlClient&, WifiDataClient&) {
                  // The records go straight onto the control channel, past the client's checks.
                  constexpr uint8_t channel = static_cast<uint8_t>(vumo_host::Channel::WifiControl);
                  // A zero-filled record of the expected 100 bytes, reused with different type
                  // bytes.
                  Bytes record(100, 0);
                  host = wifi_scenario::host();
                  host->send(channel, Bytes(99, 0));  // a byte short
                  host->send(channel, Bytes(101, 0));  // a byte long
                  // Types 4 to 7 and 200 are not served, so each must be logged and dropped.
                  for (uint8_t type : {4, 5, 6, 7, 200}) {
                    record[0] = type;
                    host->send(channel, record);
                  }
                  // Byte 0 is the type, the SSID starts at byte 1, and byte 99 carries the
                  // security mode, set to the out-of-range 9.
                  record[0] = 2;  // Connect with security mode 9
                  std::memcpy(&record[1], "Office", 6);
                  record[99] = 9;
                  host->send(channel, record);
                  return false;
                }},
               init()};
  run.check = [](const std::string& log) {
    // Exactly one answer: no malformed record got one.
    ASSERT_EQ(answers().size(), 1u) << "only the Init is answered\n" << all(described());
    EXPECT_EQ(answers()[0].rfind("Init: Ok", 0), 0u);
    EXPECT_TRUE(logged(log, "Request of 99 bytes ignored, expected 100")) << log;
    EXPECT_TRUE(logged(log, "Request of type 4 ignored")) << log;
    EXPECT_TRUE(logged(log, "Request of type 200 ignored")) << log;
    EXPECT_TRUE(logged(log, "Connect with security mode 9 ignored")) << log;
  };
  wifi_scenario::run(std::move(run));
}

}  // namespace
