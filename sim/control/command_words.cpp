#include "control/command_words.h"

#include <cctype>
#include <charconv>

namespace sim_control {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) i++;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A whole decimal number (optional sign) within [min, max], or nothing.
std::optional<int64_t> integer(const std::string& word, int64_t min, int64_t max) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') first++;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value < min || value > max) return std::nullopt;
  return value;
}

std::string error(const std::string& what) { return "error: " + what; }

// A client's word as a reply may quote it: bytes that would break the reply
// line or the terminal show as '?'.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out + "'";
}

}  // namespace sim_control
