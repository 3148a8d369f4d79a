/*
 * Runs the console's side of the host link: it builds an IntercomHost on the Rfc2217Client's event
 * thread, hangs one client per channel on it (input, status lights, Wi-Fi, BLE, command line, TLS,
 * key-store backup, radio information, Matter), and turns their callbacks into printed lines.
 * Typed lines go through execute, which finds the command in the static table of commands() and
 * runs it either on the calling thread or posted to the event thread while the caller waits. The
 * link state is shared with waiting threads under link_mutex_ and link_changed_, and the
 * simulator's controls under controls_mutex_. Construct the console, optionally call set_tunnel,
 * then start; the destructor tears the clients down on the event thread before the host.
 */
#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "output.h"
#include "raw_terminal.h"

using vumo_host::LinkState;

namespace {

// watch_heartbeats re-arms itself with this period, 1,000,000 µs or one second, and prints only
// when the incoming count has changed since the last check.
constexpr uint64_t kHeartbeatCheckUs = 1000000;  // how often the counter line may change
// A terminal redraws the swatch in place, up to 20 times a second; a pipe
// gets a line per change, at most 10 a second, so a blinking light does not
// flood a log.
constexpr uint64_t kSwatchIntervalUs = 50000;
// The constructor picks one of the two intervals for led_throttle_ from output_is_terminal: 50,000
// µs is one twentieth of a second, 100,000 µs one tenth.
constexpr uint64_t kLedLineIntervalUs = 100000;
// How long the chip may take to confirm the end of a session we left (its
// shell waits for a running command to notice, every 100 ms).
constexpr int kCliConfirmMs = 3000;

// Text from the chip as a line of ours: control bytes cannot reach the
// terminal.
std::string chip_text(const std::string& text) {
  // The span views the string's own storage without copying, so it is only valid while `text`
  // lives; the returned string is built anew.
  return vumo_host::printable_terminal_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

// ours_ keeps the announced channel list for the "we opened" lines, since the options themselves
// are moved into the host below.
Console::Console(vumo_host::Rfc2217Client& client, vumo_host::HostOptions options)
    : client_(client),
      ours_(options.announce),
      led_throttle_(output_is_terminal() ? kSwatchIntervalUs : kLedLineIntervalUs) {
  // The host is made in the body so that every callback registered after it can capture `this` and
  // reach the members set up before them.
  host_ = std::make_unique<vumo_host::IntercomHost>(client_, client_, std::move(options));
  // report_state both prints the new state and wakes any thread in wait_link_up.
  host_->on_state([this](LinkState state) { report_state(state); });
  // chip_opened reports and clears the count of frames we held for that channel.
  host_->on_chip_channel_ready([this](uint8_t channel) { chip_opened(channel); });
  // One receive handler per channel number from 0 to kChannelCount - 1; `c` is captured by value
  // so each handler labels its own channel, and the payload is copied because describe_frame takes
  // a vector.
  for (uint8_t c = 0; c < vumo_host::kChannelCount; c++) {
    host_->on_receive(c, [c](std::span<const uint8_t> payload) {
      say(describe_frame(c, std::vector<uint8_t>(payload.begin(), payload.end())));
    });
  }
  // Input gets its own reader: each record as the event it is.
  input_ = std::make_unique<vumo_host::InputClient>(
      *host_, [](const vumo_host::InputEvent& event) { say("input: " + vumo_host::describe(event)); },
      [](std::span<const uint8_t> record) { say(describe_input_record(record)); });
  // The lights client takes no callbacks: light and brightness print its send results through
  // report_send.
  lights_ = std::make_unique<vumo_host::StatusLightsClient>(*host_);
  // Wi-Fi answers and the chip's own reports, as a person reads them.
  wifi_ = std::make_unique<vumo_host::WifiControlClient>(
      *host_,
      [this](const vumo_host::WifiResponse& response) {
        say("wifi: " + vumo_host::describe(response));
        // Only an Ok answer to Init is used here: its hw_address becomes the tunnel's MAC, which
        // chip_opened asks for as soon as channel WifiControl opens.
        if (tunnel_ && response.type == vumo_host::WifiRequestType::Init &&
            response.status == vumo_host::WifiStatus::Ok) {
          std::string error;
          if (tunnel_->set_mac(response.hw_address, error)) {
            say("tunnel: " + tunnel_->name() + " takes the station's MAC, as the host's networking must");
          } else {
            say("tunnel: " + error);
          }
        }
        // Each scan entry is printed on its own line after the summary; an answer with an empty
        // scan list adds nothing.
        for (const auto& entry : response.scan) {
          say("wifi:   \"" + entry.ssid + "\" " + vumo_host::wifi_security_name(entry.security) + ", rssi " +
              std::to_string(entry.rssi));
        }
      },
      [](std::span<const uint8_t> record) {
        // Records the Wi-Fi client passes to this second callback are shown raw, as a frame on
        // channel WifiControl.
        say("wifi: a record the chip should not send: " +
            describe_frame(static_cast<uint8_t>(vumo_host::Channel::WifiControl),
                           std::vector<uint8_t>(record.begin(), record.end())));
      });
  // BLE: answers, connection changes, and what the phone writes (each
  // acknowledged at once, so that the phone gets its answer).
  ble_ = std::make_unique<vumo_host::BleClient>(
      *host_,
      [](const vumo_host::BleEvent& event) {
        // Answers and connection changes are printed whole; only Service events are searched for
        // the phone's writes.
        if (event.kind != vumo_host::BleEvent::Kind::Service) {
          say("ble: " + vumo_host::describe(event.frame));
          return;
        }
        // The frame's service_index is taken as a BleService value to name the service and its
        // characteristics.
        const auto service = static_cast<vumo_host::BleService>(event.frame.service_index);
        bool phone_wrote = false;
        for (const vumo_host::BleItem& item : event.items) {
          // Only Request items count as writes by the phone; a Service frame with none of them
          // falls back to the whole-frame line below.
          if (item.type != vumo_host::BleFrameType::Request) continue;
          phone_wrote = true;
          say(std::string("ble: the phone wrote ") + vumo_host::ble_service_name(service) + "/" +
              vumo_host::ble_characteristic_name(service, item.index) + ": " + describe_bytes(item.value));
        }
        if (!phone_wrote) say("ble: " + vumo_host::describe(event.frame));
      },
      [](std::span<const uint8_t> record) {
        say("ble: a record the chip should not send: " +
            describe_frame(static_cast<uint8_t>(vumo_host::Channel::Ble),
                           std::vector<uint8_t>(record.begin(), record.end())));
      });
  // The chip's command line: raw bytes on the terminal during a session,
  // readable lines otherwise.
  cli_ = std::make_unique<vumo_host::CliClient>(
      *host_,
      [this](std::span<const uint8_t> bytes) {
        // During a session the chip's bytes go to the terminal unchanged so its shell drives the
        // screen; otherwise they are made printable and prefixed.
        if (cli_on_terminal_) {
          terminal_bytes(bytes.data(), bytes.size());
        } else {
          say("cli: " + vumo_host::printable_terminal_bytes(bytes));
        }
      },
      [this] {
        // When we closed the session, the chip's matching end only clears this flag; cli_session
        // polls that clearing as the chip's confirmation.
        if (cli_closed_by_us_) {
          cli_closed_by_us_ = false;
          return;
        }
        // Setting this ends the key-reading loop of a running cli_session.
        cli_ended_by_chip_ = true;
        if (!cli_on_terminal_) say("cli: the chip ended the session");
      },
      [](std::span<const uint8_t> message) {
        say("cli: a message the chip should not send: " +
            describe_frame(static_cast<uint8_t>(vumo_host::Channel::Cli),
                           std::vector<uint8_t>(message.begin(), message.end())));
      });
  // The TLS client also gets the event loop and the default timeout; an unanswered request comes
  // back with ErrorTimeout, which tls() shows as a question about the link.
  tls_ = std::make_unique<vumo_host::TlsCryptoClient>(
      *host_, client_, vumo_host::TlsCryptoClient::kDefaultTimeoutMs, [](std::span<const uint8_t> record) {
        say("tls: a record the chip should not send: " +
            describe_frame(static_cast<uint8_t>(vumo_host::Channel::TlsCrypto),
                           std::vector<uint8_t>(record.begin(), record.end())));
      });
  backup_ = std::make_unique<vumo_host::CryptoBackupClient>(*host_, client_);
  // The radio information, once per boot: each property as it comes.
  sl_info_ = std::make_unique<vumo_host::SlInfoClient>(
      *host_,
      [this](const vumo_host::SlInfoProperty& p) {
        // A command-line session owns the terminal: the list waits for 'info'.
        if (cli_on_terminal_) {
          // Properties arriving while the terminal is in raw mode are only counted; cli_session
          // reports the count once the session ends.
          info_during_session_++;
          return;
        }
        say("info: " + chip_text(p.key) + " = " + chip_text(p.value));
        // is_last marks the end of the boot-time list, so the summary line appears once per list.
        if (p.is_last) {
          say("info: that was the last of the chip's " + std::to_string(sl_info_->properties().size()) +
              " properties ('info' lists them again)");
        }
      },
      [](std::span<const uint8_t> frame) {
        say("info: a frame the chip should not send: " +
            describe_frame(static_cast<uint8_t>(vumo_host::Channel::SlInfo),
                           std::vector<uint8_t>(frame.begin(), frame.end())));
      });
  // The Matter light: what the chip says, and the pairing code as a QR code.
  matter_ = std::make_unique<vumo_host::MatterClient>(
      *host_, [this](const vumo_host::MatterEvent& event) { matter_event(event); },
      [](std::span<const uint8_t> frame) {
        say("matter: a frame the chip should not send: " +
            describe_frame(static_cast<uint8_t>(vumo_host::Channel::Matter),
                           std::vector<uint8_t>(frame.begin(), frame.end())));
      });
  // The chip's RTS flaps with every byte under flow control: only its first
  // rise is news (the chip's port is open); 'status' shows it now.
  host_->on_chip_rts([this](bool active) {
    // seen_cts_ latches on the first rise, so later toggles print nothing.
    if (active && !seen_cts_) {
      seen_cts_ = true;
      say("chip RTS active: the chip's host-link port is open");
    }
  });
}

// The order matters: the tunnel and the controls reader are stopped first because both feed work
// onto the event thread, then everything that uses the host is removed there.
Console::~Console() {
  // No more frames from Linux once the teardown below is queued.
  if (tunnel_) tunnel_->stop_reading();
  // The controls' reader posts LED changes: end it before the host goes.
  close_controls();
  // The host belongs to the event thread: take it down there.
  std::promise<void> done;
  // Timers are cancelled first so neither watch_heartbeats nor a held LED release runs against a
  // host being torn down; the clients go before host_ because they were built on it.
  client_.post([this, &done] {
    client_.cancel(watch_timer_);
    if (led_timer_) client_.cancel(*led_timer_);
    led_timer_.reset();
    input_.reset();
    lights_.reset();
    wifi_.reset();
    ble_.reset();
    cli_.reset();
    tls_.reset();
    backup_.reset();
    sl_info_.reset();
    matter_.reset();
    // The tunnel stays owned by the console but is detached from the host before the host is
    // reset.
    if (tunnel_) tunnel_->detach();
    host_.reset();
    done.set_value();
  });
  // The caller blocks until the posted teardown has run, so `done` outlives its use; the
  // destructor therefore must not run on the event thread itself.
  done.get_future().wait();
}

// The tunnel is taken as a reference into this frame's parameter; waiting for `done` keeps it
// valid until the move on the event thread.
void Console::set_tunnel(std::unique_ptr<TapTunnel> tunnel) {
  std::promise<void> done;
  client_.post([this, &tunnel, &done] {
    tunnel_ = std::move(tunnel);
    tunnel_->attach(*host_);
    done.set_value();
  });
  done.get_future().wait();
  // After the wait tunnel_ is set, so reading its name on the calling thread follows the move.
  say("tunnel: channel WifiData is " + tunnel_->name() + " (MTU " + std::to_string(TapTunnel::kMtu) +
      "): give it an address and routes with ip");
}

// Posted without waiting; watch_heartbeats starts its one-second self-re-arming loop here.
void Console::start() {
  client_.post([this] {
    host_->start();
    watch_heartbeats();
  });
}

// The lock covers only the store; notify_all follows after the lock is released, and
// wait_link_up's predicate re-reads link_state_ under the lock.
void Console::report_state(LinkState state) {
  {
    std::lock_guard lock(link_mutex_);
    link_state_ = state;
  }
  link_changed_.notify_all();
  switch (state) {
    case LinkState::Handshaking:
      say("link handshaking (present on RTS, sending this build's version hash)");
      break;
    case LinkState::Up: {
      std::string line = "link up";
      if (!ours_.empty()) {
        line += "; we opened";
        for (uint8_t c : ours_) line += " " + channel_label(c);
      }
      say(line);
      break;
    }
    case LinkState::HandshakeFailed:
      say("link down: handshake failed: " + host_->error() +
          " — is the simulator running the firmware of this build? restart it and the console");
      break;
    case LinkState::LinkError: {
      std::string dropped;
      // Only a nonzero discard count adds a clause: n = 3 gives "; 3 held frame(s) never sent".
      if (const uint64_t n = host_->counters().held_discarded) {
        dropped = "; " + std::to_string(n) + " held frame(s) never sent";
      }
      say("link down: " + host_->error() + dropped +
          " — the link does not resynchronise; restart the simulator and the console");
      break;
    }
    // Idle prints nothing.
    case LinkState::Idle:
      break;
  }
}

// The LED text comes first and the heartbeat text follows after three blanks; with no LED text
// yet, the line is the heartbeat text alone.
void Console::redraw_status() {
  std::string line = led_status_;
  if (!heartbeat_status_.empty()) line += (line.empty() ? "" : "   ") + heartbeat_status_;
  set_status_line(line);
}

void Console::watch_heartbeats() {
  // A timer already queued can still fire after teardown has reset host_; this stops it from
  // touching the host.
  if (!host_) return;
  const auto& c = host_->counters();
  // heartbeats_seen_ remembers the last printed count, so an unchanged count prints nothing and
  // the loop only re-arms.
  if (c.heartbeats_in != heartbeats_seen_) {
    heartbeats_seen_ = c.heartbeats_in;
    const std::string line =
        "heartbeats: " + std::to_string(c.heartbeats_in) + " in, " + std::to_string(c.heartbeats_out) + " out";
    // On a terminal the counter lives in the status line, beside the LED,
    // instead of scrolling a line every 5 s.
    if (output_is_terminal()) {
      heartbeat_status_ = line;
      redraw_status();
    } else {
      say(line);
    }
  }
  // The handle is kept so the destructor can cancel the next check.
  watch_timer_ = client_.call_after(kHeartbeatCheckUs, [this] { watch_heartbeats(); });
}

// Runs on the event thread, where the host's counters and state are read in one go.
void Console::status() const {
  const auto& c = host_->counters();
  std::ostringstream s;
  s << "status: link " << vumo_host::link_state_name(host_->state()) << ", present " << (host_->present() ? "yes" : "no")
    << ", chip RTS " << (host_->chip_rts() ? "active" : "inactive") << ", frames in " << c.frames_in << " out "
    << c.frames_out << ", bad " << c.bad_frames << ", heartbeats in " << c.heartbeats_in << " out "
    << c.heartbeats_out << ", protocol errors " << c.protocol_errors;
  // The error clause appears only when the host has recorded an error.
  if (!host_->error().empty()) s << ", error: " << host_->error();
  say(s.str());
  if (tunnel_) say("status: " + tunnel_->describe());
}

// The chip's side comes from asking the host about every channel number; ours is the fixed
// announce list.
void Console::channels() const {
  std::string chip, ours;
  for (uint8_t c = 0; c < vumo_host::kChannelCount; c++) {
    if (host_->chip_channel_ready(c)) chip += " " + channel_label(c);
  }
  for (uint8_t c : ours_) ours += " " + channel_label(c);
  say("channels: chip opened:" + (chip.empty() ? std::string(" none") : chip) +
      "; we opened:" + (ours.empty() ? std::string(" none") : ours));
}

// With no properties yet, the two causes are told apart by whether SlInfo is among the channels we
// announced.
void Console::info() const {
  const auto& properties = sl_info_->properties();
  if (properties.empty()) {
    say(std::find(ours_.begin(), ours_.end(), static_cast<uint8_t>(vumo_host::Channel::SlInfo)) == ours_.end()
            ? "info: we did not open channel SlInfo (--announce), so the chip sends no information"
            : "info: nothing from the chip yet (it sends its information once per boot, when the link is up)");
    return;
  }
  for (const auto& p : properties) say("info: " + chip_text(p.key) + " = " + chip_text(p.value));
  // Properties received so far are listed even when the last one has not arrived.
  if (!sl_info_->complete()) say("info: the list is not complete yet");
}

// The first word names the channel and the rest of the line, after leading blanks, is the payload:
// "sendhex 4 68 69" gives channel 4 and the two bytes 0x68 0x69; "send 4 hi there" sends the eight
// bytes of "hi there".
void Console::send(const std::string& args, bool hex) {
  const char* usage = hex ? "usage: sendhex CHANNEL HEX... (e.g. sendhex 4 68 69)" : "usage: send CHANNEL TEXT";
  std::istringstream in(args);
  std::string word;
  in >> word;
  const int channel = parse_channel(word);
  if (channel < 0) {
    say("no channel '" + word + "': give 0..10 or a name such as Cli — " + usage);
    return;
  }
  std::string rest;
  // std::ws drops the blanks after the channel word, so text keeps its inner spacing but not its
  // leading blanks; an empty rest gives an empty payload.
  std::getline(in >> std::ws, rest);
  std::vector<uint8_t> payload;
  if (hex) {
    if (!parse_hex(rest, payload)) {
      say("not hex bytes: '" + rest + "' — " + usage);
      return;
    }
  } else {
    payload.assign(rest.begin(), rest.end());
  }
  // result.frames is included in the success detail, so a payload split across frames shows their
  // count.
  const auto result = host_->send(static_cast<uint8_t>(channel), payload);
  report_send(result, static_cast<uint8_t>(channel), std::to_string(payload.size()) + " bytes",
              " on " + channel_label(static_cast<uint8_t>(channel)) + " in " + std::to_string(result.frames) +
                  " frame(s)");
}

// Each outcome gets its own line; sent_detail is used only for Sent, and callers that pass no
// detail get just "sent" and `what`.
void Console::report_send(const vumo_host::SendResult& result, uint8_t channel, const std::string& what,
                          const std::string& sent_detail) {
  using vumo_host::SendOutcome;
  switch (result.outcome) {
    case SendOutcome::Sent:
      say("sent " + what + sent_detail);
      return;
    case SendOutcome::Held:
      // held_ accumulates per channel across sends until chip_opened resets it: two held sends of
      // one frame each report "2 frame(s)".
      held_[channel] += result.frames;
      say("held " + what + ": the chip has not opened " + channel_label(channel) + " yet; " +
          std::to_string(held_[channel]) + " frame(s) go out when it does (see 'channels')");
      return;
    case SendOutcome::LinkDown:
      say("not sent: the link is " + std::string(vumo_host::link_state_name(host_->state())) +
          " — wait for 'link up' (see 'status')");
      return;
    case SendOutcome::HoldFull:
      // The count shown is the host's own held count for the channel, next to the cap
      // kMaxHeldFrames.
      say("not sent: " + std::to_string(host_->held_frames(channel)) + " frame(s) already wait for the chip to open " +
          channel_label(channel) + " (at most " + std::to_string(vumo_host::IntercomHost::kMaxHeldFrames) +
          ") — send again once it has (see 'channels')");
      return;
    case SendOutcome::Rejected:
      say("not sent: " + channel_label(channel) + " does not carry that value");
      return;
  }
}

void Console::chip_opened(uint8_t channel) {
  std::string line = "chip opened channel " + channel_label(channel);
  // The held count is only ours, built in report_send, and is cleared whether or not it was
  // nonzero.
  if (held_[channel] > 0) line += "; " + std::to_string(held_[channel]) + " held frame(s) sent";
  held_[channel] = 0;
  say(line);
  // The tunnel needs the station's MAC: ask for it as soon as we can.
  if (tunnel_ && channel == static_cast<uint8_t>(vumo_host::Channel::WifiControl)) {
    report_send(wifi_->init(), channel, "wifi init (for the tunnel's MAC)");
  }
}

// At most two words are taken; a third word of any kind rejects the line.
void Console::light(const std::string& args) {
  const std::string usage = std::string("usage: light PRESET [COLOUR], PRESET one of ") + vumo_host::kLightPresetWords +
                            ", COLOUR " + vumo_host::kLightColorWords + " (default white)";
  std::istringstream in(args);
  std::string preset_word, color_word, extra;
  in >> preset_word >> color_word >> extra;
  const auto preset = vumo_host::parse_light_preset(preset_word);
  if (!preset) {
    say("no light preset '" + preset_word + "' — " + usage);
    return;
  }
  if (!extra.empty()) {
    say("too many words after 'light " + preset_word + " " + color_word + "' — " + usage);
    return;
  }
  // White unless the preset is Off, which defaults to black; an explicit colour replaces either,
  // so "light off" sends {0, 0, 0}.
  vumo_host::LightColor color{255, 255, 255};
  if (*preset == vumo_host::LightPreset::Off) color = {0, 0, 0};
  if (!color_word.empty()) {
    const auto parsed = vumo_host::parse_light_color(color_word);
    if (!parsed) {
      say("no colour '" + color_word + "' — " + usage);
      return;
    }
    color = *parsed;
  }
  // The report names the preset and the colour as hex, so the line shows what was sent even when
  // the colour defaulted.
  report_send(lights_->run_preset(*preset, color), static_cast<uint8_t>(vumo_host::Channel::StatusLights),
              "light " + std::string(vumo_host::light_preset_word(*preset)) + " #" + vumo_host::light_color_hex(color));
}

// std::stoi accepts leading blanks and signs and stops at the first non-digit, so the whole text
// must be consumed and must start with a digit: "50" passes, " 50", "+5" and "50%" do not.
void Console::brightness(const std::string& args) {
  const char* usage = "usage: brightness 0..100 (percent)";
  size_t used = 0;
  int value = -1;
  try {
    value = std::stoi(args, &used);
  } catch (...) {
    // A text too large or without a number makes stoi throw; used stays 0 so the check below
    // rejects it.
    used = 0;
  }
  // args.empty() is tested before args[0] is read; values above kMaxBrightness are rejected as
  // well as negatives.
  if (args.empty() || used != args.size() || !std::isdigit(static_cast<unsigned char>(args[0])) || value < 0 ||
      value > vumo_host::kMaxBrightness) {
    say("no brightness '" + args + "' — " + usage);
    return;
  }
  report_send(lights_->set_brightness(static_cast<uint8_t>(value)),
              static_cast<uint8_t>(vumo_host::Channel::StatusLights), "brightness " + std::to_string(value));
}

// Parsing and its usage text live in parse_wifi_command; only a parsed command reaches the Wi-Fi
// client.
void Console::wifi(const std::string& args) {
  std::string error;
  const std::optional<WifiCommand> command = parse_wifi_command(args, error);
  if (!command) {
    say(error);
    return;
  }
  constexpr uint8_t channel = static_cast<uint8_t>(vumo_host::Channel::WifiControl);
  switch (command->kind) {
    case WifiCommand::Kind::Init:
      report_send(wifi_->init(), channel, "wifi init");
      return;
    case WifiCommand::Kind::Scan:
      report_send(wifi_->scan(), channel, "wifi scan");
      return;
    case WifiCommand::Kind::Leave:
      report_send(wifi_->disconnect(), channel, "wifi leave");
      return;
    case WifiCommand::Kind::Join:
      report_send(wifi_->connect(command->ssid, command->passphrase, command->mode), channel,
                  "wifi join \"" + command->ssid + "\" (" + vumo_host::wifi_security_name(command->mode) + ")");
      return;
  }
}

void Console::tls(const std::string& args) {
  std::string error;
  const std::optional<TlsCommand> command = parse_tls_command(args, error);
  if (!command) {
    say(error);
    return;
  }
  // Only Device and another key are told apart, so any key other than Device is named
  // "intermediate" in the lines.
  const std::string key = command->key == vumo_host::TlsKeyId::Device ? "device" : "intermediate";
  const std::string file = command->file;
  // show copies key and file into itself, so it does not depend on this method's locals when the
  // answer is handled.
  const auto show = [key, file](const vumo_host::TlsResponse& r) {
    std::string line = std::string("tls: ") + vumo_host::tls_request_name(r.type) + " " + key + ": " +
                       vumo_host::tls_status_name(r.status);
    if (r.status != vumo_host::TlsStatus::Ok) {
      // A timeout points to the link, any other failure to the chip's log.
      say(line + (r.status == vumo_host::TlsStatus::ErrorTimeout ? " (no answer; is the link up?)"
                                                                  : " (the chip's log says why)"));
      return;
    }
    line += ", " + std::to_string(r.bytes.size()) + " bytes";
    if (!file.empty()) {
      // Opening with ofstream's default mode replaces an existing file; the stream state after the
      // write decides which line is printed.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
      say(line + (out ? ", written to " + file : ", but " + file + " could not be written"));
      return;
    }
    say(line + ": " + hex_bytes(r.bytes));
  };
  constexpr uint8_t channel = static_cast<uint8_t>(vumo_host::Channel::TlsCrypto);
  if (command->kind == TlsCommand::Kind::Certificate) {
    // The request id is printed at once so the later answer line can be matched to it.
    const uint16_t id = tls_->get_certificate(command->key, show);
    say("tls cert " + key + ": request " + std::to_string(id) + " on channel " + channel_label(channel));
    return;
  }
  const auto id = tls_->sign(command->key, command->message, show);
  // sign returns an optional id; when it has none the line shows request 0.
  say("tls sign " + key + ": request " + std::to_string(id.value_or(0)) + ", " +
      std::to_string(command->message.size()) + " bytes");
}

// The line is read as at most three words: a verb, a path and anything extra, which must be empty.
void Console::backup(const std::string& args) {
  const std::string usage = "usage: backup read FILE | backup write FILE | backup wipe";
  std::istringstream in(args);
  std::string verb, path, extra;
  in >> verb >> path >> extra;
  const bool needs_file = verb == "read" || verb == "write";
  // needs_file == path.empty() rejects both a read or write without a file and a wipe with one:
  // "wipe x" and "read" both print the usage.
  if ((verb != "wipe" && !needs_file) || needs_file == path.empty() || !extra.empty()) {
    say(usage);
    return;
  }
  // The backup client runs one command at a time, so a second is refused here rather than sent.
  if (backup_->busy()) {
    say("backup: the previous backup command is still running — wait for its result");
    return;
  }
  bool started = false;
  if (verb == "read") {
    started = backup_->read([path](const vumo_host::BackupResult& r) {
      if (!r.ok) return say("backup read failed: " + r.error);
      // The file is truncated first, and flush reports whether the whole image reached it.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(r.image.data()), static_cast<std::streamsize>(r.image.size()));
      say(out.flush() ? "backup read: " + std::to_string(r.image.size()) + " bytes of the key store in " + path
                      : "backup read: cannot write " + path + " — check the directory and its permissions");
    });
  } else if (verb == "write") {
    std::ifstream file(path, std::ios::binary);
    if (!file) return say("backup write: cannot read " + path + " — give a file that 'backup read' made");
    // The whole file is read into memory and moved into the backup client.
    std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    started = backup_->write(std::move(image), [path](const vumo_host::BackupResult& r) {
      say(r.ok ? "backup write: the key store now holds " + path : "backup write failed: " + r.error);
    });
  } else {
    started = backup_->wipe([](const vumo_host::BackupResult& r) {
      say(r.ok ? "backup wipe: the key store is erased" : "backup wipe failed: " + r.error);
    });
  }
  // A command that did not start is explained by the link's current state.
  say(started ? "backup " + verb + " started" : "backup " + verb + " not sent: the link is " +
                                                   vumo_host::link_state_name(host_->state()) + " (see 'status')");
}

// The hint is read by control() and written here, so both take controls_mutex_.
void Console::set_controls_hint(const std::string& hint) {
  std::lock_guard lock(controls_mutex_);
  controls_hint_ = hint;
}

// The closed flag is checked before the slow connect and again before publishing, so a console
// already closing does not take on a new connection.
void Console::connect_controls(const std::string& host, uint16_t port) {
  {
    std::lock_guard lock(controls_mutex_);
    if (controls_closed_) return;
  }
  std::string error;
  std::shared_ptr<ControlClient> controls = ControlClient::connect(host, port, error);
  if (!controls) {
    say("controls: " + error);
    set_controls_hint("the controls are not reachable: " + error);
    return;
  }
  // Reading first: a command may use the controls as soon as they are shared.
  controls->start([this](const LedLevels& led) { client_.post([this, led] { led_changed(led); }); });
  {
    std::lock_guard lock(controls_mutex_);
    if (controls_closed_) return;
    controls_ = controls;
  }
  say("controls: connected to tcp://" + host + ":" + std::to_string(port));
  // Changes come pushed from now on; the first query gives the state before them.
  const std::string watch = controls->request("watch led");
  const std::string now = watch.rfind("ok", 0) == 0 ? controls->request("led") : watch;
  // The lock is held while checking controls_closed_, so no warning is printed once close_controls
  // has run.
  std::lock_guard lock(controls_mutex_);
  if (!controls_closed_ && now.rfind("led ", 0) != 0) say("controls: cannot watch the LED: " + now);
}

// Setting controls_closed_ under the lock stops connect_controls from publishing a connection
// afterwards; close() is called outside the lock because it may wait.
void Console::close_controls() {
  std::shared_ptr<ControlClient> controls;
  {
    std::lock_guard lock(controls_mutex_);
    controls_closed_ = true;
    controls = std::move(controls_);
  }
  // The last holder joins the reader: here, or a control command still
  // waiting, which close() wakes at once.
  if (controls) controls->close();
}

// Copying the shared pointer under the lock keeps the client alive through request() even if
// close_controls runs meanwhile, and the mutex is not held during the wait for the reply.
void Console::control(const std::string& line) {
  std::shared_ptr<ControlClient> controls;
  std::string hint;
  {
    std::lock_guard lock(controls_mutex_);
    controls = controls_;
    hint = controls_hint_;
  }
  if (!controls) {
    say("controls: " + (hint.empty() ? std::string("not reachable") : hint));
    return;
  }
  say("controls: " + controls->request(line));
}

// offer returns the levels to show now, or nothing when the last shown change is too recent; a
// held change is then shown when due.
void Console::led_changed(const LedLevels& led) {
  if (!host_) return;  // taken down
  if (auto now = led_throttle_.offer(led, client_.now_us())) {
    show_led(*now);
  } else {
    show_held_led_when_due();
  }
}

// led_timer_ ensures at most one pending release; a release may still return nothing, in which
// case the next due time is scheduled.
void Console::show_held_led_when_due() {
  const auto due = led_throttle_.due();
  if (!due || led_timer_) return;  // nothing held, or already timed
  const uint64_t now_us = client_.now_us();
  // At least 1 µs: a timer may fire a little early on the wall clock.
  led_timer_ = client_.call_after(*due > now_us ? *due - now_us : 1, [this] {
    led_timer_.reset();
    if (const auto led = led_throttle_.release(client_.now_us())) {
      show_led(*led);
    } else {
      show_held_led_when_due();
    }
  });
}

void Console::ble(const std::string& args) {
  std::string error;
  const std::optional<BleCommand> command = parse_ble_command(args, error);
  if (!command) {
    say(error);
    return;
  }
  // Every BLE command goes out on channel Ble, so each result reports held or refused frames
  // against it.
  constexpr uint8_t channel = static_cast<uint8_t>(vumo_host::Channel::Ble);
  using vumo_host::BleService;
  using vumo_host::BleSystemCommand;
  switch (command->kind) {
    case BleCommand::Kind::Init: {
      // The system Init goes first, then one init per service, each reported on its own line.
      report_send(ble_->system(BleSystemCommand::Init), channel, "ble init");
      // The console's first values: the name the phone sees, the appearance
      // (0x0880, little-endian) and a full battery.
      const std::vector<uint8_t> name = {'V', 'U', 'M', 'O', ' ', 'B', 'a', 'r'};
      // Each entry pairs a service with the indices and initial bytes of its characteristics; an
      // empty list initialises the service with no values.
      const std::pair<BleService, std::vector<std::pair<uint16_t, std::vector<uint8_t>>>> services[] = {
          {BleService::GenericAccess, {{0, name}, {1, {0x80, 0x08}}}},
          {BleService::GenericAttribute, {}},
          {BleService::DeviceInfo, {{0, {'c', 'o', 'n', 's', 'o', 'l', 'e'}}, {1, {'1'}}, {2, {'1'}}}},
          {BleService::Battery, {{0, {100}}}},
          {BleService::NordicUart, {}},
          {BleService::Hm10Uart, {}},
      };
      for (const auto& [service, values] : services) {
        report_send(ble_->init_service(service, values), channel,
                    std::string("ble init ") + vumo_host::ble_service_name(service));
      }
      return;
    }
    case BleCommand::Kind::Enable:
      report_send(ble_->system(BleSystemCommand::Enable), channel, "ble enable");
      return;
    case BleCommand::Kind::Disable:
      report_send(ble_->system(BleSystemCommand::Disable), channel, "ble disable");
      return;
    case BleCommand::Kind::Status:
      report_send(ble_->system(BleSystemCommand::GetStatus), channel, "ble status");
      return;
    case BleCommand::Kind::Forget:
      report_send(ble_->system(BleSystemCommand::ForgetPairing), channel, "ble forget");
      return;
    case BleCommand::Kind::Set:
      report_send(ble_->set_value(command->service, command->index, command->value), channel,
                  std::string("ble set ") + vumo_host::ble_service_name(command->service) + "/" +
                      vumo_host::ble_characteristic_name(command->service, command->index));
      return;
  }
}

// On a terminal the LED lives in the status line beside the heartbeat counter; on a pipe it is a
// line of its own.
void Console::show_led(const LedLevels& led) {
  if (output_is_terminal()) {
    led_status_ = led_swatch_line(led);
    redraw_status();
  } else {
    say(led_plain_line(led));
  }
}

// The table is a function-local static, built once, so the returned span stays valid for the
// program's life; execute matches help.name exactly.
std::span<const Console::Command> Console::commands() {
  // Lambdas here are inside Console: they reach its private parts.
  constexpr auto to_controls = [](Console& c, const std::string& name, const std::string& args) {
    c.control(args.empty() ? name : name + " " + args);
  };
  // OnCaller entries run on the thread that called execute; OnEventThread entries are posted
  // there; Quit entries have no function and end the loop.
  static const Command table[] = {
      {{"help", "[COMMAND]", "list the commands, or say what one does"},
       Runs::OnCaller,
       [](Console& c, const std::string&, const std::string& args) { c.help(args); }},
      {{"status", "", "the link's state, our presence, the chip's RTS, frame and heartbeat counters"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string&) { c.status(); }},
      {{"channels", "", "the channels the chip opened and the ones we opened"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string&) { c.channels(); }},
      {{"info", "", "the radio information the chip sent at its boot (channel SlInfo)"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string&) { c.info(); }},
      {{"send", "CHANNEL TEXT", "send TEXT on a channel (0..10 or a name such as Cli)"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.send(args, false); }},
      {{"sendhex", "CHANNEL HEX...", "send bytes written in hex (e.g. sendhex 4 68 69)"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.send(args, true); }},
      {{"light", "PRESET [COLOUR]", "run a light preset (off, static, fade, rainbow, blink) in a colour"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.light(args); }},
      {{"brightness", "0..100", "the light's brightness in percent"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.brightness(args); }},
      {{"wifi", "init|scan|leave|join SSID [PASSPHRASE] [MODE]",
        "Wi-Fi: the station MAC, a scan, leave, or join a network (MODE open, wpa2, wpa3, ...; quote blanks)"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.wifi(args); }},
      {{"ble", "init|enable|disable|status|forget | set SERVICE INDEX TEXT | sethex SERVICE INDEX HEX...",
        "BLE: initialise the six services, advertise, stop, the status, forget the bonded phone, or set a "
        "characteristic's value (SERVICE ga, gatt, dis, battery, nus, hm10); the phone's writes are shown"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.ble(args); }},
      {{"tls", "cert intermediate|device [FILE] | sign intermediate|device HEX",
        "TLS signing: an identity's DER certificate (to FILE), or the chip's signature of the message HEX"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.tls(args); }},
      {{"backup", "read FILE|write FILE|wipe",
        "the key store: copy it into FILE, restore FILE (wipe, then write), or erase it"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.backup(args); }},
      {{"matter", "init [CD_FILE]|window|switch on|off|startup off|on|toggle|last|reset|status",
        "Matter: start the light (with the Certification Declaration in CD_FILE), open the commissioning window "
        "(the pairing codes and a QR code follow), switch it, its state at power-up, factory reset, what it said"},
       Runs::OnEventThread,
       [](Console& c, const std::string&, const std::string& args) { c.matter(args); }},
      {{"press", "ok|back|start", "press a button on the simulated board (controls)"},
       Runs::OnCaller,
       to_controls},
      {{"release", "ok|back|start", "release a button (controls)"},
       Runs::OnCaller,
       to_controls},
      {{"click", "ok|back|start [MS]", "press a button and release it MS later (controls)"},
       Runs::OnCaller,
       to_controls},
      {{"switch", "vumo|status|off|apps|settings", "move the mode switch (controls)"},
       Runs::OnCaller,
       to_controls},
      {{"turn", "STEPS [STEP_US]", "turn the encoder, positive clockwise, STEP_US per detent (controls)"},
       Runs::OnCaller,
       to_controls},
      {{"led", "", "the LED's colour levels now (controls)"},
       Runs::OnCaller,
       to_controls},
      {{"cli", "", "the chip's command line on this terminal (leave with Ctrl-])"},
       Runs::OnCaller,
       [](Console& c, const std::string&, const std::string&) { c.cli_session(); }},
      {{"quit", "", "end the console"}, Runs::Quit, nullptr},
      {{"exit", "", "the same as quit"}, Runs::Quit, nullptr},
  };
  return table;
}

// Only the help part of each entry is copied, in the table's order.
std::vector<CommandHelp> Console::help_table() {
  std::vector<CommandHelp> help;
  for (const Command& command : commands()) help.push_back(command.help);
  return help;
}

// help_lines picks the lines for the whole table or for one command named by topic.
void Console::help(const std::string& topic) const {
  for (const std::string& line : help_lines(help_table(), topic)) say(line);
}

// The first word picks the command and the rest of the line, after blanks, is its arguments; false
// is returned only for a Quit command.
bool Console::execute(const std::string& line) {
  std::istringstream in(line);
  std::string name;
  in >> name;
  std::string rest;
  std::getline(in >> std::ws, rest);
  // A blank line does nothing and keeps the console running.
  if (name.empty()) return true;
  const auto all = commands();
  const auto found = std::find_if(all.begin(), all.end(), [&](const Command& c) { return name == c.help.name; });
  if (found == all.end()) {
    say("unknown command '" + name + "' — type help for the list");
    return true;
  }
  const Command& command = *found;
  switch (command.runs) {
    case Runs::Quit:
      return false;
    case Runs::OnCaller:
      // Control commands wait for the simulator's reply here, not on the
      // event thread, so the link keeps running meanwhile.
      command.run(*this, name, rest);
      return true;
    case Runs::OnEventThread:
      break;
  }
  // The posted lambda captures these locals by reference; waiting on `done` keeps them alive until
  // it has run.
  std::promise<void> done;
  // The library lives on the event thread; the command runs there and we
  // wait, so its output comes before the next prompt line.
  client_.post([&] {
    command.run(*this, name, rest);
    done.set_value();
  });
  done.get_future().wait();
  return true;
}

// The predicate returns at once when the state is already final; on timeout the result is false
// unless the state is Up.
bool Console::wait_link_up(uint32_t timeout_ms) {
  std::unique_lock lock(link_mutex_);
  link_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
    return link_state_ == LinkState::Up || link_state_ == LinkState::HandshakeFailed ||
           link_state_ == LinkState::LinkError;
  });
  return link_state_ == LinkState::Up;
}

// The session is opened on the event thread, and cli_on_terminal_ is set before open() so bytes
// the chip sends at once are already routed to the terminal.
void Console::cli_session() {
  constexpr uint8_t kCli = static_cast<uint8_t>(vumo_host::Channel::Cli);
  vumo_host::SendResult opened;
  on_event_thread([&] {
    if (cli_->session_open()) {
      // An open session is reported as Rejected with no frames, which the check below turns into
      // its own message.
      opened = {vumo_host::SendOutcome::Rejected, 0};
      return;
    }
    cli_ended_by_chip_ = false;
    cli_on_terminal_ = true;
    opened = cli_->open();
    // Held still counts as opened, since the chip will receive the open once it opens Cli; any
    // other outcome takes the terminal back.
    if (opened.outcome != vumo_host::SendOutcome::Sent && opened.outcome != vumo_host::SendOutcome::Held) {
      cli_on_terminal_ = false;
    }
  });
  if (!cli_on_terminal_) {
    if (opened.outcome == vumo_host::SendOutcome::Rejected) {
      say("cli: a session is open already; this console runs one at a time");
    } else {
      report_send(opened, kCli, "cli session");
    }
    return;
  }
  say("cli: session open on channel Cli; Ctrl-] leaves it (the chip's exit or Ctrl-D end it too)");
  // The status line is switched off before the terminal goes raw, and switched back only after the
  // session.
  set_terminal_session(true);
  bool left = false;
  {
    RawTerminal raw;
    std::vector<uint8_t> keys(256);
    // The loop also ends when the chip closes the session; the 50 ms poll timeout bounds how late
    // that is noticed.
    while (!cli_ended_by_chip_) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (poll(&in, 1, 50) <= 0) continue;
      const ssize_t n = read(STDIN_FILENO, keys.data(), keys.size());
      // End of input leaves the session as the key does.
      const auto end = n <= 0 ? keys.begin() : keys.begin() + n;
      // With five bytes read and the leave key third, typed holds the first two bytes, left is
      // true and the bytes after the key are dropped.
      const auto leave = n <= 0 ? keys.begin() : std::find(keys.begin(), end, kLeaveSessionKey);
      std::vector<uint8_t> typed(keys.begin(), leave);
      left = n <= 0 || leave != end;
      // Typed bytes are sent before the close, so keys before the leave key still reach the chip.
      on_event_thread([&] {
        if (!typed.empty() && cli_->session_open()) cli_->send(typed);
        if (left && cli_->session_open()) {
          cli_closed_by_us_ = true;
          cli_->close();
        }
      });
      if (left) break;
    }
  }
  size_t info_arrived = 0;
  // Once cli_on_terminal_ is false, new properties print directly again; the count from the
  // session is taken and reset at the same moment.
  on_event_thread([&] {
    cli_on_terminal_ = false;
    info_arrived = info_during_session_;
    info_during_session_ = 0;
  });
  // The chip answers our Disconnect with its own once the session is gone:
  // wait for it (bounded), so that a console that ends now has not left
  // before the chip heard it.
  if (left) {
    bool confirmed = false;
    // Checks every 10 ms for up to 3000 ms, at most 300 checks, each read done on the event
    // thread.
    for (int waited_ms = 0; !confirmed && waited_ms < kCliConfirmMs; waited_ms += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The close callback clears cli_closed_by_us_ when the chip answers our end, which counts as
      // the confirmation.
      on_event_thread([&] { confirmed = !cli_closed_by_us_; });
    }
    if (!confirmed) say("cli: the chip did not confirm the session's end within " + std::to_string(kCliConfirmMs) + " ms");
  }
  set_terminal_session(false);
  // The lines start with a carriage return and newline because the chip's output may have left the
  // cursor mid-line.
  say(left ? "\r\ncli: you left the session (Disconnect sent)" : "\r\ncli: the chip ended the session");
  if (info_arrived > 0) {
    say("info: the chip sent " + std::to_string(info_arrived) + " properties during the session ('info' lists them)");
  }
}

// Runs fn on the event thread and blocks until it has finished, so captures by reference are
// valid; calling it on the event thread would wait on itself.
void Console::on_event_thread(const std::function<void()>& fn) {
  std::promise<void> done;
  client_.post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}
