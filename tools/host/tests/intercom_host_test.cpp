// The host link engine on a fake wire: against a scripted chip for the exact
// bytes of the handshake, and two engines back to back for everything after.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_link.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/meta_frame.h"

namespace {

using host_test::FakeClock;
using host_test::FakeEnd;
using vumo_host::HostOptions;
using vumo_host::IntercomHost;
using vumo_host::LinkState;
using vumo_host::SendOutcome;
using vumo_host::SendResult;

// One-way delay of the fake wire in microseconds; tests also run the clock this long to let a
// write arrive and be handled.
constexpr uint64_t kLatencyUs = 10;
// The handshake window: 2 s in microseconds, 2,000,000.
constexpr uint64_t kWindowUs = 2000 * 1000;

// Returns the bytes as text from offset from on, so a test can look only at what was written after
// a known point.
std::string as_text(const std::vector<uint8_t>& bytes, size_t from = 0) {
  return std::string(bytes.begin() + static_cast<long>(from), bytes.end());
}

// Runs the clock one latency past the write so the bytes reach the host and it reacts before the
// test checks.
void chip_sends(FakeEnd& chip, FakeClock& clock, const std::string& text) {
  chip.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  clock.run_for(kLatencyUs);
}

// The host against a chip whose every byte the test writes by hand.
struct ScriptedChip : testing::Test {
  FakeClock clock;
  FakeEnd host_end{clock, kLatencyUs};
  FakeEnd chip{clock, kLatencyUs};
  void SetUp() override {
    FakeEnd::join(host_end, chip);
    // The chip end raises RTS before any host starts; the restart test drops and raises it again.
    chip.set_rts(true);
  }
};

// Both sides send the same control string one character at a time: the host sends a character and
// sends the next only when the chip's next byte equals the one it expects, here 'a' first.
TEST_F(ScriptedChip, HandshakeSendsTheNextCharacterOnlyAfterAMatch) {
  IntercomHost host(host_end, clock, HostOptions{.control_string = "ab12"});
  host.start();
  EXPECT_TRUE(chip.cts()) << "the host must assert RTS (presence) when it starts";
  EXPECT_EQ(as_text(host_end.written()), "a") << "only the first character goes out before the chip answers";

  // With 'a' expected, 'x' and '?' are noise and 'b' is out of turn; all three are discarded and
  // counted.
  chip_sends(chip, clock, "x?b");  // noise, and a character out of turn
  EXPECT_EQ(as_text(host_end.written()), "a") << "an unexpected byte must not advance the handshake";
  EXPECT_EQ(host.counters().handshake_discarded, 3u) << "noise bytes are discarded and counted";

  chip_sends(chip, clock, "a");
  EXPECT_EQ(as_text(host_end.written()), "ab");
  // Both bytes of one write are matched in turn, so a single chunk releases two characters, '1'
  // and then '2'.
  chip_sends(chip, clock, "b1");
  EXPECT_EQ(as_text(host_end.written()), "ab12") << "each match releases exactly one more character";
  EXPECT_EQ(host.state(), LinkState::Handshaking);

  chip_sends(chip, clock, "2");
  EXPECT_EQ(host.state(), LinkState::Up) << "the last match brings the link up";
  // Four control characters, then exactly one frame: the host sends a heartbeat as soon as the
  // link is up.
  ASSERT_EQ(host_end.written().size(), 4u + vumo_host::kFrameSize) << "a heartbeat frame follows the handshake";
  vumo_host::Frame first;
  std::copy_n(host_end.written().begin() + 4, vumo_host::kFrameSize, first.bytes.begin());
  EXPECT_EQ(first.bytes, vumo_host::make_heartbeat().bytes) << "the first frame is not a heartbeat";
}

// The last handshake byte and a whole frame arrive in one write; the bytes after the match must go
// to the frame reader, not be dropped with the handshake.
TEST_F(ScriptedChip, BytesAfterTheLastCharacterAreTheFirstFrame) {
  IntercomHost host(host_end, clock, HostOptions{.control_string = "k"});
  std::vector<std::vector<uint8_t>> got;
  // Registered before start, so the frame arriving with the last handshake byte already has a
  // handler.
  host.on_receive(3, [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
  host.start();
  const uint8_t payload[] = {9, 8, 7};
  vumo_host::Frame frame = vumo_host::make_frame(3, payload);
  std::vector<uint8_t> stream = {'k'};
  stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
  chip.write(stream);  // one chunk: handshake end and frame together
  clock.run_for(kLatencyUs);
  ASSERT_EQ(got.size(), 1u) << "the frame sharing a chunk with the last handshake byte was lost";
  EXPECT_EQ(got[0], std::vector<uint8_t>(std::begin(payload), std::end(payload)));
}

// The chip matches 'a' at 10 µs but never sends 'b'; the host fails at exactly 2,000,000 µs from
// start, not a microsecond earlier, and its error counts the one matched character.
TEST_F(ScriptedChip, WindowRunsOutAtTwoSeconds) {
  IntercomHost host(host_end, clock, HostOptions{.control_string = "ab"});
  host.start();
  chip_sends(chip, clock, "a");
  clock.run_until(kWindowUs - 1);
  EXPECT_EQ(host.state(), LinkState::Handshaking) << "failed before the window ended";
  clock.run_until(kWindowUs);
  EXPECT_EQ(host.state(), LinkState::HandshakeFailed) << "the window is counted from start, not from the last match";
  EXPECT_NE(host.error().find("1 matching"), std::string::npos) << "error text: " << host.error();
  // A late 'b' after the failure does not bring the link back.
  chip_sends(chip, clock, "b");
  EXPECT_EQ(host.state(), LinkState::HandshakeFailed) << "a failed handshake is final";
}

// A chip that restarts drops its RTS, boots and opens the handshake again:
// its first character arrives alone and nothing follows. A chip that only
// paused (flow control) goes on with its frame.
TEST_F(ScriptedChip, ARestartedChipGetsANewHandshakeAPauseDoesNot) {
  IntercomHost host(host_end, clock, HostOptions{.control_string = "ab", .announce = {3}});
  host.start();
  chip_sends(chip, clock, "a");
  chip_sends(chip, clock, "b");
  ASSERT_EQ(host.state(), LinkState::Up);
  // Type 0 is ChannelReady and 3 the channel; chip_channel_ready(3) turns true only after this
  // frame.
  const uint8_t ready[] = {0, 3};  // ChannelReady 3
  chip.write(vumo_host::make_frame(vumo_host::kMetaChannel, ready).bytes);
  clock.run_for(kLatencyUs);
  ASSERT_TRUE(host.chip_channel_ready(3));

  // A pause: RTS drops mid-frame, the frame goes on 200 ms later.
  vumo_host::Frame frame = vumo_host::make_frame(3, std::vector<uint8_t>{1, 2});
  // Pause: RTS low and the first 100 bytes of the frame arrive, then 200 ms with nothing more; the
  // link must stay up.
  chip.set_rts(false);
  chip.write(std::span<const uint8_t>(frame.bytes.data(), 100));
  clock.run_for(200 * 1000);
  EXPECT_EQ(host.state(), LinkState::Up) << "the host lost patience with a frame whose chip still talks";
  chip.set_rts(true);
  chip.write(std::span<const uint8_t>(frame.bytes.data() + 100, frame.bytes.size() - 100));
  clock.run_for(kLatencyUs);
  // After the frame completes, a full restart silence passes with the link still up, since the
  // last bytes were a frame and not a lone handshake character.
  clock.run_for(IntercomHost::kRestartSilenceMs * 1000);
  EXPECT_EQ(host.state(), LinkState::Up) << "a pause was taken for a restart";
  EXPECT_EQ(host.counters().chip_restarts, 0u);

  // A restart: RTS drops, the chip's first handshake character, silence.
  size_t sent_before = host_end.written().size();
  chip.set_rts(false);
  clock.run_for(5000);
  chip.set_rts(true);
  chip_sends(chip, clock, "a");
  // Silence is measured from when the lone 'a' arrived: chip_sends already ran one latency past
  // the write, so this waits one microsecond short, and the next microsecond completes it.
  clock.run_for(IntercomHost::kRestartSilenceMs * 1000 - 1);
  EXPECT_EQ(host.state(), LinkState::Up) << "restart taken before the silence was long enough";
  clock.run_for(1);
  // The restart takes the link back to Handshaking, is counted once and clears the channels the
  // chip had opened.
  EXPECT_EQ(host.state(), LinkState::Handshaking);
  EXPECT_EQ(host.counters().chip_restarts, 1u);
  EXPECT_FALSE(host.chip_channel_ready(3)) << "the restarted chip has opened nothing yet";
  // The host sends its own 'a' and, since the chip's 'a' already matched, follows with 'b' at
  // once.
  EXPECT_EQ(as_text(host_end.written(), sent_before), "ab")
      << "the host answers the chip's first character and goes on with the next";
  chip_sends(chip, clock, "b");
  EXPECT_EQ(host.state(), LinkState::Up) << host.error();
}

TEST_F(ScriptedChip, MisbehavioursAtStart) {
  {
    // Stray bytes go out ahead of the first control character.
    IntercomHost host(host_end, clock, HostOptions{.control_string = "ab", .stray_bytes = {0xA5, 0x00, 0xFF}});
    host.start();
    EXPECT_EQ(host_end.written(), (std::vector<uint8_t>{0xA5, 0x00, 0xFF, 'a'})) << "stray bytes go before the handshake";
  }
  {
    // A separate clock and an end joined to nothing: with presence off and silent on, the host
    // keeps RTS low, writes nothing and still fails when the window ends.
    FakeClock clock2;
    FakeEnd end2{clock2, kLatencyUs};
    IntercomHost host(end2, clock2,
                      HostOptions{.control_string = "ab", .assert_presence = false, .silent = true});
    host.start();
    EXPECT_FALSE(end2.rts()) << "a host without presence keeps RTS inactive";
    EXPECT_TRUE(end2.written().empty()) << "a silent host sends nothing";
    clock2.run_until(kWindowUs);
    EXPECT_EQ(host.state(), LinkState::HandshakeFailed);
  }
}

// Two engines joined back to back: the handshake is symmetric, so one host
// engine is a faithful peer for another.
struct BackToBack : testing::Test {
  FakeClock clock;
  FakeEnd end_a{clock, kLatencyUs};
  FakeEnd end_b{clock, kLatencyUs};
  std::unique_ptr<IntercomHost> a, b;
  // Time of B's move to Up, the base for the heartbeat timing test.
  uint64_t up_at = 0;

  // Joins the two ends, builds both hosts on the shared clock and starts A then B; the handshake
  // itself only runs once the clock is run.
  void connect(HostOptions options_a, HostOptions options_b) {
    FakeEnd::join(end_a, end_b);
    a = std::make_unique<IntercomHost>(end_a, clock, std::move(options_a));
    b = std::make_unique<IntercomHost>(end_b, clock, std::move(options_b));
    // Registered before any clock time passes, so the moment B goes Up is recorded.
    b->on_state([this](LinkState s) {
      if (s == LinkState::Up) up_at = clock.now_us();
    });
    a->start();
    b->start();
  }
  // Both sides use one control string; 1 ms of clock is enough for eight characters at 10 µs a
  // hop, and the asserts stop the test with each side's error if either is not Up.
  void bring_up(std::vector<uint8_t> announce_a = {}, std::vector<uint8_t> announce_b = {}) {
    connect(HostOptions{.control_string = "c0ffee42", .announce = announce_a},
            HostOptions{.control_string = "c0ffee42", .announce = announce_b});
    clock.run_for(1000);
    ASSERT_EQ(a->state(), LinkState::Up) << "side A: " << a->error();
    ASSERT_EQ(b->state(), LinkState::Up) << "side B: " << b->error();
  }
};

// Each case gets its own clock and ends, so nothing carries across cases.
TEST_F(BackToBack, HandshakeOutcomes) {
  struct Case {
    const char* name;
    HostOptions a, b;
    LinkState expected;
  };
  const std::vector<Case> cases = {
      {"same string", {.control_string = "1a2b3c4d"}, {.control_string = "1a2b3c4d"}, LinkState::Up},
      {"another version", {.control_string = "1a2b3c4d"}, {.control_string = "1a2b3c4e"}, LinkState::HandshakeFailed},
      {"stray bytes first",
       {.control_string = "1a2b3c4d", .stray_bytes = {0x00, 0xFE, 'z'}},
       {.control_string = "1a2b3c4d"},
       LinkState::Up},
      {"a silent peer", {.control_string = "1a2b3c4d"}, {.control_string = "1a2b3c4d", .silent = true},
       LinkState::HandshakeFailed},
  };
  for (const auto& c : cases) {
    FakeClock clk;
    FakeEnd ea{clk, kLatencyUs}, eb{clk, kLatencyUs};
    FakeEnd::join(ea, eb);
    IntercomHost ha(ea, clk, c.a), hb(eb, clk, c.b);
    uint64_t settled_at = 0;
    // settled_at holds the last time A left Handshaking: a failure must land exactly at the
    // window's end, a success within the first 1000 µs.
    ha.on_state([&](LinkState s) {
      if (s != LinkState::Handshaking) settled_at = clk.now_us();
    });
    ha.start();
    hb.start();
    // Running 1 ms past the window makes sure any failure has happened.
    clk.run_until(kWindowUs + 1000);
    EXPECT_EQ(ha.state(), c.expected) << c.name << ": side A ended " << vumo_host::link_state_name(ha.state());
    if (c.expected == LinkState::HandshakeFailed) {
      EXPECT_EQ(settled_at, kWindowUs) << c.name << ": failure not at the end of the window";
    } else {
      EXPECT_LT(settled_at, 1000u) << c.name << ": link came up late";
    }
  }
}

TEST_F(BackToBack, ChannelsAnnouncedBothWays) {
  // A announces 1 and 4, B announces 10; each side sees the other's announcements as the chip's
  // open channels.
  bring_up({1, 4}, {10});
  for (uint8_t ch = 0; ch < vumo_host::kChannelCount; ch++) {
    EXPECT_EQ(b->chip_channel_ready(ch), ch == 1 || ch == 4) << "B's view of A's channel " << int(ch);
    EXPECT_EQ(a->chip_channel_ready(ch), ch == 10) << "A's view of B's channel " << int(ch);
  }
  std::vector<uint8_t> announced;
  a->on_chip_channel_ready([&](uint8_t ch) { announced.push_back(ch); });
  // A channel announced after the link is up must reach A's handler within 100 µs.
  b->announce(7);
  clock.run_for(100);
  EXPECT_EQ(announced, std::vector<uint8_t>{7}) << "a later announcement must reach the handler";
}

TEST_F(BackToBack, LongMessagesAreCutAndArriveInOrder) {
  // B's end is given chunk sizes of 1, 333, 4096 and 17 bytes, none of them a frame's size, so
  // frames cannot line up with chunk edges.
  end_b.set_chunking({1, 333, 4096, 17});
  // B announces 4 so A's frames go out at once instead of being held.
  bring_up({}, {4});
  std::vector<std::vector<uint8_t>> got;
  b->on_receive(4, [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
  std::vector<uint8_t> message(2500);
  for (size_t i = 0; i < message.size(); i++) message[i] = static_cast<uint8_t>(i % 251);
  uint64_t out_before = a->counters().frames_out;
  // 2500 bytes are cut into 1019 + 1019 + 462: three frames, counted in the result.
  EXPECT_EQ(a->send(4, message), (SendResult{SendOutcome::Sent, 3})) << "2500 bytes take three frames";
  // An empty message still sends one frame of size 0, delivered as an empty payload.
  EXPECT_EQ(a->send(4, {}), (SendResult{SendOutcome::Sent, 1})) << "an empty message is one empty frame";
  clock.run_for(100);
  EXPECT_EQ(a->counters().frames_out - out_before, 4u);
  ASSERT_EQ(got.size(), 4u) << "frames lost or merged";
  EXPECT_EQ(got[0].size(), 1019u);
  EXPECT_EQ(got[1].size(), 1019u);
  EXPECT_EQ(got[2].size(), 462u);
  EXPECT_TRUE(got[3].empty());
  std::vector<uint8_t> joined;
  // Joining the first three payloads in arrival order must give the message back.
  for (size_t i = 0; i < 3; i++) joined.insert(joined.end(), got[i].begin(), got[i].end());
  EXPECT_EQ(joined, message) << "the pieces do not make up the message";
  EXPECT_EQ(b->counters().bad_frames, 0u);
}

// The chip drops frames on a channel it has not opened: they wait for its
// ChannelReady, then go out in order, before the ready handler hears of it.
TEST_F(BackToBack, FramesWaitForTheChipToOpenTheChannel) {
  // B announces nothing, so A holds anything sent on channel 5.
  bring_up();
  std::vector<std::vector<uint8_t>> got;
  b->on_receive(5, [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
  const std::vector<uint8_t> first(1500, 0x11), second = {0x22};
  const uint64_t out_before = a->counters().frames_out;
  // 1500 bytes take 1019 + 481, two frames; with the one-byte message, three frames wait.
  EXPECT_EQ(a->send(5, first), (SendResult{SendOutcome::Held, 2})) << "sent on a channel the chip has not opened";
  EXPECT_EQ(a->send(5, second), (SendResult{SendOutcome::Held, 1}));
  clock.run_for(1000);
  EXPECT_EQ(a->counters().frames_out, out_before) << "held frames reached the wire";
  EXPECT_EQ(a->held_frames(5), 3u);
  EXPECT_TRUE(got.empty());

  // 99 is no count this test can reach, so it also shows whether the handler ran at all.
  size_t held_when_told = 99;
  // The handler reads A's held count when it is told; 0 means the held frames had already been
  // released.
  a->on_chip_channel_ready([&](uint8_t) { held_when_told = a->held_frames(5); });
  b->announce(5);
  clock.run_for(1000);
  EXPECT_EQ(held_when_told, 0u) << "the ready handler ran before the held frames were released";
  ASSERT_EQ(got.size(), 3u) << "held frames lost";
  EXPECT_EQ(got[0].size() + got[1].size(), first.size());
  EXPECT_EQ(got[2], second) << "held frames out of order";
  EXPECT_EQ(a->send(5, second), (SendResult{SendOutcome::Sent, 1})) << "an open channel sends at once";
  // frames_held counts the three frames ever held, not the one sent after the channel opened.
  EXPECT_EQ(a->counters().frames_held, 3u);
}

TEST_F(BackToBack, HoldingIsBoundedPerChannel) {
  bring_up();
  const size_t limit = IntercomHost::kMaxHeldFrames;
  // frame_full fills limit − 1 frames exactly; two_frames is 1020 bytes, one byte over a frame, so
  // it needs two.
  const std::vector<uint8_t> frame_full(1019 * (limit - 1), 0x33), two_frames(1019 + 1, 0x44);
  EXPECT_EQ(a->send(6, frame_full), (SendResult{SendOutcome::Held, limit - 1}));
  // Two more frames would pass the limit by one, so the whole message is refused and none of it is
  // held.
  EXPECT_EQ(a->send(6, two_frames), (SendResult{SendOutcome::HoldFull, 0})) << "the limit must be kept";
  EXPECT_EQ(a->held_frames(6), limit - 1) << "a refused message must leave nothing of itself held";
  // An empty message is one frame and takes the last free slot.
  EXPECT_EQ(a->send(6, {}), (SendResult{SendOutcome::Held, 1})) << "up to the limit exactly";
  // Channel 7 holds nothing yet, so the same two frames fit.
  EXPECT_EQ(a->send(7, two_frames), (SendResult{SendOutcome::Held, 2})) << "each channel has a limit of its own";
}

TEST_F(BackToBack, HeldFramesAreDroppedWhenTheLinkFails) {
  bring_up();
  const uint8_t payload[] = {1};
  // Channel 8 was never announced, so the frame is held.
  ASSERT_EQ(a->send(8, payload).outcome, SendOutcome::Held);
  // The corrupt frame from B puts A into LinkError, which must drop and count the held frame.
  b->send_corrupt_frame(0, payload);
  clock.run_for(1000);
  ASSERT_EQ(a->state(), LinkState::LinkError);
  EXPECT_EQ(a->held_frames(8), 0u);
  EXPECT_EQ(a->counters().held_discarded, 1u) << "a dropped frame must be counted";
}

TEST_F(BackToBack, HeartbeatEveryFiveSeconds) {
  bring_up();
  // B sends a heartbeat when it goes Up and then one every 5 s; each check is 100 µs after a
  // multiple of 5 s, so check k expects k + 1, over 55 s.
  for (uint64_t k = 0; k < 12; k++) {
    clock.run_until(up_at + k * 5000 * 1000 + 100);
    EXPECT_EQ(b->counters().heartbeats_out, k + 1) << "heartbeats sent by " << k * 5 << " s after link up";
    EXPECT_EQ(a->counters().heartbeats_in, k + 1) << "heartbeats received by " << k * 5 << " s after link up";
  }
  EXPECT_EQ(a->state(), LinkState::Up);
}

TEST_F(BackToBack, CorruptFrameEndsTheLink) {
  bring_up({2}, {2});
  int delivered = 0;
  b->on_receive(2, [&](std::span<const uint8_t>) { delivered++; });
  const uint8_t payload[] = {1, 2, 3};
  // A sends a frame with a bad checksum on channel 2; B must end its link, name the checksum in
  // its error, count it and deliver nothing.
  a->send_corrupt_frame(2, payload);
  clock.run_for(100);
  EXPECT_EQ(b->state(), LinkState::LinkError);
  EXPECT_NE(b->error().find("checksum"), std::string::npos) << "error text: " << b->error();
  EXPECT_EQ(b->counters().bad_frames, 1u);
  EXPECT_EQ(delivered, 0) << "a corrupt frame must not be delivered";
  uint64_t heartbeats = b->counters().heartbeats_out;
  // A received nothing bad, so its side is still up and sends.
  EXPECT_EQ(a->send(2, payload).outcome, SendOutcome::Sent) << "A's link is still up";
  // 20 s spans four heartbeat periods; B must stay dead, reading nothing and sending no heartbeat.
  clock.run_for(20 * 1000 * 1000);
  EXPECT_EQ(delivered, 0) << "nothing is read after a corrupt frame";
  EXPECT_EQ(b->counters().heartbeats_out, heartbeats) << "a dead link sends no heartbeats";
  EXPECT_EQ(b->send(2, payload), (SendResult{SendOutcome::LinkDown, 0})) << "sending on a dead link must refuse";
}

TEST_F(BackToBack, StopDrainingHoldsThePeerOff) {
  bring_up({}, {3});
  uint64_t in_before = b->counters().frames_in;
  // stop_draining drops B's RTS; A sees it as the chip's RTS, yet its send still reports Sent.
  b->stop_draining();
  EXPECT_FALSE(end_a.cts()) << "stop_draining must drop our RTS";
  EXPECT_FALSE(b->present());
  EXPECT_FALSE(a->chip_rts()) << "the peer must see our RTS drop";
  const uint8_t payload[] = {5};
  EXPECT_EQ(a->send(3, payload).outcome, SendOutcome::Sent);
  clock.run_for(100);
  EXPECT_EQ(b->counters().frames_in, in_before) << "a host that stopped draining read a frame";
  // B's end holds exactly one frame, unread.
  EXPECT_EQ(end_b.held(), vumo_host::kFrameSize) << "the peer's frame should wait on the wire";
}

TEST_F(BackToBack, ProtocolViolationsAreCountedAndSkipped) {
  bring_up();
  // Three meta payloads that parse_meta refuses: unknown type 2, a channel-ready naming 11, and a
  // single byte.
  const std::vector<std::vector<uint8_t>> metas = {{2, 0}, {0, 11}, {1}};
  // send_raw writes built frames as they are, so channels 11 and 12, which send refuses, reach B.
  for (const auto& m : metas) a->send_raw(vumo_host::make_frame(11, m).bytes);
  a->send_raw(vumo_host::make_frame(12, std::vector<uint8_t>{0}).bytes);
  clock.run_for(100);
  // Four frames with valid checksums but no meaning: counted as protocol errors, skipped, and the
  // link stays up.
  EXPECT_EQ(b->counters().protocol_errors, 4u);
  EXPECT_EQ(b->state(), LinkState::Up) << "a valid but meaningless frame must not end the link";
}

// Channel 11 and up is refused with an exception even before start; a valid channel before start
// returns LinkDown, and a second start is a logic error.
TEST(IntercomHostApi, ChannelOutOfRangeIsRefused) {
  FakeClock clock;
  FakeEnd end{clock, kLatencyUs};
  IntercomHost host(end, clock, HostOptions{.control_string = "x"});
  EXPECT_THROW(host.send(11, {}), std::invalid_argument);
  EXPECT_THROW(host.on_receive(12, nullptr), std::invalid_argument);
  EXPECT_EQ(host.send(1, {}), (SendResult{SendOutcome::LinkDown, 0})) << "sending before the link is up must refuse";
  host.start();
  EXPECT_THROW(host.start(), std::logic_error);
}

}  // namespace
