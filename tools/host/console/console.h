// The console's side of the link: IntercomHost on the RFC 2217 client's
// event thread, reporting what happens as lines on stdout. Commands from
// stdin arrive through execute(), which hands them to the event thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vumo_host/intercom_host.h"
#include "vumo_host/rfc2217_transport.h"

class Console {
 public:
  Console(vumo_host::Rfc2217Client& client, vumo_host::HostOptions options);
  ~Console();

  // Starts the link (presence, handshake) on the event thread.
  void start();
  // Runs one command line; false when it asks to quit. Unknown or malformed
  // commands are explained and ignored.
  bool execute(const std::string& line);

 private:
  void report_state(vumo_host::LinkState state);
  void watch_heartbeats();
  void status() const;
  void channels() const;
  void send(const std::string& args, bool hex);

  vumo_host::Rfc2217Client& client_;
  std::vector<uint8_t> ours_;
  std::unique_ptr<vumo_host::IntercomHost> host_;
  uint64_t heartbeats_seen_ = 0;
  bool seen_cts_ = false;
  vumo_host::HostClock::TimerId watch_timer_ = 0;
};

// "rx Cli (4), 5 bytes: 68 65 6c 6c 6f |hello|": non-printable bytes as '.'.
std::string describe_frame(uint8_t channel, const std::vector<uint8_t>& payload);
// A channel by number (0..10) or by name (case-insensitive); -1 if neither.
int parse_channel(const std::string& word);
// "68 65 6c" or "68656c": false when the text is not whole hex bytes.
bool parse_hex(const std::string& text, std::vector<uint8_t>& out);
