// The simulator's control interface (sim/control/control_commands): lines
// from a TCP client, run on the simulated core against the world.
//
// Input: lines separated by '\n' (a client's line end; the server cuts
// lines at that byte and drops a '\r' before it), each run in turn for one
// session, the core moving on 1 ms of simulated time after each so that
// clicks, turns and LED pushes happen. Every input starts from a fresh core
// and world.
//
// Checked:
// - every reply is one printable line ("ok...", "error: ..." or
//   "led R G B"), whatever bytes the command held;
// - press, release and switch are accepted exactly for the names of the
//   protocol (any case, one argument), and click for those with an optional
//   hold time of 1..60000;
// - "led" answers the three levels, each 0..1; pushed lines are LED lines
//   too.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/control_commands.h"
#include "fuzz_check.h"
#include "rtos_sim.h"
#include "world/world.h"

namespace {

constexpr uint64_t kCyclesPerMs = rtos_sim::kCyclesPerSecond / 1000u;

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  for (char c : line + ' ') {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

bool one_of(const std::string& word, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (word == name) return true;
  }
  return false;
}

void check_printable_line(const std::string& reply) {
  FUZZ_CHECK(!reply.empty());
  for (char c : reply) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
}

void check_led_line(const std::string& line) {
  FUZZ_CHECK(line.rfind("led ", 0) == 0);
  const char* p = line.c_str() + 4;
  for (int i = 0; i < 3; i++) {
    char* end = nullptr;
    const double level = std::strtod(p, &end);
    FUZZ_CHECK(end != p && level >= 0.0 && level <= 1.0);
    p = end;
  }
  FUZZ_CHECK(*p == '\0');
}

// Whether `w` is a whole decimal number (optional sign) in [min, max].
bool number_in(const std::string& w, long min, long max) {
  size_t i = 0;
  bool negative = false;
  if (i < w.size() && w[i] == '+') i++;
  if (i < w.size() && w[i] == '-') {
    negative = true;
    i++;
  }
  if (i == w.size()) return false;
  long magnitude = 0;
  for (; i < w.size(); i++) {
    if (!std::isdigit(static_cast<unsigned char>(w[i]))) return false;
    if (magnitude < 1000000000L) magnitude = magnitude * 10 + (w[i] - '0');  // saturates far above any range
  }
  const long value = negative ? -magnitude : magnitude;
  return value >= min && value <= max;
}

void check_reply(const std::string& line, const std::string& reply) {
  check_printable_line(reply);
  FUZZ_CHECK(reply.rfind("ok", 0) == 0 || reply.rfind("error: ", 0) == 0 || reply.rfind("led ", 0) == 0);
  const std::vector<std::string> w = words(line);
  if (w.empty()) {
    FUZZ_CHECK(reply.rfind("error: ", 0) == 0);
    return;
  }
  const bool ok = reply == "ok";
  const std::string& verb = w[0];
  if (verb == "press" || verb == "release") {
    FUZZ_CHECK(ok == (w.size() == 2 && one_of(w[1], {"ok", "back", "start"})));
  } else if (verb == "click") {
    FUZZ_CHECK(ok == ((w.size() == 2 || (w.size() == 3 && number_in(w[2], 1, 60000))) &&
                      one_of(w[1], {"ok", "back", "start"})));
  } else if (verb == "switch") {
    FUZZ_CHECK(ok == (w.size() == 2 && one_of(w[1], {"vumo", "status", "off", "apps", "settings"})));
  } else if (verb == "led") {
    if (w.size() == 1) {
      check_led_line(reply);
    } else {
      FUZZ_CHECK(reply.rfind("error: ", 0) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtos_sim::reset();
  world::reset();
  std::vector<std::string> pushed;
  {
    sim_control::Session session([&](const std::string& line) { pushed.push_back(line); });
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
      size_t end = input.find('\n', start);
      if (end == std::string::npos) end = input.size();
      std::string line = input.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // reset and power act on the device's run, which this target does not
      // start: only the world's own commands are fed.
      const std::vector<std::string> w = words(line);
      const std::string verb = w.empty() ? "" : w[0];
      const bool device_command = verb == "reset" || verb == "power";
      if (line.size() <= sim_control::kMaxLineBytes && !device_command) {
        check_reply(line, sim_control::execute(line, session));
      }
      rtos_sim::advance(kCyclesPerMs);
      start = end + 1;
    }
  }
  for (const std::string& line : pushed) {
    check_printable_line(line);
    check_led_line(line);
  }
  return 0;
}
