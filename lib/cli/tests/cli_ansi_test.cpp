// The terminal key decoder: byte strings as terminals send them, and the
// keys they must give.
#include "cli/cli_ansi.h"

#include <string>
#include <vector>

#include "runtime_fixture.h"

// Found by argument lookup: beside the type, in the global namespace.
inline bool operator==(CliKeyCombo a, CliKeyCombo b) { return a.modifiers == b.modifiers && a.key == b.key; }
// Prints a combo as its two numbers, so a failed EXPECT_EQ on key vectors shows which modifier or
// key code differs.
inline std::ostream& operator<<(std::ostream& os, CliKeyCombo c) {
  return os << "{mod " << int(c.modifiers) << ", key " << int(c.key) << "}";
}

namespace runtime_test {
namespace {

// One scenario: `bytes` are fed one at a time in order, and `keys` lists every completed key
// expected, in order; an empty list means nothing may come out.
struct KeyCase {
  const char* name;
  std::string bytes;
  bool then_timeout;  // no byte follows for the escape time-out
  std::vector<CliKeyCombo> keys;
};

// Lets failure output show the case's name instead of a dump of its bytes and keys.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }


// The int parameter lets both CliKey enumerators and character literals such as 'x' be used as the
// key.
CliKeyCombo plain(int key) { return CliKeyCombo{CliModKeyNo, static_cast<CliKey>(key)}; }
CliKeyCombo with(CliModKey modifiers, int key) { return CliKeyCombo{modifiers, static_cast<CliKey>(key)}; }

class CliAnsi : public RuntimeTest, public ::testing::WithParamInterface<KeyCase> {};

// Collects only results whose is_done is set, so bytes that leave a sequence pending add nothing
// to `keys`.
TEST_P(CliAnsi, DecodesTheKeys) {
  std::vector<CliKeyCombo> keys;
  run_in_thread([&] {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    for (char c : GetParam().bytes) {
      CliAnsiParserResult r = cli_ansi_parser_feed(parser, c);
      if (r.is_done) keys.push_back(r.result);
    }
    // Only cases that end on a pending escape ask for this; for "\x1b" the Esc key appears only
    // here, not after the byte itself.
    if (GetParam().then_timeout) {
      CliAnsiParserResult r = cli_ansi_parser_feed_timeout(parser);
      if (r.is_done) keys.push_back(r.result);
    }
    // Whatever came before, the parser is back at its start: a plain byte is itself.
    CliAnsiParserResult next = cli_ansi_parser_feed(parser, 'q');
    EXPECT_TRUE(next.is_done);
    EXPECT_EQ(next.result, plain('q'));
    cli_ansi_parser_free(parser);
  });
  // Comparing whole vectors checks the count and the order as well; "Arrows" must give exactly
  // four keys, Up first.
  EXPECT_EQ(keys, GetParam().keys);
}

// The cases show the modifier number after ';' mapping 5 to Ctrl, 3 to Alt, 9 to Meta and 7 to
// Ctrl and Alt together; two Escs in a row give a single Esc with nothing left pending, since the
// trailing 'q' must come out plain; an unfinished "\x1b[1;" gives no key at the time-out.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliAnsi,
    ::testing::Values(
        KeyCase{"PlainBytes", "a\r\x7f\x03", false, {plain('a'), plain(CliKeyCR), plain(CliKeyDEL), plain(CliKeyETX)}},
        KeyCase{"Arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", false,
                {plain(CliKeyUp), plain(CliKeyDown), plain(CliKeyRight), plain(CliKeyLeft)}},
        KeyCase{"HomeEnd", "\x1b[H\x1b[F", false, {plain(CliKeyHome), plain(CliKeyEnd)}},
        KeyCase{"CtrlLeft", "\x1b[1;5D", false, {with(CliModKeyCtrl, CliKeyLeft)}},
        KeyCase{"AltRight", "\x1b[1;3C", false, {with(CliModKeyAlt, CliKeyRight)}},
        KeyCase{"MetaUp", "\x1b[1;9A", false, {with(CliModKeyMeta, CliKeyUp)}},
        KeyCase{"CtrlAltHome", "\x1b[1;7H", false, {with(static_cast<CliModKey>(CliModKeyCtrl | CliModKeyAlt), CliKeyHome)}},
        KeyCase{"AltLetter", "\x1bx", false, {with(CliModKeyAlt, 'x')}},
        KeyCase{"LoneEscAfterTheTimeout", "\x1b", true, {plain(CliKeyEsc)}},
        KeyCase{"EscEscAtOnce", "\x1b\x1b", false, {plain(CliKeyEsc)}},
        KeyCase{"UnknownFinalByte", "\x1b[Z", false, {plain(CliKeyUnrecognized)}},
        KeyCase{"UnknownAfterOne", "\x1b[1x", false, {plain(CliKeyUnrecognized)}},
        KeyCase{"UnfinishedSequenceDroppedAtTheTimeout", "\x1b[1;", true, {}},
        KeyCase{"TimeoutWithNothingPending", "a", true, {plain('a')}}));

}  // namespace
}  // namespace runtime_test
