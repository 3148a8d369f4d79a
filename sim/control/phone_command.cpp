// The phones' control commands and the BLE air's recording.
//
//   phone [NAME] scan                -> ok heard AA:BB:CC:DD:EE:FF public|random [resolved] name TEXT
//                                       (or ok heard nothing)
//   phone [NAME] connect             -> ok (to what it hears now; the outcome in status)
//   phone [NAME] mtu | discover | pair | encrypt | disconnect | forget
//   phone [NAME] read HANDLE | write HANDLE HEX | write-command HANDLE HEX
//   phone [NAME] subscribe HANDLE notify|indicate|off
//   phone [NAME] status              -> ok phone NAME connected|disconnected [encrypted] [bonded] mtu N
//                                       received N last KIND ok|error 0xNN [value HEX]
//   phone list                       -> ok phones: NAME NAME ...
//   ble record FILE | ble record off -> ok (the air as pcap, link type 251)
//
// NAME (default "phone") makes a phone on first use; HANDLE is 1..65535 in
// decimal or 0x hexadecimal. Operations are queued and run as the link
// allows; status shows the last one's outcome.
#include <cctype>
#include <cstdio>

#include "control/command_words.h"
#include "world/ble_air.h"
#include "world/phone.h"

namespace sim_control {
namespace {

// The usage reply for no words, a name with no verb, an unknown verb, or a verb given the wrong
// number of words.
const char* const kUsage =
    "phone takes [NAME] scan, connect, mtu, discover, read HANDLE, write HANDLE HEX, write-command HANDLE HEX, "
    "subscribe HANDLE notify|indicate|off, pair, encrypt, forget, disconnect or status; or list";
// Only these words count as a verb in first place, and they are compared exactly. Any other first
// word is a phone name, so "Scan" is taken as a name and a phone cannot be named after a verb.
const char* const kVerbs[] = {"scan",  "connect", "mtu",     "discover",   "read",   "write",      "write-command",
                              "subscribe", "pair", "encrypt", "forget", "disconnect", "status"};

bool is_verb(const std::string& word) {
  for (const char* v : kVerbs)
    if (word == v) return true;
  return false;
}

// Bytes are printed from a[5] down to a[0], so the address is held least significant byte first.
// The 17 characters plus the terminating NUL fill the 18-byte buffer exactly.
std::string address_text(const nwp_sim::BleAddress& a) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
  return text;
}

// Two lower-case digits per byte, in order: {0x0A, 0xFF} gives "0aff". An empty vector gives an
// empty string.
std::string hex_text(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// Takes "0x" or "0X" followed by one to five hex digits, or else a decimal that integer() bounds
// to 1..65535. The i > 6 test refuses a sixth digit, so "0x000001" fails even though its value
// fits. "0x10000" has five digits but its value, 65536, is out of range, and "0x0" fails for being
// zero. "0x" alone is only two characters long, so it goes to the decimal path.
std::optional<uint16_t> handle_word(const std::string& word) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    uint32_t v = 0;
    for (size_t i = 2; i < word.size(); ++i) {
      const char c = word[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0 || i > 6) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    if (v == 0 || v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(v);
  }
  const auto v = integer(word, 1, 0xFFFF);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::optional<std::vector<uint8_t>> hex_word(const std::string& word) {
  // An even count of 2..480 characters, which is 1..240 bytes. For example, "0aFF" gives {0x0A,
  // 0xFF}, and "abc" is refused because its length is odd.
  if (word.empty() || word.size() % 2 != 0 || word.size() > 2 * 240) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < word.size(); i += 2) {
    unsigned v = 0;
    // The isxdigit tests are needed as well as sscanf, because %2x on its own would also accept a
    // pair such as " f" or "+f".
    if (std::sscanf(word.substr(i, 2).c_str(), "%2x", &v) != 1 || !std::isxdigit(static_cast<unsigned char>(word[i])) ||
        !std::isxdigit(static_cast<unsigned char>(word[i + 1]))) {
      return std::nullopt;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// Each kind's name matches its command verb. "?" comes back only for a value outside the listed
// cases.
const char* kind_name(world::PhoneResult::Kind k) {
  using K = world::PhoneResult::Kind;
  switch (k) {
    case K::Connect: return "connect";
    case K::Mtu: return "mtu";
    case K::Discover: return "discover";
    case K::Read: return "read";
    case K::Write: return "write";
    case K::WriteCommand: return "write-command";
    case K::Subscribe: return "subscribe";
    case K::Pair: return "pair";
    case K::Encrypt: return "encrypt";
    case K::Disconnect: return "disconnect";
  }
  return "?";
}

// The outcome shown is the back of results(), the most recent one. An error code prints as 0x with
// two upper-case hex digits, and the value is added only when it is non-empty, e.g. "... last read
// error 0x0A" or "... last read ok value 0102".
std::string status(const std::string& name, world::Phone& p) {
  std::string out = "ok phone " + name + (p.connected() ? " connected" : " disconnected");
  if (p.encrypted()) out += " encrypted";
  if (p.bond()) out += " bonded";
  out += " mtu " + std::to_string(p.mtu()) + " received " + std::to_string(p.received().size());
  if (!p.results().empty()) {
    const world::PhoneResult& r = p.results().back();
    char error_text[8];
    std::snprintf(error_text, sizeof error_text, "0x%02X", r.error);
    out += std::string(" last ") + kind_name(r.kind) + (r.ok ? " ok" : std::string(" error ") + error_text);
    if (!r.value.empty()) out += " value " + hex_text(r.value);
  }
  return out;
}

}  // namespace

std::string phone_command(const std::vector<std::string>& args) {
  if (args.empty()) return error(kUsage);
  // "list" is checked before any name is parsed. So "phone list" never makes a phone, and a phone
  // named "list" cannot be addressed.
  if (args[0] == "list") {
    std::string out = "ok phones:";
    for (const std::string& n : world::phone_names()) out += " " + n;
    return out;
  }
  size_t at = 0;
  std::string name = "phone";
  if (!is_verb(args[0])) {
    // Names longer than 32 characters are refused before any phone is looked up or made.
    if (args[0].size() > 32) return error("phone names are 1..32 characters, not " + quoted(args[0]));
    name = args[0];
    at = 1;
  }
  if (at >= args.size()) return error(kUsage);
  const std::string& verb = args[at];
  // rest holds the words after the verb. need(n) demands an exact count, so a line with missing or
  // extra words matches no branch and ends at the final usage error.
  const std::vector<std::string> rest(args.begin() + static_cast<ptrdiff_t>(at + 1), args.end());
  auto need = [&](size_t n) { return rest.size() == n; };
  // The phone is looked up by name before the verb and its words are checked. Per the header, a
  // new name makes a phone even when the rest of the line is then refused.
  world::Phone& p = world::phone(name);
  if (verb == "scan" && need(0)) {
    const auto heard = p.scan();
    if (!heard) return "ok heard nothing";
    return "ok heard " + address_text(heard->address) + (heard->random_address ? " random" : " public") +
           (heard->resolved ? " resolved" : "") + " name " + (heard->name.empty() ? "-" : quoted(heard->name));
  }
  if (verb == "connect" && need(0)) {
    // connect scans again and connects to whatever address it hears now. When nothing is heard it
    // replies with an error instead of queueing anything.
    const auto heard = p.scan();
    if (!heard) return error("phone " + name + " hears no advertising to connect to (is the device advertising?)");
    p.connect(heard->address);
    return "ok";
  }
  if (verb == "status" && need(0)) return status(name, p);
  // The comma operator runs the call and then yields "ok", so the reply does not wait for the
  // outcome. status reports that outcome later.
  if (verb == "mtu" && need(0)) return p.exchange_mtu(), "ok";
  if (verb == "discover" && need(0)) return p.discover(), "ok";
  if (verb == "pair" && need(0)) return p.pair(), "ok";
  // Without a bond, encrypt is refused. std::string("ok") gives both branches of the conditional
  // the same type.
  if (verb == "encrypt" && need(0)) return p.bond() ? (p.encrypt(), std::string("ok"))
                                                    : error("phone " + name + " has no bond to encrypt with (pair first)");
  if (verb == "forget" && need(0)) return p.forget(), "ok";
  if (verb == "disconnect" && need(0)) return p.disconnect(), "ok";
  if ((verb == "read" && need(1)) || ((verb == "write" || verb == "write-command") && need(2)) ||
      (verb == "subscribe" && need(2))) {
    const auto handle = handle_word(rest[0]);
    if (!handle) return error("a handle is 1..65535 (decimal or 0x hexadecimal), not " + quoted(rest[0]));
    if (verb == "read") return p.read(*handle), "ok";
    if (verb == "subscribe") {
      // 0xFFFF marks a word that is not one of the three choices. notify maps to 1, indicate to 2
      // and off to 0.
      const uint16_t value = rest[1] == "notify" ? 1 : rest[1] == "indicate" ? 2 : rest[1] == "off" ? 0 : 0xFFFF;
      if (value == 0xFFFF) return error("subscribe takes notify, indicate or off, not " + quoted(rest[1]));
      return p.subscribe(*handle, value), "ok";
    }
    // The handle is parsed first, so a line with both a bad handle and a bad value reports the
    // handle.
    const auto value = hex_word(rest[1]);
    if (!value) return error("a value is 1..240 bytes as hexadecimal digit pairs, not " + quoted(rest[1]));
    if (verb == "write") return p.write(*handle, *value), "ok";
    return p.write_command(*handle, *value), "ok";
  }
  return error(kUsage);
}

std::string ble_command(const std::vector<std::string>& args) {
  // Exactly two words: "record" and then a file name or "off".
  if (args.size() != 2 || args[0] != "record") return error("ble takes record FILE or record off");
  if (args[1] == "off") {
    world::ble_air().stop_recording();
    return "ok";
  }
  std::string why;
  // On failure, record fills why, and that text becomes the error reply.
  if (!world::ble_air().record(args[1], why)) return error(why);
  return "ok";
}

}  // namespace sim_control
