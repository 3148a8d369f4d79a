// The host side of the host link: presence on RTS, the opening handshake,
// then 1024-byte frames both ways: channel announcements, heartbeats, and
// per-channel data. Event driven on a HostTransport and a HostClock; it never
// blocks. Misbehaviours for tests are options and calls marked as such.
//
// A chip that restarts (a reset, a power cycle) drops its RTS, boots, and
// opens the handshake again: it sends the first character of the control
// string and waits for it. The host notices: once the chip's RTS has gone
// inactive while the link is up, it reads every byte as it comes, and a
// frame that then stops short for kRestartSilenceMs is taken as the chip
// starting over; the host goes back to handshaking (state Handshaking,
// counters().chip_restarts), its bytes read as handshake characters, the
// chip's channels closed and frames held for them dropped. A flow-control
// pause is not a restart: the chip's frames go on and the next whole frame
// ends the watch.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "vumo_host/frame.h"
#include "vumo_host/frame_assembler.h"
#include "vumo_host/handshake.h"
#include "vumo_host/transport.h"

namespace vumo_host {

enum class LinkState : uint8_t {
  Idle,             // not started
  Handshaking,      // control string being exchanged
  Up,               // frames flow
  HandshakeFailed,  // the window ran out (final)
  LinkError,        // a corrupt frame arrived (final: the link never resynchronises)
};
const char* link_state_name(LinkState state);

struct HostOptions {
  // The control string; empty takes this build's (build_control_string).
  std::string control_string;
  uint32_t handshake_window_ms = 2000;
  uint32_t heartbeat_period_ms = 5000;
  // Channels we announce (ChannelReady) once the link is up, in this order.
  std::vector<uint8_t> announce;

  // ---- misbehaviour, for tests ----
  bool assert_presence = true;       // false: our RTS stays inactive
  bool silent = false;               // send nothing at all, not even the handshake
  std::vector<uint8_t> stray_bytes;  // sent before the first handshake character
};

// What became of a message handed to IntercomHost::send.
enum class SendOutcome : uint8_t {
  Sent,      // its frames are queued on the wire
  Held,      // the chip has not opened the channel yet: the frames wait, and go
             // out in order when its ChannelReady arrives
  LinkDown,  // refused: the link is not up (nothing sent, nothing held)
  HoldFull,  // refused: the channel's frames waiting for the chip would pass
             // kMaxHeldFrames (nothing of this message held)
  Rejected,  // refused by a channel client: not a value the channel carries
};
const char* send_outcome_name(SendOutcome outcome);

struct SendResult {
  SendOutcome outcome = SendOutcome::LinkDown;
  size_t frames = 0;  // frames the message takes (sent or held); 0 when refused
  bool operator==(const SendResult&) const = default;
};
// "Sent, 3 frame(s)", for test messages.
void PrintTo(const SendResult& result, std::ostream* os);

struct HostCounters {
  uint64_t frames_in = 0;    // valid frames received (meta frames included)
  uint64_t frames_out = 0;   // frames queued for the chip
  uint64_t frames_held = 0;     // frames that had to wait for the chip's ChannelReady
  uint64_t held_discarded = 0;  // held frames dropped because the link failed first
  uint64_t bad_frames = 0;   // invalid frames received
  uint64_t heartbeats_in = 0;
  uint64_t heartbeats_out = 0;
  uint64_t protocol_errors = 0;     // valid frames that break the channel rules
  uint64_t handshake_discarded = 0; // bytes skipped while waiting for a handshake character
  uint64_t chip_restarts = 0;       // times the chip was seen to start over (a new handshake)
};

class IntercomHost {
 public:
  using ReceiveHandler = std::function<void(std::span<const uint8_t> payload)>;
  using ChannelHandler = std::function<void(uint8_t channel)>;
  using StateHandler = std::function<void(LinkState state)>;
  using LineHandler = HostTransport::LineHandler;

  // How long a frame may stop short, after the chip's RTS went inactive,
  // before the host takes it as the chip having restarted (well inside the
  // chip's 2000 ms handshake window, well above any pause of a live link).
  static constexpr uint32_t kRestartSilenceMs = 250;

  IntercomHost(HostTransport& transport, HostClock& clock, HostOptions options = {});
  ~IntercomHost();
  IntercomHost(const IntercomHost&) = delete;
  IntercomHost& operator=(const IntercomHost&) = delete;

  // Asserts presence and opens the handshake window.
  void start();

  LinkState state() const { return state_; }
  // Why the link is down, empty while it is not.
  const std::string& error() const { return error_; }
  // Our presence (our RTS), and the chip's RTS (its port is up and may receive).
  bool present() const { return rts_; }
  bool chip_rts() const { return transport_.cts(); }
  bool chip_channel_ready(uint8_t channel) const;
  const HostCounters& counters() const { return counters_; }

  // Handlers run on the transport's thread. Channel 0..10 only.
  void on_receive(uint8_t channel, ReceiveHandler handler);
  void on_chip_channel_ready(ChannelHandler handler) { ready_handler_ = std::move(handler); }
  void on_state(StateHandler handler) { state_handler_ = std::move(handler); }
  // The chip's RTS changed (the host library takes the transport's line
  // handler and passes every change on here).
  void on_chip_rts(LineHandler handler) { chip_rts_handler_ = std::move(handler); }

  // At most this many frames wait per channel for the chip to open it
  // (16 KiB of wire); a message that would pass it is refused whole.
  static constexpr size_t kMaxHeldFrames = 16;

  // Cuts `data` into frames of at most 1019 bytes (an empty message is one
  // empty frame) for `channel`. The chip drops frames on a channel it has
  // not opened, so they go on the wire only once its ChannelReady for that
  // channel has arrived; until then they are held (bounded above), and
  // released in order before the ready handler runs. A link that fails
  // while frames are held drops them (counters().held_discarded).
  SendResult send(uint8_t channel, std::span<const uint8_t> data);
  // Frames on `channel` waiting for the chip's ChannelReady.
  size_t held_frames(uint8_t channel) const;
  // Announces a channel now (the link must be up).
  void announce(uint8_t channel);

  // ---- misbehaviour, for tests ----
  // Stops draining the chip: RTS inactive, and whatever still arrives is
  // dropped unread.
  void stop_draining();
  // Sends a frame on `channel` whose checksum is off by one.
  void send_corrupt_frame(uint8_t channel, std::span<const uint8_t> data);
  // Sends raw bytes as they are.
  void send_raw(std::span<const uint8_t> bytes);

 private:
  void set_state(LinkState state, std::string error = {});
  void set_rts(bool active);
  void bytes_arrived(std::span<const uint8_t> bytes);
  void handshake_expired();
  void chip_rts_changed(bool active);
  void arm_restart_watch();
  void chip_started_over();
  void open_handshake();
  void link_up();
  void frame_arrived(const Frame& frame);
  void meta_arrived(const Frame& frame);
  void send_frame(const Frame& frame);
  void release_held(uint8_t channel);
  void discard_held();
  void heartbeat_due();
  void cancel_timers();

  HostTransport& transport_;
  HostClock& clock_;
  HostOptions options_;
  Handshake handshake_;
  FrameAssembler assembler_;
  LinkState state_ = LinkState::Idle;
  std::string error_;
  bool rts_ = false;
  bool draining_ = true;
  std::optional<HostClock::TimerId> window_timer_;
  std::optional<HostClock::TimerId> heartbeat_timer_;
  std::optional<HostClock::TimerId> restart_timer_;
  bool watching_restart_ = false;  // the chip's RTS went inactive while up, no whole frame since
  std::array<bool, kChannelCount> chip_ready_{};
  std::array<std::vector<Frame>, kChannelCount> held_;
  std::array<ReceiveHandler, kChannelCount> receivers_;
  ChannelHandler ready_handler_;
  StateHandler state_handler_;
  LineHandler chip_rts_handler_;
  HostCounters counters_;
};

}  // namespace vumo_host
