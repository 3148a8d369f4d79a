// The Telnet/RFC 2217 codec: negotiation replies, IAC escaping both ways,
// COM-PORT-OPTION answers, and streams split at every byte boundary.
#include "rfc2217/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "telnet_bytes.h"

namespace rfc2217 {
namespace {

using namespace rfc2217_test;

// Gives the result of one feed call on a fresh FeedResult; the split-stream test below instead
// passes one FeedResult to several calls and expects the outputs of both parts together, so feed
// adds to the result it is given.
FeedResult feed(TelnetCodec& codec, const Bytes& in) {
  FeedResult r;
  codec.feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), r);
  return r;
}

// A codec after the greeting, as the server starts every connection.
TelnetCodec greeted() {
  // The greeting bytes are dropped; the call matters because the codec records that it offered and
  // asked for options 0 and 3, which is why the client's answers to them get no reply in the cases
  // below.
  TelnetCodec codec;
  codec.greeting();
  return codec;
}

TEST(Codec, GreetingOffersAndAsksBinaryAndSuppressGoAhead) {
  TelnetCodec codec;
  // Telnet IAC WILL and IAC DO for option 0 (binary) and option 3 (suppress go-ahead).
  EXPECT_EQ(hex(codec.greeting()), hex(b({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3})));
}

struct NegotiationCase {
  const char* what;
  Bytes in;
  Bytes reply;
};

// Traced through pyserial's opening: DO 1 gets WONT 1, WILL 3 and DO 3 only answer the greeting
// and get nothing, then DO 44 gets WILL 44 and WILL 44 gets DO 44.
TEST(Codec, NegotiationRepliesOnlyToChangesAndRefusesWhatItLacks) {
  const NegotiationCase cases[] = {
      {"client will do COM-PORT: we agree", b({255, 251, 44}), b({255, 253, 44})},
      {"client asks us for COM-PORT: we will", b({255, 253, 44}), b({255, 251, 44})},
      {"asked twice: the second is not answered", b({255, 251, 44, 255, 251, 44}), b({255, 253, 44})},
      {"answers to our own requests are not answered", b({255, 253, 0, 255, 251, 0, 255, 251, 3, 255, 253, 3}), b({})},
      {"we do not echo", b({255, 253, 1}), b({255, 252, 1})},
      {"the client may not echo either", b({255, 251, 1}), b({255, 254, 1})},
      {"an unknown option is refused", b({255, 253, 200}), b({255, 252, 200})},
      {"DONT of an enabled option is confirmed once", b({255, 253, 0, 255, 254, 0, 255, 254, 0}), b({255, 252, 0})},
      {"WONT of an option never on is not answered", b({255, 252, 44}), b({})},
      {"pyserial's opening",
       b({255, 253, 1, 255, 251, 3, 255, 253, 3, 255, 253, 44, 255, 251, 44}),
       b({255, 252, 1, 255, 251, 44, 255, 253, 44})},
  };
  // Each case starts from its own greeted codec so no negotiation state carries over; negotiation
  // never yields port data.
  for (const auto& c : cases) {
    TelnetCodec codec = greeted();
    FeedResult r = feed(codec, c.in);
    EXPECT_EQ(hex(r.to_client), hex(c.reply)) << c.what;
    EXPECT_TRUE(r.to_port.empty()) << c.what;
  }
}

TEST(Codec, DataIacIsDoubledOnTheWayOutAndUndoubledOnTheWayIn) {
  TelnetCodec codec = greeted();
  // Each IAC IAC pair becomes one 255, and the 0 after the last pair is plain data: nine bytes in,
  // six out.
  FeedResult r = feed(codec, b({'a', 255, 255, 'b', 255, 255, 255, 255, 0}));
  EXPECT_EQ(hex(r.to_port), hex(b({'a', 255, 'b', 255, 255, 0})));
  EXPECT_TRUE(r.to_client.empty());

  const uint8_t out[] = {255, 1, 255, 255};
  Bytes escaped;
  // Each 255 is doubled, so four bytes become seven.
  telnet::escape(out, escaped);
  EXPECT_EQ(hex(escaped), hex(b({255, 255, 1, 255, 255, 255, 255})));
}

TEST(Codec, OtherTelnetCommandsCarryNoData) {
  TelnetCodec codec = greeted();
  // NOP, GA, BRK, a stray SE between data bytes.
  FeedResult r = feed(codec, b({'x', 255, 241, 255, 249, 255, 243, 255, 240, 'y'}));
  // Every IAC command other than a doubled IAC is dropped from the data, including an SE with no
  // subnegotiation open.
  EXPECT_EQ(r.to_port, "xy");
  EXPECT_TRUE(r.to_client.empty());
}

struct ComPortCase {
  const char* what;
  Bytes in;
  Bytes reply;
};

// Replies use the request code plus 100. When a value is refused or only asked for (zero), the
// reply carries the setting in force: the codec's defaults are 11250000 baud (0x00ABA950), 8 data
// bits, parity 1, RTS off, no flow control, break off, DTR on. The baud value 0, 1, 255, 255 is
// sent escaped and sets 0x0001FFFF, and the reply escapes it again. A SET-CONTROL or PURGE value
// it does not know and a baud of fewer than four bytes get no reply at all.
TEST(Codec, ComPortRequestsAreAnsweredWithTheValueInForce) {
  const ComPortCase cases[] = {
      {"baud set", sb(1, b({0, 0x1c, 0x20, 0})), sb(101, b({0, 0x1c, 0x20, 0}))},
      {"baud asked: the link's rate", sb(1, b({0, 0, 0, 0})), sb(101, b({0x00, 0xab, 0xa9, 0x50}))},
      {"baud with IAC bytes, escaped both ways", sb(1, b({0, 1, 255, 255, 255, 255})), sb(101, b({0, 1, 255, 255, 255, 255}))},
      {"data size set", sb(2, b({7})), sb(102, b({7}))},
      {"data size asked", sb(2, b({0})), sb(102, b({8}))},
      {"data size 9 refused", sb(2, b({9})), sb(102, b({8}))},
      {"parity even", sb(3, b({3})), sb(103, b({3}))},
      {"parity 6 refused", sb(3, b({6})), sb(103, b({1}))},
      {"two stop bits", sb(4, b({2})), sb(104, b({2}))},
      {"RTS on", sb(5, b({11})), sb(105, b({11}))},
      {"RTS off", sb(5, b({12})), sb(105, b({12}))},
      {"RTS asked: off until the client turns it on", sb(5, b({10})), sb(105, b({12}))},
      {"hardware flow control", sb(5, b({3})), sb(105, b({3}))},
      {"flow control asked", sb(5, b({0})), sb(105, b({1}))},
      {"inbound flow control asked", sb(5, b({13})), sb(105, b({14}))},
      {"DSR flow control refused", sb(5, b({19})), sb(105, b({1}))},
      {"break on", sb(5, b({5})), sb(105, b({5}))},
      {"break asked", sb(5, b({4})), sb(105, b({6}))},
      {"DTR off", sb(5, b({9})), sb(105, b({9}))},
      {"DTR asked", sb(5, b({7})), sb(105, b({8}))},
      {"line-state mask", sb(10, b({0})), sb(110, b({0}))},
      {"modem-state mask", sb(11, b({0x10})), sb(111, b({0x10}))},
      {"purge both", sb(12, b({3})), sb(112, b({3}))},
      {"line state asked: no errors", sb(6, b({})), sb(106, b({0}))},
      {"modem state asked: the server answers it", sb(7, b({})), b({})},
      {"suspend: no answer", sb(8, b({})), b({})},
      {"unknown command: no answer", sb(99, b({1})), b({})},
      {"unknown SET-CONTROL value: no answer", sb(5, b({77})), b({})},
      {"truncated baud: no answer", sb(1, b({0, 1})), b({})},
      {"purge 4 is not a purge", sb(12, b({4})), b({})},
      {"other option's subnegotiation ignored", b({255, 250, 24, 1, 255, 240}), b({})},
  };
  // Fresh greeted codec per case, as above; subnegotiations never yield port data.
  for (const auto& c : cases) {
    TelnetCodec codec = greeted();
    FeedResult r = feed(codec, c.in);
    EXPECT_EQ(hex(r.to_client), hex(c.reply)) << c.what;
    EXPECT_TRUE(r.to_port.empty()) << c.what;
  }
}

TEST(Codec, ControlRequestsReportWhatTheServerMustDo) {
  TelnetCodec codec = greeted();
  // One stream: RTS on, hardware flow control, break on, purge of the receive side only (1), a
  // modem-state poll and a suspend (8).
  FeedResult r = feed(codec, sb(5, b({11})) + sb(5, b({3})) + sb(5, b({5})) + sb(12, b({1})) + sb(7, b({})) +
                                 sb(8, b({})));
  EXPECT_TRUE(r.rts_changed);
  EXPECT_TRUE(r.flow_changed);
  EXPECT_TRUE(r.break_changed);
  EXPECT_TRUE(r.purge_receive);
  EXPECT_FALSE(r.purge_transmit);
  EXPECT_TRUE(r.modemstate_polled);
  EXPECT_TRUE(r.suspend_changed);
  EXPECT_TRUE(codec.settings().rts);
  EXPECT_EQ(codec.settings().flow, FlowControl::Hardware);
  EXPECT_TRUE(codec.settings().break_on);
  EXPECT_TRUE(codec.settings().output_suspended);

  // Setting what is already in force changes nothing to act on.
  FeedResult again = feed(codec, sb(5, b({11})) + sb(5, b({3})) + sb(5, b({5})) + sb(8, b({})));
  // Requests that repeat the settings in force set no change flags, so the server has nothing to
  // do for them.
  EXPECT_FALSE(again.rts_changed || again.flow_changed || again.break_changed || again.suspend_changed);
  // Resume (9) clears the suspension and produces no reply bytes.
  EXPECT_FALSE(feed(codec, sb(9, b({}))).to_client.size());
  EXPECT_FALSE(codec.settings().output_suspended);
}

TEST(Codec, ModemStateNotificationFollowsTheClientsMask) {
  TelnetCodec codec = greeted();
  // With the greeted codec's mask both bits pass: 0x11 goes out unchanged.
  EXPECT_EQ(hex(codec.notify_modemstate(kModemCts | kModemCtsDelta)), hex(sb(107, b({0x11}))));
  feed(codec, sb(11, b({kModemCtsDelta})));
  // After the client's mask of only the CTS delta, 0x11 masked to it gives 0x01.
  EXPECT_EQ(hex(codec.notify_modemstate(kModemCts | kModemCtsDelta)), hex(sb(107, b({0x01}))));
}

// A session as pyserial opens it, with data and escaped values mixed in.
Bytes session() {
  // Ends with RTS on then off, baud 0x0001FFFF from escaped bytes, purges 1 and 2, and data 'h'
  // 'i' IAC IAC 0 IAC NOP 'x' 'z', which reaches the port as h, i, 255, 0, x, z.
  return b({255, 253, 1, 255, 251, 3, 255, 253, 3, 255, 253, 44, 255, 251, 44, 255, 251, 0}) +
         sb(1, b({0, 1, 255, 255, 255, 255})) + sb(2, b({8})) + sb(3, b({1})) + sb(4, b({1})) + sb(5, b({1})) +
         sb(5, b({11})) + sb(12, b({1})) + sb(12, b({2})) + b({'h', 'i', 255, 255, 0, 255, 241, 'x'}) +
         sb(5, b({12})) + b({'z'});
}

// Compares the outputs, the RTS and purge flags and the final baud and RTS of two runs; other
// flags and settings are not checked here.
void expect_same(const FeedResult& whole, const TelnetCodec& whole_codec, const FeedResult& parts,
                 const TelnetCodec& parts_codec, const std::string& how) {
  EXPECT_EQ(hex(parts.to_client), hex(whole.to_client)) << how;
  EXPECT_EQ(hex(parts.to_port), hex(whole.to_port)) << how;
  EXPECT_EQ(parts.rts_changed, whole.rts_changed) << how;
  EXPECT_EQ(parts.purge_receive, whole.purge_receive) << how;
  EXPECT_EQ(parts.purge_transmit, whole.purge_transmit) << how;
  EXPECT_EQ(parts_codec.settings().baudrate, whole_codec.settings().baudrate) << how;
  EXPECT_EQ(parts_codec.settings().rts, whole_codec.settings().rts) << how;
}

TEST(Codec, AStreamSplitAtAnyByteGivesTheSameResult) {
  const Bytes in = session();
  TelnetCodec whole_codec = greeted();
  FeedResult whole = feed(whole_codec, in);
  // The reference itself is what the session asks for.
  EXPECT_EQ(whole.to_port, b({'h', 'i', 255, 0, 'x', 'z'}));
  EXPECT_EQ(whole_codec.settings().baudrate, 0x0001ffffu);
  EXPECT_FALSE(whole_codec.settings().rts);

  // Cuts run from 0 through the full length, so an empty first part and an empty last part are
  // both covered.
  for (size_t cut = 0; cut <= in.size(); cut++) {
    TelnetCodec codec = greeted();
    FeedResult r;
    codec.feed(reinterpret_cast<const uint8_t*>(in.data()), cut, r);
    codec.feed(reinterpret_cast<const uint8_t*>(in.data()) + cut, in.size() - cut, r);
    expect_same(whole, whole_codec, r, codec, "cut at " + std::to_string(cut));
  }
  TelnetCodec codec = greeted();
  FeedResult r;
  // Every byte arrives alone, so each parser state must survive a call boundary; one FeedResult
  // gathers all output.
  for (char c : in) codec.feed(reinterpret_cast<const uint8_t*>(&c), 1, r);
  expect_same(whole, whole_codec, r, codec, "byte by byte");
}

TEST(Codec, MalformedSubnegotiationsAreDroppedAndTheStreamGoesOn) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes reply;
    Bytes data;
  };
  // The oversized body is dropped while the 'd' after its SE still reaches the port; an IAC WILL
  // 44 inside a subnegotiation ends it, is still answered with DO 44, and lets 'd' through; an SB
  // closed at once, with no option byte, is skipped.
  const Case cases[] = {
      {"longer than any COM-PORT request", sb(1, Bytes(200, 'x')) + b({'d'}), b({}), b({'d'})},
      {"cut short by a negotiation", b({255, 250, 44, 1, 0, 255, 251, 44, 'd'}), b({255, 253, 44}), b({'d'})},
      {"empty", b({255, 250, 255, 240, 'd'}), b({}), b({'d'})},
  };
  for (const auto& c : cases) {
    TelnetCodec codec = greeted();
    FeedResult r = feed(codec, c.in);
    EXPECT_EQ(hex(r.to_client), hex(c.reply)) << c.what;
    EXPECT_EQ(hex(r.to_port), hex(c.data)) << c.what;
  }
}

TEST(Codec, RandomInputKeepsEverySettingInRange) {
  // A fixed seed keeps every run's input the same, so a failure repeats.
  std::mt19937 rng(2217);
  for (int round = 0; round < 200; round++) {
    TelnetCodec codec = greeted();
    Bytes in;
    // IAC, SB, SE and COM-PORT often, so the parser's states are all visited.
    const int common[] = {255, 250, 240, 44, 5, 1, 2, 3, 4, 12, 251, 253};
    for (int i = 0; i < 400; i++) {
      // Half the bytes come from the common list, half are any byte value.
      in.push_back(static_cast<char>(rng() % 2 ? common[rng() % 12] : rng() % 256));
    }
    FeedResult r = feed(codec, in);
    const PortSettings& s = codec.settings();
    // Unescaping and dropping commands can only shrink the data, never add to it.
    EXPECT_LE(r.to_port.size(), in.size());
    // Whatever the stream asks for, every setting stays in range: data size 5..8, parity 1..5,
    // stop size 1..3, a non-zero baud rate.
    EXPECT_GE(s.datasize, 5);
    EXPECT_LE(s.datasize, 8);
    EXPECT_GE(s.parity, 1);
    EXPECT_LE(s.parity, 5);
    EXPECT_GE(s.stopsize, 1);
    EXPECT_LE(s.stopsize, 3);
    EXPECT_NE(s.baudrate, 0u);
  }
}

}  // namespace
}  // namespace rfc2217
