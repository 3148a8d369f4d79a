// The command line's messages byte by byte, and CliClient over two link
// engines back to back, one standing in for the chip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_link.h"
#include "vumo_host/cli_client.h"
#include "vumo_host/cli_command_output.h"
#include "vumo_host/frame.h"

namespace {

using vumo_host::CliMessage;
using vumo_host::CliMessageType;
using vumo_host::decode_cli_message;
using vumo_host::encode_cli_data;
using Bytes = std::vector<uint8_t>;

// The header byte keeps the type in its top two bits (0 Spawn, 0x40 Disconnect, 0x80 Data) and a
// length in its low six bits. Data is therefore cut into pieces of at most 63 bytes, and empty
// data yields no messages at all.
TEST(CliEncoding, ControlMessagesAndDataCutAt63Bytes) {
  EXPECT_EQ(vumo_host::encode_cli_spawn(), Bytes{0x00});
  EXPECT_EQ(vumo_host::encode_cli_disconnect(), Bytes{0x40});
  EXPECT_TRUE(encode_cli_data({}).empty());
  EXPECT_EQ(encode_cli_data(Bytes{'h', 'i'}), (std::vector<Bytes>{{0x82, 'h', 'i'}}));
  Bytes text(130);
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<uint8_t>(i);
  const auto messages = encode_cli_data(text);
  // 130 bytes become pieces of 63, 63 and 4. The full pieces have header 0x80 | 63 = 0xBF, and the
  // last has 0x84 and carries bytes 126 to 129.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].size(), 64u);
  EXPECT_EQ(messages[0][0], 0xBF);
  EXPECT_EQ(messages[1][0], 0xBF);
  EXPECT_EQ(messages[2], (Bytes{0x84, 126, 127, 128, 129}));
  Bytes joined;
  for (const auto& m : messages) joined.insert(joined.end(), m.begin() + 1, m.end());
  EXPECT_EQ(joined, text) << "the pieces put together are the bytes, in order";
}

struct DecodeCase {
  Bytes message;
  std::optional<CliMessage> expected;
};

TEST(CliDecoding, AcceptsExactlyTheMessageLayout) {
  const Bytes full63(63, 'x');
  Bytes data63{0xBF};
  data63.insert(data63.end(), full63.begin(), full63.end());
  // A Data message may be empty. The length in the header must match the payload exactly. Spawn
  // and Disconnect must have length zero and no payload, and header type 3 (0xC0) is refused.
  const std::vector<DecodeCase> table = {
      {{0x00}, CliMessage{CliMessageType::Spawn, {}}},
      {{0x40}, CliMessage{CliMessageType::Disconnect, {}}},
      {{0x80}, CliMessage{CliMessageType::Data, {}}},
      {{0x83, 'a', 'b', 'c'}, CliMessage{CliMessageType::Data, {'a', 'b', 'c'}}},
      {data63, CliMessage{CliMessageType::Data, full63}},
      {{}, std::nullopt},                       // no header
      {{0xC0}, std::nullopt},                   // type 3
      {{0x83, 'a', 'b'}, std::nullopt},         // claims more than it holds
      {{0x81, 'a', 'b'}, std::nullopt},         // holds more than it claims
      {{0x01, 'x'}, std::nullopt},              // Spawn with a payload
      {{0x41, 'x'}, std::nullopt},              // Disconnect with a payload
  };
  for (const auto& c : table) {
    EXPECT_EQ(decode_cli_message(c.message), c.expected) << "message of " << c.message.size() << " bytes";
  }
}

constexpr uint8_t kCli = static_cast<uint8_t>(vumo_host::Channel::Cli);

// The client is built before the link starts, with handlers that append output, count disconnects
// and count bad messages. chip_got records each CLI message the chip receives.
struct CliClientTest : testing::Test {
  host_test::FakeClock clock;
  host_test::FakeEnd host_end{clock, 10};
  host_test::FakeEnd chip_end{clock, 10};
  std::unique_ptr<vumo_host::IntercomHost> host, chip;
  std::unique_ptr<vumo_host::CliClient> client;
  std::vector<Bytes> chip_got;
  std::string output;
  int disconnects = 0;
  int bad = 0;

  void SetUp() override {
    host_test::FakeEnd::join(host_end, chip_end);
    using vumo_host::HostOptions;
    host = std::make_unique<vumo_host::IntercomHost>(host_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kCli}});
    chip = std::make_unique<vumo_host::IntercomHost>(chip_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kCli}});
    client = std::make_unique<vumo_host::CliClient>(
        *host, [this](std::span<const uint8_t> b) { output.append(b.begin(), b.end()); }, [this] { disconnects++; },
        [this](std::span<const uint8_t>) { bad++; });
    chip->on_receive(kCli, [this](std::span<const uint8_t> m) { chip_got.emplace_back(m.begin(), m.end()); });
    host->start();
    chip->start();
    clock.run_for(1000);
    ASSERT_EQ(host->state(), vumo_host::LinkState::Up) << host->error();
  }
};

TEST_F(CliClientTest, SessionBytesBothWaysAndTheChipsDisconnect) {
  const Bytes keys(70, 'k');
  // Neither data nor close is accepted until open has started a session.
  EXPECT_EQ(client->send(keys).outcome, vumo_host::SendOutcome::Rejected) << "no session yet";
  EXPECT_EQ(client->close().outcome, vumo_host::SendOutcome::Rejected);
  EXPECT_EQ(client->open().outcome, vumo_host::SendOutcome::Sent);
  EXPECT_TRUE(client->session_open());
  const auto sent = client->send(keys);
  EXPECT_EQ(sent.outcome, vumo_host::SendOutcome::Sent);
  // 70 bytes split as 63 + 7, so the second message starts with 0x87.
  EXPECT_EQ(sent.frames, 2u) << "70 bytes: two messages";
  // The chip sends these four messages in order. The 0xC0 message and the Spawn both count as bad,
  // the data reaches the output handler, and the Disconnect closes the session.
  chip->send(kCli, Bytes{0x83, '9', '1', '7'});
  chip->send(kCli, Bytes{0xC0});  // not a message the chip sends
  chip->send(kCli, Bytes{0x00});  // nor is Spawn
  chip->send(kCli, Bytes{0x40});
  clock.run_for(50000);
  // The chip receives the Spawn from open, then the two data messages.
  ASSERT_EQ(chip_got.size(), 3u);
  EXPECT_EQ(chip_got[0], Bytes{0x00});
  EXPECT_EQ(chip_got[1].size(), 64u);
  EXPECT_EQ(chip_got[2], (Bytes{0x87, 'k', 'k', 'k', 'k', 'k', 'k', 'k'}));
  EXPECT_EQ(output, "917");
  EXPECT_EQ(bad, 2);
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(client->session_open()) << "the chip's Disconnect ends the session";
  EXPECT_EQ(client->send(keys).outcome, vumo_host::SendOutcome::Rejected);
}

TEST_F(CliClientTest, CloseSendsDisconnect) {
  client->open();
  EXPECT_EQ(client->close().outcome, vumo_host::SendOutcome::Sent);
  // session_open turns false as soon as close is called, before the Disconnect has reached the
  // chip.
  EXPECT_FALSE(client->session_open());
  clock.run_for(50000);
  ASSERT_EQ(chip_got.size(), 2u);
  EXPECT_EQ(chip_got[1], Bytes{0x40});
}

// A command line run by a program: the output between the echo and the
// next prompt, whatever pieces the chip's bytes come in.
TEST(CliCommandOutput, TakesWhatComesBetweenTheEchoAndThePrompt) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool done;
    std::string output;
  };
  // keys() is the command line with a carriage return appended.
  const std::string line = "crypto protect";
  // The output is the text after the echo's "\r\n" and before the "\r\n" that precedes the prompt
  // "917>: ". It is done only when the prompt ends the bytes received so far, and the output stays
  // empty until then.
  const Case cases[] = {
      {"output in one piece", {"crypto protect\r\nStorage access mode is: read-write\r\nRET: 0\r\n\r\n917>: "}, true,
       "Storage access mode is: read-write\r\nRET: 0\r\n"},
      {"the prompt cut in two", {"crypto protect\r\nRET: 0\r\n\r\n91", "7>: "}, true, "RET: 0\r\n"},
      {"the echo key by key", {"c", "rypto", " protect", "\r\n", "x\r\n917>: "}, true, "x"},
      {"no output", {"crypto protect\r\n\r\n917>: "}, true, ""},
      {"no prompt yet", {"crypto protect\r\nRET: 0\r\n"}, false, ""},
      {"a prompt in the middle is not the end", {"crypto protect\r\n\r\n917>: x"}, false, ""},
      {"only the echo", {"crypto protect"}, false, ""},
  };
  for (const Case& c : cases) {
    vumo_host::CliCommandOutput run(line);
    EXPECT_EQ(run.keys(), "crypto protect\r");
    bool done = false;
    for (const std::string& piece : c.pieces) {
      // Each feed reports whether the run is finished, so done reflects the last piece fed.
      done = run.feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    }
    EXPECT_EQ(done, c.done) << c.what;
    EXPECT_EQ(run.output(), c.output) << c.what;
  }
}

}  // namespace
