/*
 * Turns raw bytes into console text, reads channel names, hex text and quoted words, and parses
 * the wifi, tls, ble and matter console commands into command structs. Each command parser splits
 * its arguments with `split_quoted_words`, takes the first word case-insensitively as the verb,
 * and either returns a filled command or nullopt with an `error` that ends in that command's usage
 * line. The wifi, ble and matter parsers share `command_line_words` and `bare_verb` for the verbs
 * that take no further words; tls splits its words itself.
 */
#include "command_words.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "vumo_host/frame.h"
#include "vumo_host/input_client.h"

namespace {

// The cast keeps bytes above 0x7F from reaching `tolower` as negative values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Two lowercase digits per byte with single blanks between them: {0x0A, 0xFF} gives "0a ff", and
// no bytes give an empty string.
std::string hex_bytes(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// The channel's name followed by its number, e.g. "NAME (10)" for channel 10.
std::string channel_label(uint8_t channel) {
  return std::string(vumo_host::channel_name(channel)) + " (" + std::to_string(channel) + ")";
}

std::string describe_bytes(std::span<const uint8_t> bytes) {
  std::string text;
  // Only printable ASCII 0x20..0x7E shows as itself: {0x41, 0x00} gives "2 bytes: 41 00 |A.|".
  for (uint8_t b : bytes) text += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
  return std::to_string(bytes.size()) + " bytes: " + hex_bytes(bytes) + " |" + text + "|";
}

std::string describe_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
  return "rx " + channel_label(channel) + ", " + describe_bytes(payload);
}

std::string describe_input_record(std::span<const uint8_t> record) {
  const std::optional<vumo_host::InputEvent> event = vumo_host::decode_input_event(record);
  // An undecodable record is shown as hex, or as "(empty)" when it has no bytes.
  if (!event) return "input: bad record " + (record.empty() ? std::string("(empty)") : hex_bytes(record));
  return "input: " + vumo_host::describe(*event);
}

int parse_channel(const std::string& word) {
  // A word that starts with a digit is read only as a number: "12x" fails because `used` stops
  // short of the word's end, and a number too large for `stoi` throws and gives -1.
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
  // Otherwise a channel name, compared case-insensitively; -1 when no channel has that name.
  for (uint8_t c = 0; c < vumo_host::kChannelCount; c++) {
    if (lower(std::string(vumo_host::channel_name(c))) == lower(word)) return c;
  }
  return -1;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : text) {
    // Blanks are dropped anywhere, even between the two digits of a byte: "a b" reads as 0xAB.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // `out` is cleared only after every check has passed, so a refused text leaves it as it was.
  if (digits.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

bool split_quoted_words(const std::string& text, std::vector<std::string>& words, std::string& error) {
  words.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      i++;
      continue;
    }
    std::string word;
    if (text[i] != '"') {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) word += text[i++];
      words.push_back(word);
      continue;
    }
    i++;  // the opening quote
    bool closed = false;
    while (i < text.size()) {
      const char c = text[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) {
        word += text[i++];
      } else {
        word += c;
      }
    }
    if (!closed) {
      error = "a quote is not closed";
      return false;
    }
    words.push_back(word);
  }
  return true;
}

namespace {

// The words of a command line; false with `error` (and the usage) for an
// open quote or no words at all.
bool command_line_words(const std::string& args, const std::string& usage, std::vector<std::string>& words,
                        std::string& error) {
  std::string why;
  if (!split_quoted_words(args, words, why)) {
    // `usage` is appended after the splitter's own reason.
    error = why + " — " + usage;
    return false;
  }
  if (words.empty()) {
    error = usage;
    return false;
  }
  return true;
}

// A verb of `bare` (one that takes no more words): `matched` tells whether
// words[0] is one; its kind, or nullopt with `error` when more words follow.
template <typename Kind, size_t N>
std::optional<Kind> bare_verb(const char* command, const std::vector<std::string>& words,
                              const std::pair<const char*, Kind> (&bare)[N], const std::string& usage, bool& matched,
                              std::string& error) {
  // The caller must have checked that `words` is not empty.
  const std::string verb = lower(words[0]);
  matched = false;
  for (const auto& [word, kind] : bare) {
    if (verb != word) continue;
    matched = true;
    // A matching verb followed by more words is an error, reported with `matched` set so the
    // caller does not go on trying other verbs.
    if (words.size() > 1) {
      error = std::string("'") + command + " " + verb + "' takes no more words — " + usage;
      return std::nullopt;
    }
    return kind;
  }
  // Not one of the listed verbs: `matched` stays false and `error` is left alone.
  return std::nullopt;
}

}  // namespace

std::optional<WifiCommand> parse_wifi_command(const std::string& args, std::string& error) {
  const std::string usage = std::string("usage: wifi init | wifi scan | wifi leave | wifi join SSID [PASSPHRASE] [MODE], "
                                        "MODE one of ") + vumo_host::kWifiSecurityWords + " (quote words with blanks)";
  std::vector<std::string> words;
  if (!command_line_words(args, usage, words, error)) return std::nullopt;
  WifiCommand command;
  const std::string verb = lower(words[0]);
  const std::pair<const char*, WifiCommand::Kind> bare[] = {
      {"init", WifiCommand::Kind::Init}, {"scan", WifiCommand::Kind::Scan}, {"leave", WifiCommand::Kind::Leave}};
  bool matched = false;
  const auto bare_kind = bare_verb("wifi", words, bare, usage, matched, error);
  if (matched) {
    if (!bare_kind) return std::nullopt;
    command.kind = *bare_kind;
    return command;
  }
  if (verb != "join") {
    error = "no wifi command '" + words[0] + "' — " + usage;
    return std::nullopt;
  }
  // `join` takes the SSID and at most a passphrase and a mode.
  if (words.size() < 2 || words.size() > 4) {
    error = "'wifi join' takes an SSID, a passphrase and a mode at most — " + usage;
    return std::nullopt;
  }
  command.kind = WifiCommand::Kind::Join;
  command.ssid = words[1];
  if (words.size() >= 3) command.passphrase = words[2];
  // Without a mode word, no passphrase means an open network and a passphrase means WPA2; a mode
  // word overrides either.
  command.mode = command.passphrase.empty() ? vumo_host::WifiSecurityMode::Open : vumo_host::WifiSecurityMode::Wpa2;
  if (words.size() == 4) {
    const auto mode = vumo_host::parse_wifi_security(words[3]);
    if (!mode) {
      error = "no security mode '" + words[3] + "' — " + usage;
      return std::nullopt;
    }
    command.mode = *mode;
  }
  if (command.ssid.empty() || command.ssid.size() > vumo_host::kWifiMaxSsid) {
    error = "an SSID has 1 to 32 bytes — " + usage;
    return std::nullopt;
  }
  if (command.passphrase.size() > vumo_host::kWifiMaxPassphrase) {
    error = "a passphrase has at most 63 bytes — " + usage;
    return std::nullopt;
  }
  // The encoded record is built only to find characters the chip cannot take and is then dropped.
  if (!vumo_host::encode_wifi_connect(command.ssid, command.passphrase, command.mode)) {
    error = "the SSID or passphrase holds a character the chip cannot take — " + usage;
    return std::nullopt;
  }
  return command;
}

std::optional<TlsCommand> parse_tls_command(const std::string& args, std::string& error) {
  const std::string usage = std::string("usage: tls cert KEY [FILE] | tls sign KEY HEX, KEY one of ") +
                            vumo_host::kTlsKeyWords + ", HEX the message (up to 800 bytes) the chip hashes and signs";
  std::vector<std::string> words;
  std::string why;
  // Split here rather than through `command_line_words`, since every tls command needs at least a
  // verb and a key.
  if (!split_quoted_words(args, words, why)) {
    error = why + " — " + usage;
    return std::nullopt;
  }
  if (words.size() < 2) {
    error = usage;
    return std::nullopt;
  }
  TlsCommand command;
  const std::string verb = lower(words[0]);
  if (verb != "cert" && verb != "sign") {
    error = "no tls command '" + words[0] + "' — " + usage;
    return std::nullopt;
  }
  const auto key = vumo_host::parse_tls_key(words[1]);
  if (!key) {
    error = "no identity '" + words[1] + "' — " + usage;
    return std::nullopt;
  }
  command.key = *key;
  // `cert` takes the key and an optional file.
  if (verb == "cert") {
    if (words.size() > 3) {
      error = "'tls cert' takes an identity and a file at most — " + usage;
      return std::nullopt;
    }
    command.kind = TlsCommand::Kind::Certificate;
    if (words.size() == 3) command.file = words[2];
    return command;
  }
  command.kind = TlsCommand::Kind::Sign;
  std::string hex;
  // The hex words are joined without blanks, so "01 02", "0102" and "0 1 0 2" all give the bytes
  // 01 02.
  for (size_t i = 2; i < words.size(); i++) hex += words[i];
  if (words.size() < 3 || !parse_hex(hex, command.message)) {
    error = "'tls sign' needs the message as whole hex bytes — " + usage;
    return std::nullopt;
  }
  if (command.message.size() > vumo_host::kTlsMaxMessage) {
    error = "a message has at most 800 bytes, not " + std::to_string(command.message.size()) + " — " + usage;
    return std::nullopt;
  }
  return command;
}

std::optional<BleCommand> parse_ble_command(const std::string& args, std::string& error) {
  const std::string usage = std::string("usage: ble init|enable|disable|status|forget | ble set SERVICE INDEX TEXT | "
                                        "ble sethex SERVICE INDEX HEX..., SERVICE one of ") +
                            vumo_host::kBleServiceWords;
  std::vector<std::string> words;
  if (!command_line_words(args, usage, words, error)) return std::nullopt;
  BleCommand command;
  const std::string verb = lower(words[0]);
  const std::pair<const char*, BleCommand::Kind> bare[] = {{"init", BleCommand::Kind::Init},
                                                           {"enable", BleCommand::Kind::Enable},
                                                           {"disable", BleCommand::Kind::Disable},
                                                           {"status", BleCommand::Kind::Status},
                                                           {"forget", BleCommand::Kind::Forget}};
  bool matched = false;
  const auto bare_kind = bare_verb("ble", words, bare, usage, matched, error);
  if (matched) {
    if (!bare_kind) return std::nullopt;
    command.kind = *bare_kind;
    return command;
  }
  if (verb != "set" && verb != "sethex") {
    error = "no ble command '" + words[0] + "' — " + usage;
    return std::nullopt;
  }
  // `set` takes exactly one value word; `sethex` takes the rest of the line as hex.
  if (words.size() < 4 || (verb == "set" && words.size() > 4)) {
    error = "'ble " + verb + "' takes a service, an index and a value — " + usage;
    return std::nullopt;
  }
  const auto service = vumo_host::parse_ble_service(words[1]);
  if (!service) {
    error = "no BLE service '" + words[1] + "' — " + usage;
    return std::nullopt;
  }
  const uint16_t count = vumo_host::ble_characteristic_count(*service);
  // The index is a single digit below the service's characteristic count: with 3 characteristics
  // only '0', '1' and '2' pass.
  if (words[2].size() != 1 || words[2][0] < '0' || words[2][0] >= static_cast<char>('0' + count)) {
    error = "no characteristic '" + words[2] + "' in " + vumo_host::ble_service_name(*service) + " (0.." +
            std::to_string(count - 1) + ") — " + usage;
    return std::nullopt;
  }
  command.kind = BleCommand::Kind::Set;
  command.service = *service;
  command.index = static_cast<uint16_t>(words[2][0] - '0');
  if (verb == "set") {
    // `set` sends the text's bytes as they stand, without a terminator.
    command.value.assign(words[3].begin(), words[3].end());
  } else {
    std::string hex;
    // Joined with blanks so each word stays whole; the trailing blank is cut again in the error
    // text.
    for (size_t i = 3; i < words.size(); i++) hex += words[i] + " ";
    if (!parse_hex(hex, command.value)) {
      error = "not hex bytes: '" + hex.substr(0, hex.size() - 1) + "' — " + usage;
      return std::nullopt;
    }
  }
  // An empty value or one over 255 bytes is refused, whichever verb built it.
  if (command.value.empty() || command.value.size() > 255) {
    error = "a value is 1..255 bytes — " + usage;
    return std::nullopt;
  }
  return command;
}

std::optional<MatterCommand> parse_matter_command(const std::string& args, std::string& error) {
  const std::string usage =
      "usage: matter init [CD_FILE] | matter window | matter switch on|off | matter startup off|on|toggle|last | "
      "matter reset | matter status";
  std::vector<std::string> words;
  if (!command_line_words(args, usage, words, error)) return std::nullopt;
  MatterCommand command;
  const std::string verb = lower(words[0]);
  const std::pair<const char*, MatterCommand::Kind> bare[] = {{"window", MatterCommand::Kind::Window},
                                                              {"reset", MatterCommand::Kind::Reset},
                                                              {"status", MatterCommand::Kind::Status}};
  bool matched = false;
  const auto bare_kind = bare_verb("matter", words, bare, usage, matched, error);
  if (matched) {
    if (!bare_kind) return std::nullopt;
    command.kind = *bare_kind;
    return command;
  }
  // `init` takes an optional declaration file.
  if (verb == "init") {
    if (words.size() > 2) {
      error = "'matter init' takes one file at most — " + usage;
      return std::nullopt;
    }
    command.kind = MatterCommand::Kind::Init;
    if (words.size() == 2) command.declaration_file = words[1];
    return command;
  }
  if (verb == "switch") {
    // Any word count but exactly one state makes the state empty, which fails the check below.
    const std::string state = words.size() == 2 ? lower(words[1]) : "";
    if (state != "on" && state != "off") {
      error = "'matter switch' takes on or off — " + usage;
      return std::nullopt;
    }
    command.kind = MatterCommand::Kind::Switch;
    command.on = state == "on";
    return command;
  }
  if (verb == "startup") {
    using vumo_host::MatterStartupMode;
    const std::pair<const char*, MatterStartupMode> modes[] = {{"off", MatterStartupMode::Off},
                                                               {"on", MatterStartupMode::On},
                                                               {"toggle", MatterStartupMode::Toggle},
                                                               {"last", MatterStartupMode::Last}};
    // The same rule holds here: exactly one word naming one of the four modes.
    const std::string mode = words.size() == 2 ? lower(words[1]) : "";
    for (const auto& [word, value] : modes) {
      if (mode != word) continue;
      command.kind = MatterCommand::Kind::Startup;
      command.mode = value;
      return command;
    }
    error = "'matter startup' takes off, on, toggle or last — " + usage;
    return std::nullopt;
  }
  error = "no matter command '" + words[0] + "' — " + usage;
  return std::nullopt;
}
