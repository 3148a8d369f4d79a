// The shell's key decoder over arbitrary bytes from the host's terminal.
//
// Input: one byte whose bits say after which bytes (by index modulo 8) the
// escape time-out strikes, then the bytes.
//
// Checked on the raw bytes, step by step:
// - from the start state any byte but ESC is its own key at once;
// - modifiers never carry bit 0, and Alt alone comes only from ESC and a byte;
// - CliKeyUnrecognized comes only from the end of a bracket sequence;
// - a time-out gives Esc exactly when an ESC waits, and always returns to the start.
// And on the same bytes read as keys (a printable byte, a cursor key with
// modifiers, Esc alone, Esc twice, Alt and a letter, a control byte), written
// the way a terminal sends them: decoding gives back exactly those keys.
#include <stdint.h>

#include <string>
#include <vector>

#include "cli/cli_ansi.h"
#include "firmware_harness.h"

namespace {

constexpr char kEsc = 0x1B;

bool same(CliKeyCombo a, CliKeyCombo b) { return a.modifiers == b.modifiers && a.key == b.key; }

CliAnsiParser* g_parser;

void check_raw(const uint8_t* data, size_t size, uint8_t timeout_bits) {
  for (size_t i = 0; i < size; i++) {
    const char c = static_cast<char>(data[i]);
    const CliAnsiParserState before = g_parser->state;
    const CliAnsiParserResult r = cli_ansi_parser_feed(g_parser, c);
    if (before == CliAnsiParserStateInitial && c != kEsc) {
      FUZZ_CHECK(r.is_done && same(r.result, CliKeyCombo{CliModKeyNo, static_cast<CliKey>(data[i])}));
    }
    if (r.is_done) {
      FUZZ_CHECK((r.result.modifiers & 1) == 0);
      FUZZ_CHECK(g_parser->state == CliAnsiParserStateInitial);
      if (r.result.modifiers == CliModKeyAlt && before != CliAnsiParserStateEscape) {
        FUZZ_CHECK(before == CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
      }
      if (r.result.key == CliKeyUnrecognized && before != CliAnsiParserStateInitial) {
        FUZZ_CHECK(before == CliAnsiParserStateEscapeBrace || before == CliAnsiParserStateEscapeBraceOne ||
                   before == CliAnsiParserStateEscapeBraceOneSemicolonModifiers ||
                   (before == CliAnsiParserStateEscape && c == 0));
      }
    }
    if (timeout_bits & (1u << (i % 8))) {
      const CliAnsiParserState waiting = g_parser->state;
      const CliAnsiParserResult t = cli_ansi_parser_feed_timeout(g_parser);
      FUZZ_CHECK(t.is_done == (waiting == CliAnsiParserStateEscape));
      if (t.is_done) FUZZ_CHECK(same(t.result, CliKeyCombo{CliModKeyNo, CliKeyEsc}));
      FUZZ_CHECK(g_parser->state == CliAnsiParserStateInitial);
    }
  }
  cli_ansi_parser_feed_timeout(g_parser);  // leave it at the start for the next input
}

// A key as a terminal sends it; `timeout` after the bytes for a lone ESC.
struct Encoded {
  CliKeyCombo key;
  std::string bytes;
  bool timeout;
};

Encoded encode(uint8_t v) {
  if (v >= 0x20 && v <= 0x7E) return {{CliModKeyNo, static_cast<CliKey>(v)}, std::string(1, static_cast<char>(v)), false};
  const unsigned choice = v % 40;
  if (choice < 36) {
    static const CliKey kCursorKeys[] = {CliKeyUp, CliKeyDown, CliKeyRight, CliKeyLeft, CliKeyHome, CliKeyEnd};
    static const char kFinal[] = {'A', 'B', 'C', 'D', 'H', 'F'};
    static const uint8_t kModifiers[] = {0, CliModKeyAlt, CliModKeyCtrl, CliModKeyCtrl | CliModKeyAlt, CliModKeyMeta,
                                         CliModKeyMeta | CliModKeyCtrl};
    const unsigned k = choice % 6, m = choice / 6;
    std::string bytes = "\x1b[";
    if (kModifiers[m] != 0) bytes += "1;" + std::string(1, static_cast<char>('0' + 1 + kModifiers[m]));
    bytes += kFinal[k];
    return {{static_cast<CliModKey>(kModifiers[m]), kCursorKeys[k]}, bytes, false};
  }
  if (choice == 36) return {{CliModKeyNo, CliKeyEsc}, std::string(1, kEsc), true};
  if (choice == 37) {
    const char letter = static_cast<char>('a' + v % 26);
    return {{CliModKeyAlt, static_cast<CliKey>(letter)}, std::string(1, kEsc) + letter, false};
  }
  if (choice == 38) {
    const char control = static_cast<char>(v % 27);  // 0 .. 26: every control byte below ESC
    return {{CliModKeyNo, static_cast<CliKey>(control)}, std::string(1, control), false};
  }
  return {{CliModKeyNo, CliKeyEsc}, std::string(2, kEsc), false};
}

void check_round_trip(const uint8_t* data, size_t size) {
  std::vector<CliKeyCombo> sent, got;
  for (size_t i = 0; i < size; i++) {
    const Encoded e = encode(data[i]);
    sent.push_back(e.key);
    for (char c : e.bytes) {
      const CliAnsiParserResult r = cli_ansi_parser_feed(g_parser, c);
      if (r.is_done) got.push_back(r.result);
    }
    if (e.timeout) {
      const CliAnsiParserResult r = cli_ansi_parser_feed_timeout(g_parser);
      if (r.is_done) got.push_back(r.result);
    }
  }
  FUZZ_CHECK(got.size() == sent.size());
  for (size_t i = 0; i < sent.size(); i++) FUZZ_CHECK(same(got[i], sent[i]));
  FUZZ_CHECK(g_parser->state == CliAnsiParserStateInitial);
}

void setup() { g_parser = cli_ansi_parser_alloc(); }

void run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  check_raw(data + 1, size - 1, data[0]);
  check_round_trip(data + 1, size - 1);
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
