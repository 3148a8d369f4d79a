// Death tests: what the simulated core prints on standard error when a check
// fails (port_report_failed_check), as a regular expression, so a test
// passes only when the check it means is the one that fired.
#pragma once

#include <string>

namespace rtos_test {

// "vumo-sim: check failed: CONDITION at FILE:LINE" for `condition` exactly as
// written in the source (quor_check, quor_assert, configASSERT; lwIP's
// assertion message). `file`, relative to the checkout, narrows it to one
// source file when the same condition is checked in several.
inline std::string failed_check(const std::string& condition, const std::string& file = "") {
  auto literal = [](const std::string& text) {
    std::string quoted;
    for (char c : text) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) quoted += '\\';
      quoted += c;
    }
    return quoted;
  };
  return "vumo-sim: check failed: " + literal(condition) + " at " + (file.empty() ? "[^:\n]+" : literal(file)) +
         ":[0-9]+\n";
}

}  // namespace rtos_test
