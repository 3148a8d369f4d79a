#include "console.h"

#include <cctype>
#include <cstdio>
#include <future>
#include <sstream>

#include "output.h"

using vumo_host::LinkState;

namespace {

constexpr uint64_t kHeartbeatCheckUs = 1000000;  // how often the counter line may change

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string channel_label(uint8_t channel) {
  return std::string(vumo_host::channel_name(channel)) + " (" + std::to_string(channel) + ")";
}

}  // namespace

std::string describe_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
  static const char* digits = "0123456789abcdef";
  std::string hex, text;
  for (uint8_t b : payload) {
    if (!hex.empty()) hex += ' ';
    hex += digits[b >> 4];
    hex += digits[b & 15];
    text += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
  }
  return "rx " + channel_label(channel) + ", " + std::to_string(payload.size()) + " bytes: " + hex + " |" + text +
         "|";
}

int parse_channel(const std::string& word) {
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
    size_t used = 0;
    int n = -1;
    try {
      n = std::stoi(word, &used);
    } catch (...) {
      return -1;
    }
    return (used == word.size() && n >= 0 && n < vumo_host::kChannelCount) ? n : -1;
  }
  for (uint8_t c = 0; c < vumo_host::kChannelCount; c++) {
    if (lower(std::string(vumo_host::channel_name(c))) == lower(word)) return c;
  }
  return -1;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

Console::Console(vumo_host::Rfc2217Client& client, vumo_host::HostOptions options)
    : client_(client), ours_(options.announce) {
  host_ = std::make_unique<vumo_host::IntercomHost>(client_, client_, std::move(options));
  host_->on_state([this](LinkState state) { report_state(state); });
  host_->on_chip_channel_ready([](uint8_t channel) { say("chip opened channel " + channel_label(channel)); });
  for (uint8_t c = 0; c < vumo_host::kChannelCount; c++) {
    host_->on_receive(c, [c](std::span<const uint8_t> payload) {
      say(describe_frame(c, std::vector<uint8_t>(payload.begin(), payload.end())));
    });
  }
  // The chip's RTS flaps with every byte under flow control: only its first
  // rise is news (the chip's port is open); 'status' shows it now.
  client_.on_cts([this](bool active) {
    if (active && !seen_cts_) {
      seen_cts_ = true;
      say("chip RTS active: the chip's host-link port is open");
    }
  });
}

Console::~Console() {
  // The host belongs to the event thread: take it down there.
  std::promise<void> done;
  client_.post([this, &done] {
    client_.cancel(watch_timer_);
    client_.on_cts(nullptr);
    host_.reset();
    done.set_value();
  });
  done.get_future().wait();
}

void Console::start() {
  client_.post([this] {
    host_->start();
    watch_heartbeats();
  });
}

void Console::report_state(LinkState state) {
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
    case LinkState::LinkError:
      say("link down: " + host_->error() + " — the link does not resynchronise; restart the simulator and the console");
      break;
    case LinkState::Idle:
      break;
  }
}

void Console::watch_heartbeats() {
  if (!host_) return;
  const auto& c = host_->counters();
  if (c.heartbeats_in != heartbeats_seen_) {
    heartbeats_seen_ = c.heartbeats_in;
    say("heartbeats: " + std::to_string(c.heartbeats_in) + " in, " + std::to_string(c.heartbeats_out) + " out");
  }
  watch_timer_ = client_.call_after(kHeartbeatCheckUs, [this] { watch_heartbeats(); });
}

void Console::status() const {
  const auto& c = host_->counters();
  std::ostringstream s;
  s << "status: link " << vumo_host::link_state_name(host_->state()) << ", present " << (host_->present() ? "yes" : "no")
    << ", chip RTS " << (host_->chip_rts() ? "active" : "inactive") << ", frames in " << c.frames_in << " out "
    << c.frames_out << ", bad " << c.bad_frames << ", heartbeats in " << c.heartbeats_in << " out "
    << c.heartbeats_out << ", protocol errors " << c.protocol_errors;
  if (!host_->error().empty()) s << ", error: " << host_->error();
  say(s.str());
}

void Console::channels() const {
  std::string chip, ours;
  for (uint8_t c = 0; c < vumo_host::kChannelCount; c++) {
    if (host_->chip_channel_ready(c)) chip += " " + channel_label(c);
  }
  for (uint8_t c : ours_) ours += " " + channel_label(c);
  say("channels: chip opened:" + (chip.empty() ? std::string(" none") : chip) +
      "; we opened:" + (ours.empty() ? std::string(" none") : ours));
}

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
  const size_t frames = host_->send(static_cast<uint8_t>(channel), payload);
  if (frames == 0) {
    say("not sent: the link is " + std::string(vumo_host::link_state_name(host_->state())) +
        " — wait for 'link up' (see 'status')");
  } else {
    say("sent " + std::to_string(payload.size()) + " bytes on " + channel_label(static_cast<uint8_t>(channel)) +
        " in " + std::to_string(frames) + " frame(s)");
  }
}

bool Console::execute(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (cmd.empty()) return true;
  if (cmd == "quit" || cmd == "exit") return false;
  std::promise<void> done;
  // The library lives on the event thread; the command runs there and we
  // wait, so its output comes before the next prompt line.
  client_.post([&] {
    if (cmd == "status") {
      status();
    } else if (cmd == "channels") {
      channels();
    } else if (cmd == "send" || cmd == "sendhex") {
      send(rest, cmd == "sendhex");
    } else {
      say("unknown command '" + cmd + "': status, channels, send CHANNEL TEXT, sendhex CHANNEL HEX..., quit");
    }
    done.set_value();
  });
  done.get_future().wait();
  return true;
}
