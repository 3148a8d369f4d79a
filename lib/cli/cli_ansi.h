// Keys of a terminal and the decoder that turns the bytes a terminal sends
// into them: plain bytes stand for themselves, ANSI escape sequences for the
// arrows, Home and End (optionally with modifiers), ESC followed by a byte
// for Alt and that byte. A lone ESC is told apart from the start of a
// sequence only by time: the owner feeds a time-out once no byte followed
// within CliAnsiEscapeTimeoutMs.
//
// The decoder never fails: bytes it cannot place give CliKeyUnrecognized,
// which the shell drops.
#pragma once

#include <stdint.h>

// Milliseconds after an ESC without a following byte before it is a key of its own.
constexpr uint32_t CliAnsiEscapeTimeoutMs = 10;

// One byte. Values not named here stand for themselves (a printable
// character is its own key).
enum CliKey : uint8_t {
  CliKeyUnrecognized = 0,
  CliKeySOH = 1,
  CliKeyETX = 3,
  CliKeyEOT = 4,
  CliKeyBell = 7,
  CliKeyBackspace = 8,
  CliKeyTab = 9,
  CliKeyLF = 10,
  CliKeyFF = 12,
  CliKeyCR = 13,
  CliKeyETB = 23,
  CliKeyEsc = 27,
  CliKeyUS = 31,
  CliKeySpace = 32,
  CliKeyDEL = 127,
  CliKeySpecial = 128,
  CliKeyLeft = 129,
  CliKeyRight = 130,
  CliKeyUp = 131,
  CliKeyDown = 132,
  CliKeyHome = 133,
  CliKeyEnd = 134,
};

// Bit set.
enum CliModKey : uint8_t {
  CliModKeyNo = 0,
  CliModKeyAlt = 2,
  CliModKeyCtrl = 4,
  CliModKeyMeta = 8,
};

struct CliKeyCombo {
  CliModKey modifiers;
  CliKey key;
};

enum CliAnsiParserState : uint8_t {
  CliAnsiParserStateInitial = 0,
  CliAnsiParserStateEscape = 1,                             // after ESC
  CliAnsiParserStateEscapeBrace = 2,                        // after ESC [
  CliAnsiParserStateEscapeBraceOne = 3,                     // after ESC [ 1
  CliAnsiParserStateEscapeBraceOneSemicolon = 4,            // after ESC [ 1 ;
  CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,   // after ESC [ 1 ; d
};

struct CliAnsiParser {
  CliAnsiParserState state;
  CliModKey modifiers;  // of the sequence being read
};

// `result` is meaningful only when `is_done`.
struct CliAnsiParserResult {
  bool is_done;
  CliKeyCombo result;
};

CliAnsiParser* cli_ansi_parser_alloc();
void cli_ansi_parser_free(CliAnsiParser* parser);

// The next byte from the terminal.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// No byte for CliAnsiEscapeTimeoutMs: a pending ESC becomes the Esc key; any
// other unfinished sequence is dropped. The parser is back at its start.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);
