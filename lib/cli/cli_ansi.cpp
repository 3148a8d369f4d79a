/*
 * Decodes terminal bytes one at a time into key combos with a small state machine kept in
 * CliAnsiParser. cli_ansi_parser_feed moves it on by one byte, and cli_ansi_parser_feed_timeout
 * settles a pending ESC. Each call returns either a finished combo or not-done, and any call that
 * finishes or drops a sequence puts the parser back in its initial state.
 */
#include "cli/cli_ansi.h"

#include "quor/core/check.h"

namespace {

constexpr char kEsc = 0x1B;

// Not-done result; its combo is a placeholder that callers must ignore.
CliAnsiParserResult none() { return CliAnsiParserResult{false, {CliModKeyNo, CliKeyUnrecognized}}; }

CliAnsiParserResult key(CliModKey modifiers, CliKey k) { return CliAnsiParserResult{true, {modifiers, k}}; }

// The key named by the final byte of a cursor sequence.
CliKey key_of_mnemonic(char c) {
  switch (c) {
    case 'A': return CliKeyUp;
    case 'B': return CliKeyDown;
    case 'C': return CliKeyRight;
    case 'D': return CliKeyLeft;
    case 'F': return CliKeyEnd;
    case 'H': return CliKeyHome;
    default: return CliKeyUnrecognized;
  }
}

}  // namespace

CliAnsiParser* cli_ansi_parser_alloc() {
  return new CliAnsiParser{CliAnsiParserStateInitial, CliModKeyNo};
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
  quor_check(parser != nullptr);
  delete parser;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
  quor_check(parser != nullptr);
  const CliAnsiParserState state = parser->state;
  // Resetting first means a byte that breaks a sequence is itself used up, not read again: "ESC [
  // x" gives CliKeyUnrecognized and x is gone.
  parser->state = CliAnsiParserStateInitial;  // every branch below that does not go on ends the sequence
  switch (state) {
    case CliAnsiParserStateInitial:
      if (c == kEsc) {
        parser->state = CliAnsiParserStateEscape;
        return none();
      }
      // Going through uint8_t keeps bytes above 127 from turning negative, so each byte maps to
      // 0..255.
      return key(CliModKeyNo, static_cast<CliKey>(static_cast<uint8_t>(c)));
    case CliAnsiParserStateEscape:
      // ESC ESC: the second ESC gives the Esc key and does not begin a new sequence.
      if (c == kEsc) return key(CliModKeyNo, CliKeyEsc);
      if (c == '[') {
        parser->state = CliAnsiParserStateEscapeBrace;
        return none();
      }
      // Any other byte after ESC is Alt with that byte, e.g. ESC 'b' reads Alt+'b'.
      return key(CliModKeyAlt, static_cast<CliKey>(static_cast<uint8_t>(c)));
    case CliAnsiParserStateEscapeBrace:
      if (c == '1') {
        parser->state = CliAnsiParserStateEscapeBraceOne;
        return none();
      }
      // ESC [ and a final byte with no parameter gives the plain arrow, Home or End key; other
      // final bytes are unrecognized.
      return key(CliModKeyNo, key_of_mnemonic(c));
    case CliAnsiParserStateEscapeBraceOne:
      if (c == ';') {
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
        return none();
      }
      // Only "ESC [ 1 ;" goes on; any other byte after "ESC [ 1" drops the sequence.
      return key(CliModKeyNo, CliKeyUnrecognized);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
      // The parameter without its bit 0 is the modifier set: 3 reads Alt, 5 Ctrl, 7 Ctrl+Alt, 9 Meta.
      parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(c - '0') & ~1u);
      parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
      return none();
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
      // The stored digit applies here, e.g. ESC [ 1 ; 5 C reads Ctrl+Right.
      return key(parser->modifiers, key_of_mnemonic(c));
  }
  return none();  // not reached: every state is handled above
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
  quor_check(parser != nullptr);
  // Only a lone ESC becomes a key; a partial sequence is discarded.
  const bool lone_escape = parser->state == CliAnsiParserStateEscape;
  parser->state = CliAnsiParserStateInitial;
  return lone_escape ? key(CliModKeyNo, CliKeyEsc) : none();
}
