/*
 * Gives each simulated device an identity kept in a file of its state directory: a serial of VB
 * and eight digits, a random 32-byte wrapping secret, and what follows from them, the radio's
 * addresses and a fixed boot record. load_or_create reads that file when it exists, and otherwise
 * picks a serial, records it in a registry directory shared by every device on the host and writes
 * a new file. The registry maps each serial to the absolute path of its state directory; owner_of
 * trusts an entry only while that directory's identity file still names the serial, and
 * forget_serial drops an entry only while it points at the directory being removed.
 */
#include "device/identity.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace device {
namespace {

constexpr const char* kSerialPrefix = "VB";

// The same path for every process on the host, which lets two runs notice that they claim one
// serial; set_registry_dir replaces it.
std::string& registry_dir() {
  static std::string dir = (std::filesystem::temp_directory_path() / "vumo-devices").string();
  return dir;
}

// The whole file as text, or nothing when it cannot be opened; an empty file gives an empty
// string, not nothing.
std::optional<std::string> text_of(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The state directory, other than `state_dir`, whose identity holds
// `serial`, or an empty string.
std::string owner_of(const std::string& serial, const std::string& state_dir) {
  std::optional<std::string> owner = text_of(registry_dir() + "/" + serial);
  if (!owner || owner->empty()) return "";
  std::error_code ec;
  // equivalent matches the same directory however its path is written; when either path is missing
  // it sets ec and gives false, so the entry is then checked as another directory's.
  if (std::filesystem::equivalent(*owner, state_dir, ec)) return "";
  std::optional<std::string> identity = text_of(*owner + "/" + kIdentityFileName);
  // A directory removed since, or reused for another device, frees the serial.
  if (!identity || identity->find("\nserial " + serial + "\n") == std::string::npos) return "";
  return *owner;
}

bool register_serial(const std::string& serial, const std::string& state_dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(registry_dir(), ec);
  // Truncation overwrites an older entry; load_or_create only gets here when owner_of found that
  // entry stale or absent. A failure of create_directories shows up as the failed flush.
  std::ofstream out(registry_dir() + "/" + serial, std::ios::trunc);
  out << std::filesystem::absolute(state_dir, ec).string();
  if (!out.flush()) {
    error = "cannot record serial " + serial + " in the device registry " + registry_dir() +
            ": make that directory writable";
    return false;
  }
  return true;
}

std::string hex_of(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool bytes_of_hex(std::string_view text, uint8_t* out, size_t n) {
  // Exactly two digits a byte, in either case: "A5" and "a5" both give 0xA5. On false, out may
  // already be partly written.
  if (text.size() != 2 * n) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; i++) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

uint32_t crc32(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    crc ^= data[i];
    // Bitwise standard reflected CRC-32: 0u - (crc & 1) is all ones only when the low bit is set,
    // so the polynomial is XORed in only then. Empty input gives 0.
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string random_serial() {
  std::random_device entropy;
  // Two 32-bit draws make a 64-bit value, reduced to 0..99999999 and printed zero-padded to eight
  // digits: 12345 gives VB00012345.
  uint32_t number = static_cast<uint32_t>((uint64_t{entropy()} << 32 | entropy()) % 100000000u);
  char text[16];
  std::snprintf(text, sizeof text, "%s%08u", kSerialPrefix, number);
  return text;
}

std::array<uint8_t, 32> random_secret() {
  std::random_device entropy;
  std::array<uint8_t, 32> secret;
  for (size_t i = 0; i < secret.size(); i += 4) {
    uint32_t word = entropy();
    for (size_t j = 0; j < 4; j++) secret[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  return secret;
}

std::string file_text(const Identity& identity) {
  return "# Identity of a simulated VUMO Bar. The radio wraps this device's keys with the secret:\n"
         "# they are useless on any other device. Delete the file only with the device's flash.\n"
         "serial " + identity.serial + "\nwrapping_secret " +
         hex_of(identity.radio.wrapping_secret.data(), identity.radio.wrapping_secret.size()) + "\n";
}

// The identity the file's text holds, or nothing with `error` set.
std::optional<Identity> parse_file(const std::string& text, const std::string& path, std::string& error) {
  std::istringstream lines(text);
  std::string line, serial, secret_hex;
  // Counts every line, comments and blanks too, so an error names the file's own line number.
  int number = 0;
  auto corrupt = [&](const std::string& what) {
    error = path + " line " + std::to_string(number) + ": " + what +
            ": the identity file is corrupt; restore it, or delete the state directory to start a new device";
    return std::nullopt;
  };
  while (std::getline(lines, line)) {
    number++;
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    // A key that already has a value, like any unknown key, makes the file corrupt; a line without
    // a space is a key with an empty value.
    if (key == "serial" && serial.empty()) {
      serial = value;
    } else if (key == "wrapping_secret" && secret_hex.empty()) {
      secret_hex = value;
    } else {
      return corrupt("unexpected \"" + key + "\"");
    }
  }
  // Also catches a missing serial line, since an empty serial fails the length check.
  if (!serial_number(serial)) return corrupt("no valid serial (VB and 8 digits)");
  std::array<uint8_t, 32> secret;
  if (!bytes_of_hex(secret_hex, secret.data(), secret.size())) return corrupt("no 64-digit hex wrapping_secret");
  return make_identity(serial, secret);
}

}  // namespace

std::optional<uint32_t> serial_number(std::string_view serial) {
  std::string_view prefix = kSerialPrefix;
  if (serial.size() != prefix.size() + kSerialDigits || serial.substr(0, prefix.size()) != prefix) return std::nullopt;
  uint32_t number = 0;
  for (char c : serial.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

Identity make_identity(std::string_view serial, const std::array<uint8_t, 32>& wrapping_secret) {
  // value() throws when the serial is not VB and eight digits, so both callers check it first. For
  // VB00012345, n is 0x3039, the WiFi MAC 02:00:00:00:30:39 and the BLE address 06:00:00:00:30:39.
  uint32_t n = serial_number(serial).value();
  Identity identity;
  identity.serial = serial;
  identity.radio.wifi_mac = {0x02, 0x00, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  identity.radio.ble_address = identity.radio.wifi_mac;
  identity.radio.ble_address[0] = 0x06;
  identity.radio.firmware = nwp_sim::kFirmwareVersion;
  identity.radio.wrapping_secret = wrapping_secret;
  identity.boot_record = production_boot_record();
  return identity;
}

std::array<uint8_t, kBootRecordBytes> production_boot_record() {
  std::array<uint8_t, kBootRecordBytes> r{};
  r[0] = 0xA5;
  r[1] = 0x5A;
  r[0x151] = 0xC0;  // radio firmware: anti-rollback (bit 7), secure boot (bit 6)
  r[0x152] = 0x07;  // signature checks: radio (bit 0), application (bit 2); application anti-rollback (bit 1)
  r[0x157] = 0x04;  // radio firmware encrypted, XTS (bits 1..2 = 2)
  r[0x159] = 0x30;  // application encrypted (bit 5), secure boot (bit 4)
  r[0x15F] = 0x10;  // radio debug access closed
  r[0x162] = 0x14;  // application: no access from the radio (bit 4), debug closed (bit 2)
  r[0x165] = 0x20;  // application encryption mode XTS (bits 4..5 = 2)
  r[0x194] = 0x03;  // boot record variant
  // The CRC covers all but the last four bytes and is stored in them least significant byte first.
  uint32_t crc = crc32(r.data(), kBootRecordBytes - 4);
  for (size_t i = 0; i < 4; i++) r[kBootRecordBytes - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return r;
}

std::optional<Identity> load_or_create(const std::string& state_dir, const std::string& requested_serial,
                                       std::string& error) {
  if (!requested_serial.empty() && !serial_number(requested_serial)) {
    error = "serial \"" + requested_serial + "\" is not a device serial: write VB and 8 digits, e.g. VB00012345";
    return std::nullopt;
  }
  std::string path = state_dir + "/" + kIdentityFileName;
  // An existing identity file wins over creating one; a parse failure comes back as nothing, with
  // parse_file's error.
  if (std::optional<std::string> text = text_of(path)) {
    std::optional<Identity> identity = parse_file(*text, path, error);
    if (identity && !requested_serial.empty() && requested_serial != identity->serial) {
      error = "state directory " + state_dir + " belongs to device " + identity->serial + ", not " +
              requested_serial + ": give that device's own state directory, or leave the serial out";
      return std::nullopt;
    }
    return identity;
  }
  std::string serial = requested_serial;
  if (serial.empty()) {
    do serial = random_serial();
    while (!owner_of(serial, state_dir).empty());
  } else if (std::string owner = owner_of(serial, state_dir); !owner.empty()) {
    error = "serial " + serial + " is already the device in " + owner +
            ": give that state directory, or another serial, or none for a new one";
    return std::nullopt;
  }
  // The registry entry is written before the identity file; until that file names the serial,
  // owner_of treats the entry as stale.
  if (!register_serial(serial, state_dir, error)) return std::nullopt;
  Identity identity = make_identity(serial, random_secret());
  // Written beside the real file and renamed over it, so an interrupted write never leaves a
  // partial file under the identity's name.
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << file_text(identity);
    if (!out.flush()) {
      error = "cannot write " + temporary + ": is the state directory " + state_dir + " there and writable?";
      return std::nullopt;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path + ": check the state directory's permissions";
    return std::nullopt;
  }
  return identity;
}

void set_registry_dir(const std::string& dir) { registry_dir() = dir; }

void forget_serial(const std::string& serial, const std::string& state_dir) {
  std::string entry = registry_dir() + "/" + serial;
  std::optional<std::string> owner = text_of(entry);
  std::error_code ec;
  // The entry goes only while it still points at this directory, so a serial that another state
  // directory has taken over keeps its entry.
  if (owner && *owner == std::filesystem::absolute(state_dir, ec).string()) std::filesystem::remove(entry, ec);
}

}  // namespace device
