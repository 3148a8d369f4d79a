// The words of a control line and the reply pieces every command shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim_control {

std::string lower(std::string_view s);
// The line split at white space.
std::vector<std::string> words(const std::string& line);
// A whole decimal number (optional sign) within [min, max], or nothing.
std::optional<int64_t> integer(const std::string& word, int64_t min, int64_t max);
// "error: " + what.
std::string error(const std::string& what);
// A client's word as a reply may quote it: bytes that would break the reply
// line or the terminal show as '?'.
std::string quoted(const std::string& word);

// ap add|remove|vanish|appear|passphrase|drop|list (ap_command.cpp).
std::string ap_command(const std::vector<std::string>& args);
// phone [NAME] ... and ble record FILE|off (phone_command.cpp).
std::string phone_command(const std::vector<std::string>& args);
std::string ble_command(const std::vector<std::string>& args);

}  // namespace sim_control
