/*
 * Drives one device through provisioning as a stage machine. next_line gives the shell command for
 * the current stage; took checks what the chip printed and either moves on or records an error and
 * stops. The batch keys are written one per line, in order. The identity's public key is read
 * before its signing request because certification compares the two, and the certificate is made
 * inside took so that the next write line can carry it. A run takes the batch's keys plus eight
 * lines, and after Done or Failed no line is given and any output is ignored.
 */
#include "factory_station.h"

#include <cstdio>
#include <regex>
#include <sstream>

#include "device_certificate.h"

namespace provision {

namespace {

// Key types of the key store.
constexpr uint32_t kEcdsaPrivate256 = 8, kEcdsaPublic256 = 10, kCsrDer = 11, kCertificateDer = 12;
// An uncompressed P-256 point is one format byte plus two 32-byte coordinates. Any other read-back
// length fails ReadPublicKey.
constexpr uint32_t kPublicKeyBytes = 65;
constexpr int kCertificateDays = 7300;

// Lowercase, two digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Ids go to the shell in uppercase hex with no prefix: the batch's decimal 17 becomes "11", and 20
// becomes "14".
std::string id_hex(uint32_t id) {
  char text[12];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(id));
  return text;
}

// The type and size are decimal and the id is hex: type 12, id 0x14 and bytes 30 30 30 give
// "crypto write 0 12 14 0 3 303030".
std::string write_line(uint32_t type, uint32_t id, const std::vector<uint8_t>& data) {
  return "crypto write 0 " + std::to_string(type) + " " + id_hex(id) + " 0 " + std::to_string(data.size()) + " " +
         hex(data);
}

bool has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// The chip's lines that say what went wrong, for the station's error.
std::string chip_said(const std::string& output) {
  // Drops empty lines and the RET status lines, joins what is left with " | ", and cuts it after
  // 300 characters. For example, "Key 0:12:14 write ERROR: Duplicate key" followed by "RET: 1"
  // keeps only its first line.
  std::istringstream lines(output);
  std::string line, said;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.rfind("RET:", 0) == 0) continue;
    if (!said.empty()) said += " | ";
    said += line;
  }
  return said.size() > 300 ? said.substr(0, 300) + "..." : said;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_key_data(const std::string& output) {
  const size_t start = output.find("key_data:");
  if (start == std::string::npos) return std::nullopt;
  // A row is an eight-digit lowercase hex offset, a colon and a space, then bytes each followed by
  // one space, with an optional CR at the end.
  static const std::regex row("^([0-9a-f]{8}): ((?:[0-9a-f]{2} )+)\r?$");
  std::istringstream lines(output.substr(start));
  std::string line;
  std::getline(lines, line);  // "key_data:"
  std::vector<uint8_t> data;
  std::smatch m;
  // The first line that is not a row ends the data, for example the "Key ... read SUCCESS" line
  // after the rows.
  while (std::getline(lines, line) && std::regex_match(line, m, row)) {
    // 70 bytes in rows of 32 come with offsets 0, 0x20 and 0x40; a second row labelled 0x40 after
    // only 32 bytes is refused.
    if (std::stoul(m[1].str(), nullptr, 16) != data.size()) return std::nullopt;  // rows in order, none missing
    std::istringstream bytes(m[2].str());
    std::string byte;
    while (bytes >> byte) data.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  // A "key_data:" marker with no rows after it counts as no data.
  if (data.empty()) return std::nullopt;
  return data;
}

FactoryStation::FactoryStation(FactoryBatch batch) : batch_(std::move(batch)) {}

std::string FactoryStation::doing() const {
  switch (stage_) {
    case Stage::CheckMode:
      return "checking that the key store is writable";
    case Stage::CheckEmpty:
      return "checking that the main partition is empty";
    case Stage::WriteKeys:
      return "writing key " + std::to_string(key_ + 1) + " of " + std::to_string(batch_.keys.size()) + " (type " +
             std::to_string(batch_.keys[key_].type) + ", id 0x" + id_hex(batch_.keys[key_].id) + ")";
    case Stage::MakeIdentity:
      return "making the device identity's key pair and signing request on the chip";
    case Stage::ReadPublicKey:
      return "reading the identity's public key";
    case Stage::ReadRequest:
      return "reading the identity's signing request";
    case Stage::WriteCertificate:
      return "writing the identity's certificate";
    case Stage::Protect:
      return "setting the key store read-only";
    case Stage::Verify:
      return "checking that the device reports its key enclave valid";
    case Stage::Done:
      return "done";
    case Stage::Failed:
      return "stopped";
  }
  return "";
}

std::optional<std::string> FactoryStation::next_line() {
  const uint32_t id = batch_.identity_id;
  switch (stage_) {
    case Stage::CheckMode:
      return "crypto protect";
    case Stage::CheckEmpty:
      return "crypto list 0";
    case Stage::WriteKeys:
      return write_line(batch_.keys[key_].type, batch_.keys[key_].id, batch_.keys[key_].data);
    case Stage::MakeIdentity:
      // The chip makes the key pair and the request under the identity's id; the subject is added
      // as it is, spaces included.
      return "crypto gen_csr 0 " + id_hex(id) + " 0 " + batch_.subject;
    case Stage::ReadPublicKey:
      return "crypto read 0 " + std::to_string(kEcdsaPublic256) + " " + id_hex(id);
    case Stage::ReadRequest:
      return "crypto read 0 " + std::to_string(kCsrDer) + " " + id_hex(id);
    case Stage::WriteCertificate:
      return write_line(kCertificateDer, id, certificate_);
    case Stage::Protect:
      return "crypto protect 1";
    case Stage::Verify:
      return "device_info";
    case Stage::Done:
    case Stage::Failed:
      break;
  }
  return std::nullopt;
}

bool FactoryStation::succeeded_line(const std::string& output, uint32_t type, uint32_t id, const char* name) const {
  // A step counts as done only when three things hold: the chip printed the success line for this
  // partition, type, id and operation; it printed "RET: 0"; and it printed no "RET: 1". For type
  // 12 and id 0x14 the line looked for is "Key 0:12:14 write SUCCESS".
  return has(output, "Key 0:" + std::to_string(type) + ":" + id_hex(id) + " " + name + " SUCCESS") &&
         has(output, "RET: 0") && !has(output, "RET: 1");
}

void FactoryStation::fail(const std::string& what, const std::string& output) {
  error_ = what;
  // The chip's words are quoted only when output is passed; the locked-store failure and the
  // certification failure pass none.
  if (!output.empty()) error_ += " (the chip said: " + chip_said(output) + ")";
  stage_ = Stage::Failed;
}

void FactoryStation::took(const std::string& output) {
  // Output given after Done or Failed changes nothing and is not counted.
  if (finished()) return;
  // The line is counted before it is checked, so a failure on the fourth line leaves lines_done()
  // at 4.
  lines_done_++;
  const uint32_t id = batch_.identity_id;
  switch (stage_) {
    case Stage::CheckMode:
      // A read-only store gets its own message, and is checked before the general answer check
      // because its output is otherwise well formed.
      if (has(output, "Storage access mode is: read-only")) {
        return fail("the key store is read-only: this device was provisioned already; a factory station "
                    "provisions new devices only");
      }
      if (!has(output, "Storage access mode is: read-write") || !has(output, "RET: 0")) {
        return fail("the chip's crypto command did not answer as expected: is this the product's firmware?", output);
      }
      stage_ = Stage::CheckEmpty;
      return;
    case Stage::CheckEmpty: {
      if (!has(output, "RET: 0")) return fail("the chip could not list its key store", output);
      size_t keys = 0;
      // Each "key:" plus tab marks one listed key; the header row of an empty list has none, so an
      // empty list counts 0.
      for (size_t at = output.find("key:\t"); at != std::string::npos; at = output.find("key:\t", at + 1)) keys++;
      if (keys > 0) {
        return fail("the main partition holds " + std::to_string(keys) +
                    " keys already: a factory station provisions erased devices only (a device to redo is wiped "
                    "first with 'crypto wipe 0')");
      }
      // An empty key list skips WriteKeys, because next_line and doing would index
      // batch_.keys[key_] there.
      stage_ = batch_.keys.empty() ? Stage::MakeIdentity : Stage::WriteKeys;
      return;
    }
    case Stage::WriteKeys: {
      const FactoryKey& key = batch_.keys[key_];
      if (!succeeded_line(output, key.type, key.id, "write")) {
        return fail("writing key type " + std::to_string(key.type) + " id 0x" + id_hex(key.id) + " failed", output);
      }
      if (++key_ == batch_.keys.size()) stage_ = Stage::MakeIdentity;
      return;
    }
    case Stage::MakeIdentity:
      // gen_csr prints several success lines, but only the request's line and the private key's
      // line are required.
      if (!succeeded_line(output, kCsrDer, id, "write CSR") ||
          !succeeded_line(output, kEcdsaPrivate256, id, "write private key")) {
        return fail("the chip did not make the device identity's key pair and signing request", output);
      }
      stage_ = Stage::ReadPublicKey;
      return;
    case Stage::ReadPublicKey: {
      const auto data = read_key_data(output);
      if (!data || data->size() != kPublicKeyBytes || !succeeded_line(output, kEcdsaPublic256, id, "read")) {
        return fail("the identity's public key did not read back as 65 bytes", output);
      }
      public_key_ = *data;
      stage_ = Stage::ReadRequest;
      return;
    }
    case Stage::ReadRequest: {
      const auto data = read_key_data(output);
      if (!data || !succeeded_line(output, kCsrDer, id, "read")) {
        return fail("the identity's signing request did not read back", output);
      }
      std::string why;
      // The request is certified here so the WriteCertificate line can carry the DER. It must name
      // the public key read in the previous stage.
      certificate_ = certify_device(*data, public_key_, {batch_.issuer_certificate_pem, batch_.issuer_key_pem},
                                    kCertificateDays, why);
      // An empty certificate means certify_device refused, and its reason is added to the error.
      if (certificate_.empty()) return fail("the identity was not certified: " + why);
      stage_ = Stage::WriteCertificate;
      return;
    }
    case Stage::WriteCertificate:
      if (!succeeded_line(output, kCertificateDer, id, "write")) {
        return fail("writing the identity's certificate failed", output);
      }
      stage_ = Stage::Protect;
      return;
    case Stage::Protect:
      if (!has(output, "Storage access mode is: read-only") || !has(output, "RET: 0")) {
        return fail("the key store did not become read-only", output);
      }
      stage_ = Stage::Verify;
      return;
    case Stage::Verify: {
      // Any spacing around the colon is accepted, but the value must be exactly "true".
      static const std::regex enclave("sl_enclave_valid\\s*:\\s*(\\w+)");
      std::smatch m;
      if (!std::regex_search(output, m, enclave)) return fail("device_info did not report sl_enclave_valid", output);
      if (m[1].str() != "true") {
        return fail("the device reports its key enclave not valid: the batch lacks keys the product needs, or its "
                    "AES keys are not the product's (the chip's log names them)");
      }
      stage_ = Stage::Done;
      return;
    }
    case Stage::Done:
    case Stage::Failed:
      return;
  }
}

}  // namespace provision
