// The words of the console's command lines and of what it prints about
// the link: channels, hex bytes, received frames and input records. Pure,
// so that every text a person may type can be tried on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vumo_host/tls_crypto_client.h"
#include "vumo_host/ble_client.h"
#include "vumo_host/matter_client.h"
#include "vumo_host/wifi_client.h"

// "input: button Ok press", or "input: bad record 07 00 00 00".
std::string describe_input_record(std::span<const uint8_t> record);

// "Cli (4)": the channel's name and number.
std::string channel_label(uint8_t channel);
// "rx Cli (4), 5 bytes: 68 65 6c 6c 6f |hello|": non-printable bytes as '.'.
std::string describe_frame(uint8_t channel, const std::vector<uint8_t>& payload);
// "5 bytes: 68 65 6c 6c 6f |hello|", the same without the channel.
std::string describe_bytes(std::span<const uint8_t> bytes);
// A channel by number (0..10) or by name (case-insensitive); -1 if neither.
int parse_channel(const std::string& word);
// "68 65 6c": bytes in hex, separated by blanks.
std::string hex_bytes(std::span<const uint8_t> bytes);
// "68 65 6c" or "68656c": false when the text is not whole hex bytes.
bool parse_hex(const std::string& text, std::vector<uint8_t>& out);

// `wifi` command lines: "init", "scan", "leave", and
// "join SSID [PASSPHRASE] [MODE]". Words may be put in double quotes to
// hold blanks ("My Home"); inside quotes \" is a quote and \\ a backslash.
// The mode is a word of vumo_host::parse_wifi_security and defaults to
// wpa2 with a passphrase, open without one. nullopt with `error` set
// (what was wrong, and the usage) otherwise.
struct WifiCommand {
  enum class Kind : uint8_t { Init, Scan, Join, Leave } kind = Kind::Scan;
  std::string ssid;
  std::string passphrase;
  vumo_host::WifiSecurityMode mode = vumo_host::WifiSecurityMode::Open;
};
std::optional<WifiCommand> parse_wifi_command(const std::string& args, std::string& error);
// `tls cert intermediate|device [FILE]` (the identity's DER certificate,
// written to FILE when given) and `tls sign intermediate|device HEX` (the
// chip hashes the message HEX, up to 800 bytes, with SHA-256 and signs it).
struct TlsCommand {
  enum class Kind : uint8_t { Certificate, Sign } kind = Kind::Certificate;
  vumo_host::TlsKeyId key = vumo_host::TlsKeyId::Device;
  std::string file;              // Certificate: where to write it; empty: shown only
  std::vector<uint8_t> message;  // Sign
};
std::optional<TlsCommand> parse_tls_command(const std::string& args, std::string& error);
// `ble` command lines: "init" (the system Init and the six services' Init
// with the console's default values), "enable", "disable", "status",
// "forget", "set SERVICE INDEX TEXT" (a characteristic's value as text,
// quote blanks) and "sethex SERVICE INDEX HEX..." (as bytes). SERVICE is a
// word of vumo_host::parse_ble_service, INDEX the characteristic's number
// in it. nullopt with `error` set (what was wrong, and the usage) otherwise.
struct BleCommand {
  enum class Kind : uint8_t { Init, Enable, Disable, Status, Forget, Set } kind = Kind::Status;
  vumo_host::BleService service = vumo_host::BleService::GenericAccess;
  uint16_t index = 0;
  std::vector<uint8_t> value;  // Set
};
std::optional<BleCommand> parse_ble_command(const std::string& args, std::string& error);
// `matter` command lines: "init [CD_FILE]" (start the chip's Matter device
// with the Certification Declaration read from CD_FILE, none without one),
// "window" (open the commissioning window), "switch on|off", "startup
// off|on|toggle|last", "reset" (factory reset) and "status" (what the chip
// said last). nullopt with `error` set (what was wrong, and the usage)
// otherwise.
struct MatterCommand {
  enum class Kind : uint8_t { Init, Window, Switch, Startup, Reset, Status } kind = Kind::Status;
  std::string declaration_file;  // Init; empty: none
  bool on = false;               // Switch
  vumo_host::MatterStartupMode mode = vumo_host::MatterStartupMode::Off;  // Startup
};
std::optional<MatterCommand> parse_matter_command(const std::string& args, std::string& error);
// Splits a line into words as above; false (with `error`) for an open quote.
bool split_quoted_words(const std::string& text, std::vector<std::string>& words, std::string& error);
