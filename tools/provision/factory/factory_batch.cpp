/*
 * Reads a factory batch file line by line into a FactoryBatch, loading the issuer's certificate
 * and key files as soon as their entry is met. parse_factory_batch checks each entry's words and
 * stops at the first bad line, naming it. load_factory_batch reads the file, passes the file's
 * directory as the place for the issuer files, and puts the path in front of any error. A batch is
 * accepted only with an issuer, an identity and a subject; key entries are optional and kept in
 * file order.
 */
#include "factory_batch.h"

#include <fstream>
#include <sstream>

namespace provision {

namespace {

// Key records hold at most this many bytes (the key store's slot).
constexpr size_t kMaxKeyBytes = 996;

// Reads the whole file as raw bytes through its stream buffer; returns false only when the file
// cannot be opened, leaving `text` untouched.
bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

bool parse_number(const std::string& word, uint32_t& value) {
  // The nine-digit limit keeps values under 1,000,000,000, so the value fits uint32_t and stoul
  // cannot throw. Signs, spaces and empty words are refused.
  if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  value = static_cast<uint32_t>(std::stoul(word));
  return true;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>& bytes) {
  // Two hex digits make one byte: "00ff" gives {0x00, 0xff}. An odd-length word such as "0" is
  // refused, as is a non-hex word such as "zz".
  if (text.empty() || text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return true;
}

}  // namespace

bool parse_factory_batch(const std::string& text, const std::string& dir, FactoryBatch& batch, std::string& error) {
  batch = {};
  std::istringstream lines(text);
  std::string line;
  bool have_issuer = false, have_identity = false;
  // Blank and comment lines are counted too, so an error's number is the line as it stands in the
  // file.
  for (int number = 1; std::getline(lines, line); number++) {
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "issuer") {
      std::string cert, key, extra;
      words >> cert >> key;
      if (cert.empty() || key.empty() || (words >> extra)) return fail("issuer takes CERT.pem KEY.pem");
      if (!read_file(dir + "/" + cert, batch.issuer_certificate_pem)) return fail("cannot read " + dir + "/" + cert);
      if (!read_file(dir + "/" + key, batch.issuer_key_pem)) return fail("cannot read " + dir + "/" + key);
      have_issuer = true;
    } else if (verb == "subject") {
      // Takes the rest of the line with spaces and commas: "subject CN=Device, O=Test" gives
      // "CN=Device, O=Test".
      std::getline(words >> std::ws, batch.subject);
      if (batch.subject.empty()) return fail("subject takes the identity's subject name");
    } else if (verb == "identity") {
      std::string id;
      words >> id;
      if (!parse_number(id, batch.identity_id)) return fail("identity takes a decimal key id");
      have_identity = true;
    } else if (verb == "key") {
      std::string type, id, hex, extra;
      words >> type >> id >> hex;
      FactoryKey key;
      if (!parse_number(type, key.type) || key.type > 15) return fail("a key's type is a number 0..15");
      if (!parse_number(id, key.id)) return fail("a key's id is a decimal number");
      // 997 bytes (1994 hex digits) is one over the limit and is refused, as is any word after the
      // data.
      if (!parse_hex(hex, key.data) || key.data.size() > kMaxKeyBytes || (words >> extra)) {
        return fail("a key's data is 1.." + std::to_string(kMaxKeyBytes) + " bytes in hex, nothing after it");
      }
      batch.keys.push_back(std::move(key));
    } else {
      return fail("unknown entry '" + verb + "' (issuer, subject, identity or key)");
    }
  }
  if (!have_issuer || !have_identity || batch.subject.empty()) {
    error = "the batch names no issuer, subject or identity: is it a factory batch file?";
    return false;
  }
  return true;
}

bool load_factory_batch(const std::string& path, FactoryBatch& batch, std::string& error) {
  std::string text;
  if (!read_file(path, text)) {
    error = "cannot read the batch file " + path + " (the build makes the test product's in <build>/test_product/private)";
    return false;
  }
  // The issuer files are looked up beside the batch file: "b/factory_batch.txt" gives "b", and a
  // bare file name gives ".".
  const size_t slash = path.rfind('/');
  if (!parse_factory_batch(text, slash == std::string::npos ? "." : path.substr(0, slash), batch, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace provision
