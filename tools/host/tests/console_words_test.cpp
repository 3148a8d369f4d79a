// The console's `wifi`, `tls` and `ble` command lines: what a person types, the request it
// becomes, and the explanation when it cannot become one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_words.h"

namespace {

using Kind = WifiCommand::Kind;
using vumo_host::WifiSecurityMode;

// Each row is a line as typed after `wifi` and the request it must become. Command words ignore
// case and surrounding spaces. A join with only an SSID is Open, and an SSID with a passphrase
// defaults to WPA2. A third word picks the mode in any case ("WPA3", "mixed"). Double quotes group
// words, and a backslash keeps a quote or a backslash inside them. 32 bytes is the longest SSID
// taken.
TEST(ConsoleWifiWords, LinesThatBecomeRequests) {
  struct Case {
    std::string line;
    Kind kind;
    std::string ssid, passphrase;
    // All four fields are compared for every row, so Scan, Init and Leave must come back with
    // empty strings and the Open mode.
    WifiSecurityMode mode;
  };
  const Case cases[] = {
      {"scan", Kind::Scan, "", "", WifiSecurityMode::Open},
      {"  INIT ", Kind::Init, "", "", WifiSecurityMode::Open},
      {"leave", Kind::Leave, "", "", WifiSecurityMode::Open},
      {"join Cafe", Kind::Join, "Cafe", "", WifiSecurityMode::Open},
      {"join Office hunter22", Kind::Join, "Office", "hunter22", WifiSecurityMode::Wpa2},
      {"join Office hunter22 WPA3", Kind::Join, "Office", "hunter22", WifiSecurityMode::Wpa3},
      {R"(join "My Home" "pass word" mixed)", Kind::Join, "My Home", "pass word", WifiSecurityMode::WpaWpa2Mixed},
      {R"(join "say \"hi\"" "back\\slash")", Kind::Join, "say \"hi\"", "back\\slash", WifiSecurityMode::Wpa2},
      {"join " + std::string(32, 's'), Kind::Join, std::string(32, 's'), "", WifiSecurityMode::Open},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto command = parse_wifi_command(c.line, error);
    // ASSERT ends the test at the first line that fails to parse and shows the parser's
    // explanation, because the checks below would read an empty result.
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(command->kind, c.kind) << c.line;
    EXPECT_EQ(command->ssid, c.ssid) << c.line;
    EXPECT_EQ(command->passphrase, c.passphrase) << c.line;
    EXPECT_EQ(command->mode, c.mode) << c.line;
  }
}

// Each row pairs a refused line with a fragment its explanation must contain, and matching by find
// lets the surrounding wording change. A 33-byte SSID and the empty quoted SSID both miss 1..32,
// and 64 bytes is one over the passphrase's 63. Too few and too many join words give the same
// message.
TEST(ConsoleWifiWords, LinesThatAreExplained) {
  struct Case {
    std::string line;
    std::string says;  // a part of the explanation
  };
  const Case cases[] = {
      {"", "usage: wifi"},
      {"connect Office", "no wifi command 'connect'"},
      {"scan now", "'wifi scan' takes no more words"},
      {"join", "'wifi join' takes"},
      {"join a b wpa2 extra", "'wifi join' takes"},
      {"join Office pw wpa9", "no security mode 'wpa9'"},
      {"join " + std::string(33, 's'), "an SSID has 1 to 32 bytes"},
      {"join \"\"", "an SSID has 1 to 32 bytes"},
      {"join Office " + std::string(64, 'p'), "a passphrase has at most 63 bytes"},
      {"join \"Office", "a quote is not closed"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_wifi_command(c.line, error)) << c.line;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " gave: " << error;
    // Besides the fragment, each refusal must carry the usage text, so a caller can print `error`
    // alone.
    EXPECT_NE(error.find("usage: wifi"), std::string::npos) << c.line << ": every refusal shows the usage";
  }
}

// cert takes an identity in any case and an optional file. sign takes the message as hex, either
// as one run of digits or as separate byte words joined in order. 1600 hex digits make 800 bytes
// of 0xaa, the largest message taken, since 1602 digits are refused as 801.
TEST(ConsoleTlsWords, LinesThatParse) {
  using Kind = TlsCommand::Kind;
  using vumo_host::TlsKeyId;
  struct Case {
    std::string line;
    Kind kind;
    TlsKeyId key;
    std::string file;
    // Cert rows expect an empty message and sign rows an empty file, and the loop checks both on
    // every row.
    std::vector<uint8_t> message;
  };
  const Case cases[] = {
      {"cert device", Kind::Certificate, TlsKeyId::Device, "", {}},
      {"cert Intermediate /tmp/i.der", Kind::Certificate, TlsKeyId::Intermediate, "/tmp/i.der", {}},
      {"sign device 00ff10", Kind::Sign, TlsKeyId::Device, "", {0x00, 0xff, 0x10}},
      {"sign intermediate 00 ff 10", Kind::Sign, TlsKeyId::Intermediate, "", {0x00, 0xff, 0x10}},
      {"sign device " + std::string(1600, 'a'), Kind::Sign, TlsKeyId::Device, "", std::vector<uint8_t>(800, 0xaa)},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto command = parse_tls_command(c.line, error);
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(command->kind, c.kind) << c.line;
    EXPECT_EQ(command->key, c.key) << c.line;
    EXPECT_EQ(command->file, c.file) << c.line;
    EXPECT_EQ(command->message, c.message) << c.line;
  }
}

TEST(ConsoleTlsWords, LinesThatAreExplained) {
  struct Case {
    std::string line;
    std::string says;
  };
  // A bare "cert" gets only the usage. A missing message, an odd count of digits ("abc") and
  // non-hex digits ("zz") all share one explanation. An oversized message names both the limit and
  // the count it got.
  const Case cases[] = {
      {"", "usage: tls"},
      {"cert", "usage: tls"},
      {"verify device", "no tls command 'verify'"},
      {"cert root", "no identity 'root'"},
      {"cert device a b", "'tls cert' takes an identity and a file at most"},
      {"sign device", "needs the message as whole hex bytes"},
      {"sign device abc", "needs the message as whole hex bytes"},
      {"sign device zz", "needs the message as whole hex bytes"},
      {"sign device " + std::string(1602, 'a'), "at most 800 bytes, not 801"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_tls_command(c.line, error)) << c.line;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " gave: " << error;
    EXPECT_NE(error.find("usage: tls"), std::string::npos) << c.line << ": every refusal shows the usage";
  }
}

// set gives the value as the line's own bytes, with quotes allowing spaces, while sethex gives it
// as hex words that may be split. Both become Kind::Set. Service names ignore case ("HM10"), and
// the last row expects the number 3 to select Battery.
TEST(ConsoleBleWords, LinesThatBecomeRequests) {
  using vumo_host::BleService;
  struct Case {
    std::string line;
    BleCommand::Kind kind;
    BleService service;
    uint16_t index;
    std::vector<uint8_t> value;
  };
  const Case cases[] = {
      {"init", BleCommand::Kind::Init, BleService::GenericAccess, 0, {}},
      {" ENABLE", BleCommand::Kind::Enable, BleService::GenericAccess, 0, {}},
      {"forget", BleCommand::Kind::Forget, BleService::GenericAccess, 0, {}},
      {"set nus 1 hi", BleCommand::Kind::Set, BleService::NordicUart, 1, {'h', 'i'}},
      {R"(set HM10 1 "a b")", BleCommand::Kind::Set, BleService::Hm10Uart, 1, {'a', ' ', 'b'}},
      {"sethex battery 0 5a", BleCommand::Kind::Set, BleService::Battery, 0, {0x5a}},
      {"sethex 3 1 01 02 03", BleCommand::Kind::Set, BleService::Battery, 1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto command = parse_ble_command(c.line, error);
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(command->kind, c.kind) << c.line;
    // Only Set requests carry a service, index and value, so other rows skip those checks and
    // their table values are never compared.
    if (c.kind != BleCommand::Kind::Set) continue;
    EXPECT_EQ(command->service, c.service) << c.line;
    EXPECT_EQ(command->index, c.index) << c.line;
    EXPECT_EQ(command->value, c.value) << c.line;
  }
}

TEST(ConsoleBleWords, LinesThatAreExplained) {
  struct Case {
    std::string line;
    std::string says;
  };
  // The index range depends on the service, and the refusal names it (Nordic UART takes 0..2). A
  // non-numeric index is refused too. A 256-byte value is one over the limit, and set with an
  // extra word is refused rather than joined into the value.
  const Case cases[] = {
      {"", "usage: ble"},
      {"start", "no ble command 'start'"},
      {"status now", "'ble status' takes no more words"},
      {"set nus 1", "takes a service, an index and a value"},
      {"set nus 1 a b", "takes a service, an index and a value"},
      {"set uart 1 a", "no BLE service 'uart'"},
      {"set nus 3 a", "no characteristic '3' in Nordic UART (0..2)"},
      {"set nus x a", "no characteristic 'x'"},
      {"sethex nus 0 zz", "not hex bytes"},
      {"set nus 0 " + std::string(256, 'a'), "a value is 1..255 bytes"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_ble_command(c.line, error)) << c.line;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " gave: " << error;
    EXPECT_NE(error.find("usage: ble"), std::string::npos) << c.line << ": every refusal shows the usage";
  }
}

// Command words and the switch argument ignore case ("WINDOW", "OFF"). init takes an optional
// declaration file, which may be quoted, and startup takes a named mode.
TEST(ConsoleMatterWords, LinesThatBecomeRequests) {
  using Kind = MatterCommand::Kind;
  using vumo_host::MatterStartupMode;
  // The default member values let short rows name only the kind. The loop compares every field, so
  // a command that does not set one must leave it empty, false or Off.
  struct Case {
    std::string line;
    Kind kind;
    std::string file = {};
    bool on = false;
    MatterStartupMode mode = MatterStartupMode::Off;
  };
  const Case cases[] = {
      {"init", Kind::Init},
      {R"(init "my cd.der")", Kind::Init, "my cd.der"},
      {"WINDOW", Kind::Window},
      {"switch on", Kind::Switch, {}, true},
      {"switch OFF", Kind::Switch, {}, false},
      {"startup toggle", Kind::Startup, {}, false, MatterStartupMode::Toggle},
      {"startup last", Kind::Startup, {}, false, MatterStartupMode::Last},
      {"reset", Kind::Reset},
      {"status", Kind::Status},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto command = parse_matter_command(c.line, error);
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(command->kind, c.kind) << c.line;
    EXPECT_EQ(command->declaration_file, c.file) << c.line;
    EXPECT_EQ(command->on, c.on) << c.line;
    EXPECT_EQ(command->mode, c.mode) << c.line;
  }
}

TEST(ConsoleMatterWords, LinesThatAreExplained) {
  struct Case {
    std::string line;
    std::string says;
  };
  // Missing and unknown switch arguments share one explanation, and an unknown startup mode gets
  // the list of accepted modes.
  const Case cases[] = {
      {"", "usage: matter"},
      {"open", "no matter command 'open'"},
      {"window now", "'matter window' takes no more words"},
      {"init a b", "'matter init' takes one file at most"},
      {"switch", "'matter switch' takes on or off"},
      {"switch dim", "'matter switch' takes on or off"},
      {"startup restore", "'matter startup' takes off, on, toggle or last"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_matter_command(c.line, error)) << c.line;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " gave: " << error;
    EXPECT_NE(error.find("usage: matter"), std::string::npos) << c.line << ": every refusal shows the usage";
  }
}

}  // namespace
