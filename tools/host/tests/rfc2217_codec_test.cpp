// The RFC 2217 client's Telnet layer: what it sends, and what it makes of
// what the server sends, whole and split at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vumo_host/rfc2217_codec.h"

namespace vumo_host::rfc2217 {
namespace {

using namespace telnet;

// Builds a byte string from int values, each cast to a single char, so Telnet constants and values
// above 127 such as 0xab become one raw byte each.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Reinterprets the string's bytes in place as the unsigned span the codec takes. The span is valid
// only while `s` lives, so callers pass named strings or temporaries that last to the end of the
// full expression.
std::span<const uint8_t> view(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Only IAC is doubled, while SE and zero pass unchanged. The six input bytes hold three IACs, so
// the output is nine: 1, IAC IAC, 0, IAC IAC, IAC IAC, SE. Empty input gives empty output.
TEST(Rfc2217Encode, DataDoublesIacOnly) {
  EXPECT_EQ(escape_data(view(bytes({1, kIac, 0, kIac, kIac, kSe}))), bytes({1, kIac, kIac, 0, kIac, kIac, kIac, kIac, kSe}));
  EXPECT_EQ(escape_data(view("")), "");
}

// Each control value goes into a COM-PORT subnegotiation as one byte after SET-CONTROL, and this
// pins the RTS on and off constants to 11 and 12.
TEST(Rfc2217Encode, SetControlRts) {
  EXPECT_EQ(set_control(kControlRtsOn), bytes({kIac, kSb, kOptComPort, kSetControl, 11, kIac, kSe}));
  EXPECT_EQ(set_control(kControlRtsOff), bytes({kIac, kSb, kOptComPort, kSetControl, 12, kIac, kSe}));
}

// The value's IAC is doubled inside the subnegotiation while the framing IAC SB and IAC SE stay
// single, so a receiver can tell a value byte of 0xff from the end marker.
TEST(Rfc2217Encode, CommandValueIsEscaped) {
  const std::string value = bytes({0, kIac, 7});
  EXPECT_EQ(com_port_command(kSetBaudrate, view(value)),
            bytes({kIac, kSb, kOptComPort, kSetBaudrate, 0, kIac, kIac, 7, kIac, kSe}));
}

// Escaping covers the command byte too. IAC as the command becomes IAC IAC, the value's IAC
// becomes another pair, then 1 follows. Fed back byte by byte, the parser yields exactly one
// Subnegotiation token, and its body undoes both doublings: option, IAC, IAC, 1.
TEST(Rfc2217Encode, CommandByteIacIsEscapedAndReadsBack) {
  const std::string value = bytes({kIac, 1});
  const std::string encoded = com_port_command(kIac, view(value));
  EXPECT_EQ(encoded, bytes({kIac, kSb, kOptComPort, kIac, kIac, kIac, kIac, 1, kIac, kSe}));
  Parser parser;
  std::vector<Parser::Token> tokens;
  for (char c : encoded) {
    const Parser::Token token = parser.feed(static_cast<uint8_t>(c));
    if (token != Parser::Token::None) tokens.push_back(token);
  }
  ASSERT_EQ(tokens, std::vector<Parser::Token>{Parser::Token::Subnegotiation});
  EXPECT_EQ(parser.subnegotiation(), bytes({kOptComPort, kIac, kIac, 1}));
}

// The option offers and requests come first. Then baud rate as four bytes, data size 8, parity 1,
// stop size 1 and hardware flow control follow in that order, each in its own COM-PORT
// subnegotiation.
TEST(Rfc2217Encode, OpeningAsksOptionsThenSetsThePortUp) {
  // 11250000 = 0x00aba950, network byte order.
  const std::string expected =
      bytes({kIac, kWill, kOptComPort, kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptSga, kIac,
             kDo, kOptSga}) +
      bytes({kIac, kSb, kOptComPort, kSetBaudrate, 0x00, 0xab, 0xa9, 0x50, kIac, kSe}) +
      bytes({kIac, kSb, kOptComPort, kSetDatasize, 8, kIac, kSe}) +
      bytes({kIac, kSb, kOptComPort, kSetParity, 1, kIac, kSe}) +
      bytes({kIac, kSb, kOptComPort, kSetStopsize, 1, kIac, kSe}) +
      bytes({kIac, kSb, kOptComPort, kSetControl, kControlHardwareFlow, kIac, kSe});
  EXPECT_EQ(opening(11250000), expected);
}

// One decoder scenario: the raw input, the data and reply bytes it must produce, the last modem
// state reported, and how many malformed sequences the decoder must have counted.
struct DecodeCase {
  const char* name;
  std::string in;
  std::string data;
  std::string reply;
  int modemstate;  // -1: none
  uint64_t malformed;
};

// Built once on first use and shared by the whole, split and byte-by-byte tests, so every case is
// checked under all three ways of feeding.
const std::vector<DecodeCase>& decode_cases() {
  static const std::vector<DecodeCase> cases = {
      {"plain data", "hello", "hello", "", -1, 0},
      {"doubled IAC is one data byte", bytes({'a', kIac, kIac, 'b'}), bytes({'a', kIac, 'b'}), "", -1, 0},
      {"NOP dropped", bytes({'a', kIac, 241, 'b'}), "ab", "", -1, 0},
      {"CTS on", bytes({kIac, kSb, kOptComPort, 107, 0x11, kIac, kSe}), "", "", 0x11, 0},
      {"CTS off after on, last wins",
       bytes({kIac, kSb, kOptComPort, 107, 0x10, kIac, kSe, kIac, kSb, kOptComPort, 107, 0x01, kIac, kSe}), "", "",
       0x01, 0},
      {"modem state 0xff escaped", bytes({kIac, kSb, kOptComPort, 107, kIac, kIac, kIac, kSe}), "", "", 0xff, 0},
      {"modem state with data around", bytes({'x', kIac, kSb, kOptComPort, 107, 0x10, kIac, kSe, 'y'}), "xy", "",
       0x10, 0},
      {"setting answers ignored", bytes({kIac, kSb, kOptComPort, 101, 0x00, 0xab, 0xa9, 0x50, kIac, kSe}), "", "", -1,
       0},
      {"modem state of wrong length", bytes({kIac, kSb, kOptComPort, 107, 1, 2, kIac, kSe}), "", "", -1, 1},
      {"server's DO COM-PORT already ours", bytes({kIac, kDo, kOptComPort}), "", "", -1, 0},
      {"server's WILL BINARY already asked", bytes({kIac, kWill, kOptBinary}), "", "", -1, 0},
      {"server's WILL COM-PORT gets DO", bytes({kIac, kWill, kOptComPort}), "", bytes({kIac, kDo, kOptComPort}), -1,
       0},
      {"unknown WILL refused", bytes({kIac, kWill, 1}), "", bytes({kIac, kDont, 1}), -1, 0},
      {"unknown DO refused", bytes({kIac, kDo, 24}), "", bytes({kIac, kWont, 24}), -1, 0},
      {"WONT of an option on gets DONT", bytes({kIac, kWont, kOptSga}), "", bytes({kIac, kDont, kOptSga}), -1, 0},
      {"DONT of an option on gets WONT", bytes({kIac, kDont, kOptBinary}), "", bytes({kIac, kWont, kOptBinary}), -1,
       0},
      {"WONT of an option off is quiet", bytes({kIac, kWont, 1}), "", "", -1, 0},
      {"other option's subnegotiation ignored", bytes({kIac, kSb, 24, 1, kIac, kSe, 'z'}), "z", "", -1, 0},
      {"IAC then junk inside a subnegotiation", bytes({kIac, kSb, kOptComPort, 107, kIac, 'q', 'r'}), "r", "", -1, 1},
      {"stray SE", bytes({kIac, kSe, 'k'}), "k", "", -1, 0},
  };
  return cases;
}

// A missing modem state is compared as -1, so one int field covers both outcomes. Malformed is
// read from the decoder itself because it is a running count over every feed, not part of one
// call's result.
void expect_case(const DecodeCase& c, const Decoded& got, const ClientDecoder& decoder, const std::string& how) {
  EXPECT_EQ(got.data, c.data) << c.name << how;
  EXPECT_EQ(got.reply, c.reply) << c.name << how;
  EXPECT_EQ(got.modemstate ? int(*got.modemstate) : -1, c.modemstate) << c.name << how;
  EXPECT_EQ(decoder.malformed(), c.malformed) << c.name << how;
}

// Each case gets a fresh decoder, so malformed counts and agreed options never carry over between
// cases.
TEST(Rfc2217Decode, Whole) {
  for (const auto& c : decode_cases()) {
    ClientDecoder d;
    expect_case(c, d.feed(view(c.in)), d, " (whole)");
  }
}

// Cuts run from 1 to size-1, so neither half is empty and every boundary inside an escape, command
// or subnegotiation is hit; "hello" is tried as h|ello through hell|o.
TEST(Rfc2217Decode, SplitAtEveryByte) {
  for (const auto& c : decode_cases()) {
    for (size_t cut = 1; cut < c.in.size(); cut++) {
      ClientDecoder d;
      Decoded a = d.feed(view(c.in.substr(0, cut)));
      Decoded b = d.feed(view(c.in.substr(cut)));
      // The second half's modem state wins when both halves report one, matching the last-wins
      // rule of the "CTS off after on" case.
      Decoded both{a.data + b.data, a.reply + b.reply, b.modemstate ? b.modemstate : a.modemstate};
      expect_case(c, both, d, " (cut at " + std::to_string(cut) + ")");
    }
  }
}

// The harshest split: the decoder must keep every partial state between one-byte calls. The pieces
// are merged the same way as in the split test.
TEST(Rfc2217Decode, OneByteAtATime) {
  for (const auto& c : decode_cases()) {
    ClientDecoder d;
    Decoded all;
    for (char ch : c.in) {
      Decoded one = d.feed(view(std::string(1, ch)));
      all.data += one.data;
      all.reply += one.reply;
      if (one.modemstate) all.modemstate = one.modemstate;
    }
    expect_case(c, all, d, " (byte by byte)");
  }
}

// A body of twice kMaxSubneg bytes is too long to keep. The decoder must count it once, report no
// modem state, and still pass on the data after IAC SE.
TEST(Rfc2217Decode, OverlongSubnegotiationDroppedAndStreamRecovers) {
  ClientDecoder d;
  std::string in = bytes({kIac, kSb, kOptComPort, 107});
  in += std::string(ClientDecoder::kMaxSubneg * 2, '\x10');
  in += bytes({kIac, kSe, 'o', 'k'});
  Decoded got = d.feed(view(in));
  EXPECT_EQ(got.data, "ok");
  EXPECT_FALSE(got.modemstate.has_value());
  EXPECT_EQ(d.malformed(), 1u);
}

TEST(Rfc2217Decode, AnyInputIsAccepted) {
  // A fixed pseudo-random stream: no crash, and the decoder still reads
  // a well-formed modem state afterwards once the stream is in step.
  ClientDecoder d;
  std::string junk;
  // A linear congruential step that wraps modulo 2^32. Each byte is the top eight bits of the
  // state, and the fixed seed makes the stream the same on every run.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; i++) {
    x = x * 1103515245u + 12345u;
    junk += static_cast<char>(x >> 24);
  }
  d.feed(view(junk));
  d.feed(view(bytes({kIac, kSe, kIac, kSe})));  // leaves any subnegotiation or command
  d.feed(view(bytes({'.'})));
  // Once back in step, a complete modem state notice must be decoded and reported as 0x10.
  Decoded got = d.feed(view(bytes({kIac, kSb, kOptComPort, 107, 0x10, kIac, kSe})));
  ASSERT_TRUE(got.modemstate.has_value());
  EXPECT_EQ(*got.modemstate, 0x10);
}

// Before any input nothing is agreed. DO COM-PORT then marks that option agreed, while the refused
// WILL for option 1 leaves it unagreed.
TEST(Rfc2217Decode, AgreedOptionsAreRemembered) {
  ClientDecoder d;
  EXPECT_FALSE(d.agreed(kOptComPort));
  d.feed(view(bytes({kIac, kDo, kOptComPort, kIac, kWill, 1})));
  EXPECT_TRUE(d.agreed(kOptComPort));
  EXPECT_FALSE(d.agreed(1));
}

}  // namespace
}  // namespace vumo_host::rfc2217
