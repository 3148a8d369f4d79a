// The host link service on the simulated chip against a small peer on the
// USART0 wire: bring-up, heartbeats and channel announcements, sending in
// frames, the readiness time-out, the reactions to corrupt and unexpected
// frames, the transmit guard, and a seeded stream of random frames.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "intercom.h"
#include "model/uart_model.h"
#include "quor/core/kernel.h"
#include "quor/core/record.h"
#include "quor_hal/clock.h"
#include "quor_hal/hal.h"
#include "quor_hal/serial_control.h"
#include "rtos_port.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "test_peer.h"
#include "world/world.h"

namespace intercom_test {
namespace {

// This is the exit status the simulated port uses when the system halts; the death tests match it
// with EXPECT_EXIT.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// ---- what the firmware side saw (plain statics: callbacks run on firmware threads) ----

struct StatusChange {
  uint8_t status;
  uint32_t tick;
};
// A fixed array that holds up to 16 changes; any change beyond the sixteenth is dropped without
// notice.
StatusChange g_changes[16];
size_t g_change_count;

void record_status(const void* item, void*) {
  // Records the tick at the moment of the change, in whichever firmware thread made it, so the
  // timing tests measure against the change itself.
  if (g_change_count < 16) g_changes[g_change_count++] = {*static_cast<const uint8_t*>(item), quor_get_tick()};
}

// A 32-bit FNV-1a hash lets each received payload be compared with the expected bytes without
// storing up to 512 full copies.
uint32_t fnv1a(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 16777619u;
  return h;
}

constexpr size_t kMaxCalls = 512;
// calls counts every callback, while sizes and hashes keep only the first kMaxCalls entries. first
// keeps up to 64 bytes of the very first payload.
struct Received {
  uint32_t calls;
  size_t sizes[kMaxCalls];
  uint32_t hashes[kMaxCalls];
  uint8_t first[64];  // the first call's payload
  bool wrong_context;
};
Received g_rx;

void record_rx(const uint8_t* data, size_t size, void* context) {
  // The context is compared with &g_rx, so a callback run with another registration's context is
  // flagged instead of being recorded silently.
  if (context != &g_rx) g_rx.wrong_context = true;
  if (g_rx.calls == 0) memcpy(g_rx.first, data, size < sizeof g_rx.first ? size : sizeof g_rx.first);
  if (g_rx.calls < kMaxCalls) {
    g_rx.sizes[g_rx.calls] = size;
    g_rx.hashes[g_rx.calls] = fnv1a(data, size);
  }
  g_rx.calls++;
}

Intercom* g_intercom;

// Integer division truncates, so a frame whose last byte ends partway through a tick counts in
// that tick.
uint32_t tick_of(uint64_t cycles) { return static_cast<uint32_t>(cycles / rtos_sim::kCyclesPerTick); }

// In a test body: the chip as the start-up leaves it, then the service as
// the service table starts it; returns once its record exists.
Intercom* start_service() {
  quor_hal_init_early();
  quor_hal_clock_init();
  quor_hal_serial_control_init();
  // The service thread gets the same name, stack size and app id as in the service table, so its
  // log lines and records match the real start-up.
  QuorThread* thread = quor_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
  quor_thread_set_appid(thread, "intercom");
  quor_thread_start(thread);
  g_intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  // Every status change from here on lands in g_changes. The tests expect Unknown as the first
  // entry and Ok once the handshake succeeds.
  quor_state_subscribe(intercom_get_state(g_intercom), record_status, nullptr);
  return g_intercom;
}

class IntercomService : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // world::reset clears the UART models, and the loop below clears the HAL's per-port serial
    // state, so no configuration or buffered byte carries over between tests.
    world::reset();  // the UARTs too
    for (QuorHalSerial& s : quor_hal_serial) s = {};
    g_change_count = 0;
    // The globals outlive each test, so their counts and the service pointer are cleared here.
    g_rx = {};
    g_intercom = nullptr;
  }
  // Host context: the peer's memory is the host's.
  void make_peer(PeerOptions options = {}) { peer.emplace(std::move(options)); }

  std::vector<uint8_t> statuses() const {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < g_change_count; i++) out.push_back(g_changes[i].status);
    return out;
  }
  // Returns the tick of the first occurrence of the status. If the status never occurred, it fails
  // the test and returns 0, which makes later arithmetic obviously wrong instead of crashing.
  uint32_t tick_of_status(IntercomStatus status) const {
    for (size_t i = 0; i < g_change_count; i++) {
      if (g_changes[i].status == status) return g_changes[i].tick;
    }
    ADD_FAILURE() << "status " << int{status} << " never seen";
    return 0;
  }
  // The log is read once per test, after the run: stripping its colours is
  // costly under the emulator.
  const std::string& log() const {
    // The text is cached in the mutable log_, so later count and expect_in_order calls reuse it
    // instead of reading the log again.
    if (log_.empty()) log_ = log_text();
    return log_;
  }
  size_t count(const std::string& text) const {
    const std::string& log = this->log();
    size_t n = 0;
    // The search resumes at at + 1, so overlapping occurrences are each counted.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  }
  // `first` appears in the log, and `second` after it.
  void expect_in_order(const std::string& first, const std::string& second) const {
    const std::string& log = this->log();
    size_t a = log.find(first);
    ASSERT_NE(a, std::string::npos) << "missing: " << first << "\nlog:\n" << log;
    // The search starts at the position of first, so second must begin at or after the start of
    // first.
    EXPECT_NE(log.find(second, a), std::string::npos) << "missing after it: " << second << "\nlog:\n" << log;
  }

  std::optional<TestPeer> peer;
  mutable std::string log_;
};
using U8s = std::vector<uint8_t>;
using runtime_test::failed_check;

// ---- bring-up ----

TEST_F(IntercomService, HandshakeBringsTheLinkUpThenHeartbeatsEveryFiveSecondsAndChannelsAreAnnounced) {
  make_peer();
  // cli_ready starts as true, so if the assignment below never ran, EXPECT_FALSE would catch it.
  bool ble_ready = false, cli_ready = true;
  run_in_thread([&] {
    Intercom* intercom = start_service();
    // This call returns only after the handshake has finished, so the peer's channel opening below
    // reaches a running link.
    intercom_channel_open(intercom, IntercomChannelIdStatusLights, record_rx, &g_rx);  // returns once the link is up
    peer->open_channel(IntercomChannelIdBle);
    quor_delay_ms(20);
    // A zero timeout only reads the ready flag that process_meta sets when the peer's ChannelReady
    // arrives.
    ble_ready = intercom_channel_wait_until_ready(&intercom->channels[IntercomChannelIdBle], 0);
    cli_ready = intercom_channel_wait_until_ready(&intercom->channels[IntercomChannelIdCli], 0);
    // 10500 ms covers heartbeats queued at 0, 5 and 10 s.
    quor_delay_ms(10500);
  });
  EXPECT_EQ(statuses(), (U8s{IntercomStatusUnknown, IntercomStatusOk}));
  EXPECT_TRUE(peer->synced());
  std::vector<PeerFrame> heartbeats, announcements;
  for (const PeerFrame& f : peer->frames()) {
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.channel_id, IntercomChannelIdMax) << "only meta frames were sent";
    // Every frame the firmware sends here is a two-byte meta frame: 1, 0 is a heartbeat, and
    // anything else is the one ChannelReady announcement.
    EXPECT_EQ(f.data_size, 2);
    (f.payload == U8s{1, 0} ? heartbeats : announcements).push_back(f);
  }
  ASSERT_EQ(heartbeats.size(), 3u) << "at 0, 5 and 10 s";
  // The first one left mid-tick, behind the announcement; the others on a tick.
  EXPECT_NEAR(tick_of(heartbeats[1].end_cycles) - tick_of(heartbeats[0].end_cycles), 5000, 1);
  // Later heartbeats are exactly 5000 ticks apart because the heartbeat thread delays in ticks and
  // starts each send on a tick boundary.
  EXPECT_EQ(tick_of(heartbeats[2].end_cycles) - tick_of(heartbeats[1].end_cycles), 5000u);
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(announcements[0].payload, (U8s{IntercomMetaFrameTypeChannelReady, IntercomChannelIdStatusLights}));
  EXPECT_EQ(count("[D][IntercomMeta] THIS side ready: StatusLights\r\n"), 1u);
  EXPECT_EQ(count("[D][IntercomMeta] OTHER side ready: Ble\r\n"), 1u);
  EXPECT_TRUE(ble_ready);
  // The peer never opened Cli, so its ready flag stays clear.
  EXPECT_FALSE(cli_ready);
  EXPECT_EQ(g_rx.calls, 0u) << "heartbeats and announcements reach no channel";
}

TEST_F(IntercomService, ASilentPeerEndsInErrorSyncAfterTheWindowAndChannelOpenersWaitForEver) {
  // A peer with present set to false never drives the flow-control line, so the presence counter
  // never reaches 10.
  make_peer({.present = false});
  // opened is static so that the captureless opener lambda can set it.
  static bool opened;
  opened = false;
  uint32_t started = 0;
  run_in_thread([&] {
    started = quor_get_tick();
    start_service();
    start_thread("opener", [] {
      intercom_channel_open(g_intercom, IntercomChannelIdCli, nullptr, nullptr);
      opened = true;
    });
    quor_delay_ms(10000);
  });
  EXPECT_EQ(statuses(), (U8s{IntercomStatusUnknown, IntercomStatusErrorSync}));
  // The status must turn ErrorSync between 2000 and 2010 ticks after the start: the sync window
  // plus polling and start-up slack.
  uint32_t failed_after = tick_of_status(IntercomStatusErrorSync) - started;
  EXPECT_GE(failed_after, 2000u);
  EXPECT_LE(failed_after, 2010u);
  expect_in_order("[E][IntercomSync] No presence signal from the other side\r\n",
                  "[E][Intercom] Failed to sync with the other side\r\n");
  expect_in_order("[E][Intercom] Failed to sync with the other side\r\n",
                  "[E][Intercom] Unrecoverable error encountered. Suspending service...\r\n");
  EXPECT_FALSE(opened);
  EXPECT_TRUE(peer->frames().empty());
  // No frame and no partial byte may reach the peer once the sync has failed.
  EXPECT_EQ(peer->partial_bytes(), 0u);
}

// ---- sending ----

TEST_F(IntercomService, TwentyFiveHundredBytesLeaveAsFramesOf1019And1019And462) {
  make_peer();
  static uint8_t data[2500];
  // 2500 bytes must be split as 1019 + 1019 + 462, the last frame carrying the remainder.
  for (size_t i = 0; i < sizeof data; i++) data[i] = static_cast<uint8_t>(i * 31 + 7);
  size_t accepted = 0;
  run_in_thread([&] {
    Intercom* intercom = start_service();
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    peer->open_channel(IntercomChannelIdStatusLights);
    accepted = intercom_tx(channel, data, sizeof data, 1000);
    quor_delay_ms(50);
  });
  EXPECT_EQ(accepted, sizeof data);
  std::vector<PeerFrame> frames = peer->frames_on(IntercomChannelIdStatusLights);
  ASSERT_EQ(frames.size(), 3u);
  std::vector<uint8_t> joined;
  const uint16_t sizes[] = {1019, 1019, 462};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_TRUE(frames[i].valid);
    EXPECT_EQ(frames[i].data_size, sizes[i]);
    joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
  }
  // The frames must arrive in order, and together they must carry exactly the 2500 bytes, with
  // none lost or repeated.
  EXPECT_EQ(joined, U8s(data, data + sizeof data)) << "in order, byte for byte";
}

TEST_F(IntercomService, SendingOnAChannelThePeerNeverOpenedReturnsZeroAfterTheTimeout) {
  make_peer();
  size_t accepted = 1;
  uint32_t took = 0;
  run_in_thread([&] {
    Intercom* intercom = start_service();
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
    const uint8_t data[10] = {1, 2, 3};
    uint32_t start = quor_get_tick();
    // The peer never opens Cli, so intercom_tx waits the whole 300 for readiness and then accepts
    // nothing.
    accepted = intercom_tx(channel, data, sizeof data, 300);
    took = quor_get_tick() - start;
    quor_delay_ms(50);
  });
  EXPECT_EQ(accepted, 0u);
  // The call must take exactly the timeout, no more and no less.
  EXPECT_EQ(took, 300u);
  EXPECT_TRUE(peer->frames_on(IntercomChannelIdCli).empty());
  // A send that times out is not a link error, so the status stays Ok.
  EXPECT_EQ(statuses().back(), IntercomStatusOk);
}

TEST_F(IntercomService, ASenderWithoutALimitWaitsUntilThePeerOpensTheChannelThenSends) {
  make_peer();
  // These are static so that the captureless sender lambda can write them.
  static size_t accepted;
  static uint32_t returned_at;
  accepted = 0;
  returned_at = 0;
  uint32_t opened_at = 0;
  run_in_thread([&] {
    Intercom* intercom = start_service();
    static IntercomChannel* channel;
    channel = intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
    start_thread("sender", [] {
      static const uint8_t text[] = {'l', 's'};
      accepted = intercom_tx(channel, text, sizeof text, QuorWaitForever);
      returned_at = quor_get_tick();
    });
    quor_delay_ms(500);
    // After 500 ms without the peer opening Cli, the unlimited sender must still be blocked.
    EXPECT_EQ(accepted, 0u) << "still waiting for the other side";
    opened_at = quor_get_tick();
    peer->open_channel(IntercomChannelIdCli);
    quor_delay_ms(50);
  });
  EXPECT_EQ(accepted, 2u);
  // The send may complete only after the peer has opened the channel.
  EXPECT_GE(returned_at, opened_at);
  std::vector<PeerFrame> frames = peer->frames_on(IntercomChannelIdCli);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, (U8s{'l', 's'}));
}

// ---- receiving ----

TEST_F(IntercomService, AFrameWithAWrongChecksumEndsTheLinkWithTheDump) {
  make_peer();
  run_in_thread([&] {
    Intercom* intercom = start_service();
    intercom_channel_open(intercom, IntercomChannelIdStatusLights, record_rx, &g_rx);
    peer->send_frame(IntercomChannelIdStatusLights, reinterpret_cast<const uint8_t*>("hello"), 5);
    quor_delay_ms(10);
    IntercomFrame bad{};
    intercom_build_frame(&bad, IntercomChannelIdStatusLights, reinterpret_cast<const uint8_t*>("world"), 5);
    // Flipping only the lowest check bit leaves the header and payload intact, so the checksum
    // alone is what fails.
    bad.check ^= 0x0001;
    peer->send_raw(bad);
    quor_delay_ms(10);
    // This frame is sent after the corrupt one and must never be delivered, because the receive
    // thread suspends for good after a framing error.
    peer->send_frame(IntercomChannelIdStatusLights, reinterpret_cast<const uint8_t*>("after"), 5);
    quor_delay_ms(300);  // the dump takes about 140 ms on the 230400-baud log port
  });
  EXPECT_EQ(g_rx.calls, 1u) << "nothing is received after the corrupt frame";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_rx.first), 5), "hello");
  EXPECT_EQ(statuses(), (U8s{IntercomStatusUnknown, IntercomStatusOk, IntercomStatusErrorFraming}));
  // The dump must show the corrupt frame's header and then the bytes of "world" in hex, followed
  // by a zero from the value-initialized payload.
  EXPECT_EQ(count("chan : 3\nsize : 5\ndata : \n77 6F 72 6C 64 00 "), 1u) << log();
  expect_in_order("[E][Intercom] Corrupt frame received\r\n",
                  "[E][Intercom] Unrecoverable error encountered. Suspending service...\r\n");
}

uint32_t g_replaced_calls;
void count_replaced(const uint8_t*, size_t, void* context) { (*static_cast<uint32_t*>(context))++; }

TEST_F(IntercomService, OpeningAChannelAgainReplacesItsCallbackAndAnnouncesItAgain) {
  make_peer();
  g_replaced_calls = 0;
  run_in_thread([&] {
    Intercom* intercom = start_service();
    intercom_channel_open(intercom, IntercomChannelIdBle, record_rx, &g_rx);
    // A second open replaces both the callback and its context, and it sends another ChannelReady.
    intercom_channel_open(intercom, IntercomChannelIdBle, count_replaced, &g_replaced_calls);
    peer->send_frame(IntercomChannelIdBle, reinterpret_cast<const uint8_t*>("x"), 1);
    quor_delay_ms(20);
  });
  EXPECT_EQ(g_rx.calls, 0u) << "the first callback is gone";
  EXPECT_EQ(g_replaced_calls, 1u);
  size_t announcements = 0;
  for (const PeerFrame& f : peer->frames_on(IntercomChannelIdMax)) {
    if (f.payload == U8s{IntercomMetaFrameTypeChannelReady, IntercomChannelIdBle}) announcements++;
  }
  // Both opens must each announce Ble once.
  EXPECT_EQ(announcements, 2u);
  EXPECT_EQ(count("THIS side ready: Ble\r\n"), 2u);
}

// Frames a peer of the same build never sends: each is dropped with a line
// in the log (a heartbeat is simply accepted) and the link goes on.
struct DroppedCase {
  const char* name;
  uint8_t channel_id;
  U8s payload;
  const char* log_line;  // null: nothing logged
};

class IntercomServiceDropped : public IntercomService, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(IntercomServiceDropped, IsNotActedOnAndTheLinkGoesOn) {
  const DroppedCase& c = GetParam();
  make_peer();
  // One bit per channel id, set when that channel is found ready after the odd frame.
  uint32_t ready_mask = 0;
  run_in_thread([&] {
    Intercom* intercom = start_service();
    intercom_channel_open(intercom, IntercomChannelIdStatusLights, record_rx, &g_rx);
    peer->send_frame(c.channel_id, c.payload.data(), c.payload.size());
    // A following frame on a channel that has a callback shows that the link survived the odd
    // frame.
    peer->send_frame(IntercomChannelIdStatusLights, reinterpret_cast<const uint8_t*>("next"), 4);
    quor_delay_ms(50);
    for (uint8_t id = 0; id < IntercomChannelIdMax; id++) {
      if (intercom_channel_wait_until_ready(&intercom->channels[id], 0)) ready_mask |= 1u << id;
    }
  });
  if (c.log_line != nullptr) {
    EXPECT_EQ(count(c.log_line), 1u) << log();
  } else {
    EXPECT_EQ(count("[W]"), 0u) << log();
  }
  EXPECT_EQ(count("[E]"), 0u) << log();
  // Even a ChannelReady that names an out-of-range channel must not set any flag, and the peer
  // opened no channel itself.
  EXPECT_EQ(ready_mask, 0u) << "no channel became ready";
  EXPECT_EQ(g_rx.calls, 1u) << "the next frame still arrives";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_rx.first), 4), "next");
  EXPECT_FALSE(g_rx.wrong_context);
  EXPECT_EQ(statuses(), (U8s{IntercomStatusUnknown, IntercomStatusOk}));
}

// Channel 10 is a valid id with no callback opened; 12 and 255 lie past IntercomChannelIdMax; the
// id-11 frames hit each branch of process_meta: a wrong size, an invalid type, ChannelReady for
// channel 11 or 200, and a heartbeat, which logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Service, IntercomServiceDropped,
    ::testing::Values(
        DroppedCase{"channel_10_without_callback",
                    10,
                    {'d', 'b', 'g'},
                    "[W][IntercomChannel] Receive callback is NOT set, but other side is sending data\r\n"},
        DroppedCase{"channel_12", 12, {'x'}, "[W][IntercomChannel] Frame for unknown channel 12 dropped\r\n"},
        DroppedCase{"channel_255", 255, {}, "[W][IntercomChannel] Frame for unknown channel 255 dropped\r\n"},
        DroppedCase{
            "meta_of_3_bytes", 11, {0, 3, 0}, "[W][IntercomMeta] Meta frame of 3 bytes dropped, expected 2\r\n"},
        DroppedCase{"meta_of_0_bytes", 11, {}, "[W][IntercomMeta] Meta frame of 0 bytes dropped, expected 2\r\n"},
        DroppedCase{"meta_type_2", 11, {2, 3}, "[W][IntercomMeta] Invalid IntercomMetaFrameType 2, frame dropped\r\n"},
        DroppedCase{
            "meta_type_255", 11, {255, 3}, "[W][IntercomMeta] Invalid IntercomMetaFrameType 255, frame dropped\r\n"},
        DroppedCase{
            "ready_for_channel_11", 11, {0, 11}, "[W][IntercomMeta] ChannelReady for unknown channel 11 dropped\r\n"},
        DroppedCase{"ready_for_channel_200",
                    11,
                    {0, 200},
                    "[W][IntercomMeta] ChannelReady for unknown channel 200 dropped\r\n"},
        DroppedCase{"heartbeat", 11, {1, 0}, nullptr}),
    [](const ::testing::TestParamInfo<DroppedCase>& info) { return info.param.name; });

// ---- the transmit guard ----

struct StallCase {
  const char* name;
  bool sender;  // a service sends after the stall; otherwise the next heartbeat finds it
};

class IntercomServiceStall : public IntercomService, public ::testing::WithParamInterface<StallCase> {};

TEST_P(IntercomServiceStall, APeerThatStopsDrainingEndsInErrorTimeoutOneSecondAfterTheNextFrameStarted) {
  const StallCase c = GetParam();
  make_peer();
  // 1019 bytes fill exactly one frame, so the whole send is one stuck frame.
  static uint8_t data[1019];
  size_t accepted = 0, late = 1;
  uint32_t frame_started = 0;
  run_in_thread([&] {
    Intercom* intercom = start_service();
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    peer->open_channel(IntercomChannelIdStatusLights);
    quor_delay_ms(20);
    // With the peer's RTS low, the firmware's next frame stalls in the UART's flow control and
    // never finishes.
    peer->set_rts(false);
    if (c.sender) {
      quor_delay_ms(100);
      frame_started = quor_get_tick();
      accepted = intercom_tx(channel, data, sizeof data, 1000);  // the slot is free: queued at once
    }
    // 7000 ms covers the next heartbeat at about 5 s plus the one-second transmit guard.
    quor_delay_ms(7000);
    // After the timeout error this later send must return 0 within its 200.
    late = intercom_tx(channel, data, 10, 200);
  });
  std::vector<PeerFrame> heartbeats;
  for (const PeerFrame& f : peer->frames_on(IntercomChannelIdMax)) {
    if (f.payload == U8s{IntercomMetaFrameTypeHeartbeat, 0}) heartbeats.push_back(f);
  }
  ASSERT_FALSE(heartbeats.empty());
  if (c.sender) {
    EXPECT_EQ(accepted, sizeof data);
  } else {
    // The first heartbeat left at once (its last byte may end a tick later);
    // the second started 5000 ms after it was queued.
    frame_started = tick_of(heartbeats.front().end_cycles) + 5000 - 1;
  }
  EXPECT_EQ(statuses(), (U8s{IntercomStatusUnknown, IntercomStatusOk, IntercomStatusErrorTimeout}));
  // The ErrorTimeout change must come 1000 ticks after the stuck frame started, with one tick of
  // slack when a service sent and two when the start was estimated.
  uint32_t after = tick_of_status(IntercomStatusErrorTimeout) - frame_started;
  EXPECT_GE(after, 1000u);
  EXPECT_LE(after, c.sender ? 1001u : 1002u);
  expect_in_order("[E][Intercom] Other side is not responding\r\n",
                  "[E][Intercom] Unrecoverable error encountered. Suspending service...\r\n");
  EXPECT_EQ(late, 0u) << "the transmit slot is never released again";
}

INSTANTIATE_TEST_SUITE_P(Service, IntercomServiceStall,
                         ::testing::Values(StallCase{"service_sends", true}, StallCase{"next_heartbeat", false}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// ---- random frames ----

TEST_F(IntercomService, SeededRandomFramesGetOnlyTheirDocumentedReactions) {
  make_peer();
  // The stream and what each frame must cause, decided on the host.
  struct Expected {
    std::vector<size_t> sizes;
    std::vector<uint32_t> hashes;
    std::map<std::string, size_t> lines;
  };
  // Host context here: the test's own memory.
  std::vector<IntercomFrame> frames;
  Expected expected;
  // A fixed seed makes the stream, and so each expected reaction, the same on every run.
  std::mt19937 random(20261215);
  for (int i = 0; i < 300; i++) {
    IntercomFrame f;
    // Every byte is random, including the unused payload behind data_size, which the checksum must
    // ignore.
    for (size_t b = 0; b < sizeof f; b++) reinterpret_cast<uint8_t*>(&f)[b] = static_cast<uint8_t>(random());
    uint32_t kind = random() % 10;
    // Kinds 0 to 3 go to channel 3 (40%), kinds 4 and 5 to the meta id 11 (20%), and the rest to
    // any id 0 to 255, which may also come out as 3 or 11.
    uint8_t channel = kind < 4 ? 3 : kind < 6 ? 11 : static_cast<uint8_t>(random());
    uint16_t size = static_cast<uint16_t>(random() % 1020);
    // Kind 4 makes well-formed two-byte meta frames with type 0 to 3 and channel 0 to 15. This
    // way, valid ChannelReady, heartbeats, invalid types and out-of-range channels all occur.
    if (channel == 11 && kind == 4) {  // well-formed meta frames, some with bad contents
      size = 2;
      f.data[0] = static_cast<uint8_t>(random() % 4);
      f.data[1] = static_cast<uint8_t>(random() % 16);
    }
    f.channel_id = channel;
    f.data_size = size;
    // The check is computed last, over the final header and used payload, so every frame in the
    // stream is valid.
    f.check = intercom_frame_get_checksum(&f);
    frames.push_back(f);
    std::string line;
    // This chain mirrors intercom_rx_dispatch and process_meta branch for branch. A heartbeat, and
    // ChannelReady with data[0] below the type limit but not ChannelReady, add no line.
    if (channel == 3) {
      expected.sizes.push_back(size);
      expected.hashes.push_back(fnv1a(f.data, size));
    } else if (channel < 11) {
      line = "[W][IntercomChannel] Receive callback is NOT set, but other side is sending data";
    } else if (channel > 11) {
      line = "[W][IntercomChannel] Frame for unknown channel " + std::to_string(channel) + " dropped";
    } else if (size != 2) {
      line = "[W][IntercomMeta] Meta frame of " + std::to_string(size) + " bytes dropped, expected 2";
    } else if (f.data[0] == IntercomMetaFrameTypeChannelReady && f.data[1] < 11) {
      line = std::string("[D][IntercomMeta] OTHER side ready: ") + intercom_channel_names[f.data[1]];
    } else if (f.data[0] == IntercomMetaFrameTypeChannelReady) {
      line = "[W][IntercomMeta] ChannelReady for unknown channel " + std::to_string(f.data[1]) + " dropped";
    } else if (f.data[0] >= IntercomMetaFrameTypeMax) {
      line = "[W][IntercomMeta] Invalid IntercomMetaFrameType " + std::to_string(f.data[0]) + ", frame dropped";
    }
    // Lines are counted per text because the same warning or debug line can repeat.
    if (!line.empty()) expected.lines[line + "\r\n"]++;
  }
  run_in_thread([&] {
    Intercom* intercom = start_service();
    intercom_channel_open(intercom, IntercomChannelIdStatusLights, record_rx, &g_rx);
    for (const IntercomFrame& f : frames) peer->send_raw(f);
    quor_delay_ms(3000);
    // The status is checked before the corrupt frame is sent, so an Ok here shows that none of the
    // 300 valid frames ended the link.
    EXPECT_EQ(intercom_get_status(intercom), IntercomStatusOk) << "valid frames never end the link";
    IntercomFrame corrupt = frames.front();
    // Flipping the top check bit ends the link with ErrorFraming, which marks the end of the
    // stream.
    corrupt.check ^= 0x8000;
    peer->send_raw(corrupt);
    quor_delay_ms(100);
  });
  // calls counts every delivery, even beyond kMaxCalls, so the number is exact while the per-call
  // checks below cover only the first 512.
  ASSERT_EQ(g_rx.calls, expected.sizes.size());
  for (size_t i = 0; i < expected.sizes.size() && i < kMaxCalls; i++) {
    EXPECT_EQ(g_rx.sizes[i], expected.sizes[i]) << "call " << i;
    EXPECT_EQ(g_rx.hashes[i], expected.hashes[i]) << "call " << i;
  }
  size_t warnings = 0;
  for (const auto& [line, n] : expected.lines) {
    EXPECT_EQ(count(line), n) << line;
    // rfind at position 0 is a starts-with test: only warning lines are summed, not the debug
    // lines for OTHER side ready.
    if (line.rfind("[W]", 0) == 0) warnings += n;
  }
  // At least 50 warnings must be expected, so the stream really exercises the dropped kinds.
  EXPECT_GT(warnings, 50u) << "the stream exercises the dropped kinds";
  // The total number of warnings in the log must equal the expected sum, so no unexpected warning
  // appeared.
  EXPECT_EQ(count("[W]"), warnings) << "no other warning";
  EXPECT_EQ(statuses(), (U8s{IntercomStatusUnknown, IntercomStatusOk, IntercomStatusErrorFraming}));
}

// ---- refused calls ----

constexpr const char* kIntercom = "applications/services/intercom/intercom.cpp";

struct RefusedCase {
  const char* name;
  // A plain function pointer, so each case's captureless lambda converts to it.
  void (*call)();
  std::string message;
};

// The channel is never opened. The refused tx calls must stop at their argument checks before the
// channel's state matters.
IntercomChannel g_loose_channel;
const uint8_t g_byte = 0;

class IntercomServiceRefusedDeathTest : public IntercomService, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(IntercomServiceRefusedDeathTest, StopsTheSystem) {
  const RefusedCase c = GetParam();
  // EXPECT_EXIT runs the call in a child process and requires the halt exit status and a
  // failed_check message naming the expression and intercom.cpp.
  EXPECT_EXIT(run_in_thread(c.call), kHalted, c.message);
}

// open_channel_11 starts the service first, so the intercom pointer is valid and the channel-id
// check is the one that fails.
INSTANTIATE_TEST_SUITE_P(
    Service, IntercomServiceRefusedDeathTest,
    ::testing::Values(RefusedCase{"open_without_intercom",
                                  [] { intercom_channel_open(nullptr, IntercomChannelIdCli, nullptr, nullptr); },
                                  failed_check("intercom != nullptr", kIntercom)},
                      RefusedCase{
                          "open_channel_11",
                          [] { intercom_channel_open(start_service(), IntercomChannelIdMax, nullptr, nullptr); },
                          failed_check("channel_id < IntercomChannelIdMax", kIntercom)},
                      RefusedCase{"tx_without_data", [] { intercom_tx(&g_loose_channel, nullptr, 1, 0); },
                                  failed_check("data != nullptr", kIntercom)},
                      RefusedCase{"tx_of_0_bytes", [] { intercom_tx(&g_loose_channel, &g_byte, 0, 0); },
                                  failed_check("data_size > 0", kIntercom)},
                      RefusedCase{"name_of_channel_11", [] { intercom_channel_get_name(IntercomChannelIdMax); },
                                  failed_check("channel_id < IntercomChannelIdMax", kIntercom)}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace intercom_test
