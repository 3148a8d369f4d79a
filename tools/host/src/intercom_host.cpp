/*
 * Runs the host end of the chip link over a HostTransport and a HostClock. start raises RTS and
 * opens a timed handshake; incoming bytes feed the Handshake until it completes and then go to the
 * FrameAssembler. Checked frames are routed to meta handling or to per-channel receivers. Sends
 * are cut into frames and written at once for channels the chip has announced ready, and are
 * otherwise held up to kMaxHeldFrames. A corrupt frame ends the link in LinkError, while a CTS
 * drop followed by a stall inside a frame reopens the handshake as a chip restart.
 */
#include "vumo_host/intercom_host.h"

#include <stdexcept>

#include "vumo_host/control_string.h"
#include "vumo_host/meta_frame.h"

namespace vumo_host {
namespace {

constexpr uint64_t kUsPerMs = 1000;

void check_channel(uint8_t channel, const char* what) {
  if (channel >= kChannelCount) {
    throw std::invalid_argument(std::string(what) + ": channel " + std::to_string(channel) +
                                " is not a data channel (0..10)");
  }
}

// An empty control string in the options means the one build_control_string produces.
std::string control_of(const HostOptions& options) {
  return options.control_string.empty() ? build_control_string() : options.control_string;
}

}  // namespace

const char* link_state_name(LinkState state) {
  switch (state) {
    case LinkState::Idle:
      return "Idle";
    case LinkState::Handshaking:
      return "Handshaking";
    case LinkState::Up:
      return "Up";
    case LinkState::HandshakeFailed:
      return "HandshakeFailed";
    case LinkState::LinkError:
      return "LinkError";
  }
  return "?";
}

const char* send_outcome_name(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Sent:
      return "Sent";
    case SendOutcome::Held:
      return "Held";
    case SendOutcome::LinkDown:
      return "LinkDown";
    case SendOutcome::HoldFull:
      return "HoldFull";
    case SendOutcome::Rejected:
      return "Rejected";
  }
  return "?";
}

void PrintTo(const SendResult& result, std::ostream* os) {
  *os << send_outcome_name(result.outcome) << ", " << result.frames << " frame(s)";
}

// The handshake reads options_, not the options parameter, which has already been moved from.
IntercomHost::IntercomHost(HostTransport& transport, HostClock& clock, HostOptions options)
    : transport_(transport),
      clock_(clock),
      options_(std::move(options)),
      handshake_(control_of(options_)),
      assembler_([this](const Frame& frame) { frame_arrived(frame); }) {
  transport_.on_bytes([this](std::span<const uint8_t> bytes) { bytes_arrived(bytes); });
  transport_.on_cts([this](bool active) { chip_rts_changed(active); });
}

// Timers and transport callbacks capture this, so all of them are cancelled or cleared before the
// object goes away.
IntercomHost::~IntercomHost() {
  cancel_timers();
  transport_.on_bytes(nullptr);
  transport_.on_cts(nullptr);
}

void IntercomHost::start() {
  if (state_ != LinkState::Idle) throw std::logic_error("IntercomHost::start: the link was already started");
  set_rts(options_.assert_presence);
  open_handshake();
}

void IntercomHost::open_handshake() {
  set_state(LinkState::Handshaking);
  window_timer_ = clock_.call_after(options_.handshake_window_ms * kUsPerMs, [this] {
    window_timer_.reset();
    handshake_expired();
  });
  // In silent mode nothing is written and bytes_arrived skips the handshake, so the window timer
  // set above is the only way out of Handshaking.
  if (options_.silent) return;
  if (!options_.stray_bytes.empty()) transport_.write(options_.stray_bytes);
  // A handshake that is already complete before any byte arrives brings the link up without
  // writing a control character.
  if (handshake_.done()) {
    link_up();
    return;
  }
  // Only the first control character is written here; Handshake::feed yields each later one as the
  // chip echoes the previous one.
  const uint8_t first = static_cast<uint8_t>(handshake_.first());
  transport_.write(std::span<const uint8_t>(&first, 1));
}

bool IntercomHost::chip_channel_ready(uint8_t channel) const {
  check_channel(channel, "IntercomHost::chip_channel_ready");
  return chip_ready_[channel];
}

void IntercomHost::on_receive(uint8_t channel, ReceiveHandler handler) {
  check_channel(channel, "IntercomHost::on_receive");
  receivers_[channel] = std::move(handler);
}

SendResult IntercomHost::send(uint8_t channel, std::span<const uint8_t> data) {
  check_channel(channel, "IntercomHost::send");
  if (state_ != LinkState::Up) return {SendOutcome::LinkDown, 0};
  std::vector<Frame> frames;
  // A do-while, so that empty data still yields one empty frame. Data of two and a half times
  // kMaxPayload becomes three frames, the last one half full.
  do {
    Frame& frame = frames.emplace_back();
    data = data.subspan(build_frame(frame, channel, data));
  } while (!data.empty());
  if (chip_ready_[channel]) {
    for (const Frame& frame : frames) send_frame(frame);
    return {SendOutcome::Sent, frames.size()};
  }
  std::vector<Frame>& held = held_[channel];
  // All or nothing: if the new frames do not fit beside those already held, none are kept, and
  // HoldFull reports zero frames.
  if (held.size() + frames.size() > kMaxHeldFrames) return {SendOutcome::HoldFull, 0};
  held.insert(held.end(), frames.begin(), frames.end());
  counters_.frames_held += frames.size();
  return {SendOutcome::Held, frames.size()};
}

size_t IntercomHost::held_frames(uint8_t channel) const {
  check_channel(channel, "IntercomHost::held_frames");
  return held_[channel].size();
}

void IntercomHost::announce(uint8_t channel) {
  check_channel(channel, "IntercomHost::announce");
  if (state_ != LinkState::Up) throw std::logic_error("IntercomHost::announce: the link is not up");
  send_frame(make_channel_ready(channel));
}

void IntercomHost::stop_draining() {
  draining_ = false;
  set_rts(false);
}

void IntercomHost::send_corrupt_frame(uint8_t channel, std::span<const uint8_t> data) {
  Frame frame = make_frame(channel, data);
  // Flipping the low bit of the stored checksum makes it differ from the one computed over the
  // frame's bytes, while the payload stays intact.
  frame.bytes[kCheckOffset] ^= 0x01;
  send_frame(frame);
}

void IntercomHost::send_raw(std::span<const uint8_t> bytes) { transport_.write(bytes); }

void IntercomHost::set_state(LinkState state, std::string error) {
  state_ = state;
  error_ = std::move(error);
  if (state_handler_) state_handler_(state);
}

void IntercomHost::set_rts(bool active) {
  rts_ = active;
  transport_.set_rts(active);
}

void IntercomHost::bytes_arrived(std::span<const uint8_t> bytes) {
  // With draining_ off, as stop_draining sets it, incoming bytes are dropped whatever the state.
  if (!draining_) return;
  if (state_ == LinkState::Handshaking && !options_.silent) {
    Handshake::Step step = handshake_.feed(bytes);
    counters_.handshake_discarded = handshake_.discarded();
    if (!step.to_send.empty()) {
      transport_.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(step.to_send.data()),
                                                step.to_send.size()));
    }
    if (!handshake_.done()) return;
    link_up();
    // Bytes after the last handshake character already belong to the frame stream and fall through
    // to the assembler.
    bytes = bytes.subspan(step.consumed);
  }
  if (state_ == LinkState::Up) {
    assembler_.feed(bytes);
    if (watching_restart_) arm_restart_watch();
  }
  // Up, only whole frames matter; while handshaking or watching for a
  // restart, every byte does.
  transport_.want_bytes(state_ == LinkState::Up && !watching_restart_ ? kFrameSize - assembler_.partial() : 1);
}

void IntercomHost::chip_rts_changed(bool active) {
  // The chip dropping its RTS while the link is up may mean a restart; from here bytes are
  // requested one at a time so that a stall can be timed.
  if (!active && state_ == LinkState::Up && !watching_restart_) {
    watching_restart_ = true;
    transport_.want_bytes(1);
  }
  if (chip_rts_handler_) chip_rts_handler_(active);
}

void IntercomHost::arm_restart_watch() {
  if (restart_timer_) clock_.cancel(*restart_timer_);
  restart_timer_.reset();
  // The timer runs only while a frame is partly filled, and each byte received re-arms it. After
  // kRestartSilenceMs of silence in mid-frame, the chip is taken to have started over; silence on
  // a frame boundary arms nothing.
  if (!watching_restart_ || assembler_.partial() == 0) return;
  restart_timer_ = clock_.call_after(uint64_t{kRestartSilenceMs} * kUsPerMs, [this] {
    restart_timer_.reset();
    chip_started_over();
  });
}

void IntercomHost::chip_started_over() {
  if (state_ != LinkState::Up) return;
  // The partial bytes are taken before open_handshake because they are replayed into the new
  // handshake below.
  std::vector<uint8_t> early = assembler_.take_partial();
  cancel_timers();
  discard_held();
  chip_ready_.fill(false);
  watching_restart_ = false;
  counters_.chip_restarts++;
  handshake_ = Handshake(control_of(options_));
  open_handshake();
  // What arrived since the last whole frame is the chip's side of the new
  // handshake (with whatever was left of an interrupted frame before it).
  if (state_ == LinkState::Handshaking && !early.empty()) bytes_arrived(early);
}

void IntercomHost::handshake_expired() {
  if (state_ != LinkState::Handshaking) return;
  set_state(LinkState::HandshakeFailed,
            "handshake window of " + std::to_string(options_.handshake_window_ms) + " ms ran out after " +
                std::to_string(handshake_.matched()) + " matching characters");
}

void IntercomHost::link_up() {
  if (window_timer_) clock_.cancel(*window_timer_);
  window_timer_.reset();
  // Announcements and the first heartbeat go out before anyone hears that
  // the link is up, so that they precede whatever a handler sends.
  state_ = LinkState::Up;
  // announce throws unless state_ is Up, which is why state_ is set directly first; set_state then
  // notifies the state handler.
  for (uint8_t channel : options_.announce) announce(channel);
  heartbeat_due();
  set_state(LinkState::Up);
}

void IntercomHost::heartbeat_due() {
  // When this runs from its own timer callback the stored handle is stale, so it is reset first;
  // each call then schedules the next heartbeat one period after its send.
  heartbeat_timer_.reset();
  if (state_ != LinkState::Up) return;
  send_frame(make_heartbeat());
  counters_.heartbeats_out++;
  heartbeat_timer_ = clock_.call_after(options_.heartbeat_period_ms * kUsPerMs, [this] { heartbeat_due(); });
}

void IntercomHost::frame_arrived(const Frame& frame) {
  if (state_ != LinkState::Up) return;  // after a corrupt frame nothing more is read
  FrameFault fault = check_frame(frame);
  if (fault != FrameFault::None) {
    counters_.bad_frames++;
    // Timers and held frames are dropped and the link stays in LinkError; the state check above
    // then ignores all later frames.
    cancel_timers();
    discard_held();
    set_state(LinkState::LinkError, "corrupt frame from the chip: " + std::string(frame_fault_text(fault)));
    return;
  }
  counters_.frames_in++;
  if (watching_restart_) {  // the chip's frames go on: it was a pause, not a restart
    watching_restart_ = false;
    if (restart_timer_) clock_.cancel(*restart_timer_);
    restart_timer_.reset();
  }
  if (frame.channel() == kMetaChannel) {
    meta_arrived(frame);
    return;
  }
  // Only channels below kMetaChannel reach receivers_; anything above it is counted as a protocol
  // error.
  if (frame.channel() > kMetaChannel) {
    counters_.protocol_errors++;
    return;
  }
  if (receivers_[frame.channel()]) receivers_[frame.channel()](frame.payload());
}

void IntercomHost::meta_arrived(const Frame& frame) {
  std::optional<MetaFrame> meta = parse_meta(frame);
  if (!meta) {
    counters_.protocol_errors++;
    return;
  }
  if (meta->type == MetaType::Heartbeat) {
    counters_.heartbeats_in++;
    return;
  }
  // parse_meta accepts ChannelReady only for channels below kChannelCount, so the index stays in
  // range. Once marked, a channel stays ready until a chip restart clears all the flags.
  chip_ready_[meta->channel] = true;
  release_held(meta->channel);
  if (ready_handler_) ready_handler_(meta->channel);
}

void IntercomHost::send_frame(const Frame& frame) {
  transport_.write(frame.bytes);
  counters_.frames_out++;
}

void IntercomHost::release_held(uint8_t channel) {
  // Moving into a local and then clearing leaves the hold empty whatever state the moved-from
  // vector is in; frames go out in the order they were held.
  std::vector<Frame> held = std::move(held_[channel]);
  held_[channel].clear();
  for (const Frame& frame : held) send_frame(frame);
}

void IntercomHost::discard_held() {
  for (auto& held : held_) {
    counters_.held_discarded += held.size();
    held.clear();
  }
}

void IntercomHost::cancel_timers() {
  if (window_timer_) clock_.cancel(*window_timer_);
  if (heartbeat_timer_) clock_.cancel(*heartbeat_timer_);
  if (restart_timer_) clock_.cancel(*restart_timer_);
  window_timer_.reset();
  heartbeat_timer_.reset();
  restart_timer_.reset();
}

}  // namespace vumo_host
