// The status-light and input clients: their records byte by byte, and the
// clients over two link engines back to back, one of them standing in for
// the chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_link.h"
#include "vumo_host/frame.h"
#include "vumo_host/input_client.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/sl_info_client.h"
#include "vumo_host/status_lights_client.h"

namespace {

using host_test::FakeClock;
using host_test::FakeEnd;
using vumo_host::Button;
using vumo_host::ButtonAction;
using vumo_host::InputDevice;
using vumo_host::InputEvent;
using vumo_host::LightColor;
using vumo_host::LightCommandBytes;
using vumo_host::LightPreset;
using vumo_host::SwitchPosition;
using Bytes = std::vector<uint8_t>;

// Byte numbers of the three channels these tests send on and announce.
constexpr uint8_t kInput = static_cast<uint8_t>(vumo_host::Channel::Input);
constexpr uint8_t kLights = static_cast<uint8_t>(vumo_host::Channel::StatusLights);
constexpr uint8_t kSlInfo = static_cast<uint8_t>(vumo_host::Channel::SlInfo);

// Formats each byte as two lowercase hex digits followed by a space, so {0x0a, 0xff} becomes "0a
// ff ". Each snprintf needs four bytes: two digits, a space and the NUL.
std::string hex(std::span<const uint8_t> bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x ", v);
    s += b;
  }
  return s;
}

TEST(StatusLightsEncoding, CommandsByteExact) {
  struct Case {
    const char* name;
    std::optional<LightCommandBytes> got;
    Bytes expected;  // empty: refused
  };
  // A preset command is byte 0 = 0 and byte 1 = preset number, followed by the colour as blue,
  // green, red, alpha. A colour given without alpha gets 255, as the orange fade shows. A
  // brightness command is byte 0 = 1 and byte 1 = 0 to 100, followed by four zero bytes.
  const std::vector<Case> cases = {
      {"off", encode_run_preset(LightPreset::Off, {}), {0, 0, 0, 0, 0, 255}},
      {"static, colour as b g r a", encode_run_preset(LightPreset::StaticColor, {0x11, 0x22, 0x33, 0x44}),
       {0, 1, 0x33, 0x22, 0x11, 0x44}},
      {"fade orange", encode_run_preset(LightPreset::Fade, {255, 165, 0}), {0, 2, 0, 165, 255, 255}},
      {"rainbow", encode_run_preset(LightPreset::RainbowGradient, {1, 2, 3, 0}), {0, 3, 3, 2, 1, 0}},
      {"blink", encode_run_preset(LightPreset::Blink, {0, 0, 255}), {0, 4, 255, 0, 0, 255}},
      {"preset past Blink", encode_run_preset(static_cast<LightPreset>(5), {}), {}},
      {"brightness 0", vumo_host::encode_set_brightness(0), {1, 0, 0, 0, 0, 0}},
      {"brightness 37", vumo_host::encode_set_brightness(37), {1, 37, 0, 0, 0, 0}},
      {"brightness 100", vumo_host::encode_set_brightness(100), {1, 100, 0, 0, 0, 0}},
      {"brightness 101", vumo_host::encode_set_brightness(101), {}},
      {"brightness 255", vumo_host::encode_set_brightness(255), {}},
  };
  for (const auto& c : cases) {
    if (c.expected.empty()) {
      // gtest evaluates the streamed message only when the check fails, which means got holds
      // bytes, so the dereference inside hex is reached only then.
      EXPECT_FALSE(c.got.has_value()) << c.name << ": must be refused, got " << hex(*c.got);
      continue;
    }
    ASSERT_TRUE(c.got.has_value()) << c.name << ": refused";
    EXPECT_EQ(Bytes(c.got->begin(), c.got->end()), c.expected) << c.name << ": got " << hex(*c.got);
  }
}

TEST(StatusLightsWords, PresetsAndColours) {
  // Preset words are matched regardless of case, and "static" and "rainbow" are the words for
  // StaticColor and RainbowGradient.
  EXPECT_EQ(vumo_host::parse_light_preset("off"), LightPreset::Off);
  EXPECT_EQ(vumo_host::parse_light_preset("STATIC"), LightPreset::StaticColor);
  EXPECT_EQ(vumo_host::parse_light_preset("Fade"), LightPreset::Fade);
  EXPECT_EQ(vumo_host::parse_light_preset("rainbow"), LightPreset::RainbowGradient);
  EXPECT_EQ(vumo_host::parse_light_preset("blink"), LightPreset::Blink);
  // Prefixes, longer words, the empty string and preset numbers are all refused.
  for (const char* bad : {"", "blinky", "stati", "1"}) {
    EXPECT_FALSE(vumo_host::parse_light_preset(bad).has_value()) << "'" << bad << "' is no preset";
  }
  // Every preset from 0 to kLastLightPreset must round-trip through its word.
  for (uint8_t p = 0; p <= vumo_host::kLastLightPreset; p++) {
    const auto preset = static_cast<LightPreset>(p);
    EXPECT_EQ(vumo_host::parse_light_preset(vumo_host::light_preset_word(preset)), preset)
        << "the word of preset " << int(p) << " does not parse back";
  }

  struct ColorCase {
    const char* text;
    std::optional<LightColor> expected;
  };
  // Hex colours need exactly six digits, in either case, with an optional '#'. Names match
  // regardless of case, and unknown names are refused.
  const std::vector<ColorCase> colours = {
      {"ff0000", LightColor{255, 0, 0}},  {"00FF80", LightColor{0, 255, 128}}, {"#0a0B0c", LightColor{10, 11, 12}},
      {"orange", LightColor{255, 165, 0}}, {"Red", LightColor{255, 0, 0}},      {"black", LightColor{0, 0, 0}},
      {"white", LightColor{255, 255, 255}}, {"ff00", std::nullopt},            {"ff00000", std::nullopt},
      {"gg0000", std::nullopt},            {"purple", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& c : colours) {
    EXPECT_EQ(vumo_host::parse_light_color(c.text), c.expected) << "colour '" << c.text << "'";
  }
  // The fourth component, alpha 7, is left out of the hex text, and the digits are lowercase.
  EXPECT_EQ(vumo_host::light_color_hex({255, 165, 0, 7}), "ffa500");
}

TEST(InputDecoding, Records) {
  auto button = [](Button b, ButtonAction a) {
    return InputEvent{.device = InputDevice::Button, .button = b, .action = a};
  };
  auto position = [](SwitchPosition p) { return InputEvent{.device = InputDevice::Switch, .position = p}; };
  auto encoder = [](int16_t d) { return InputEvent{.device = InputDevice::Encoder, .delta = d}; };
  struct Case {
    Bytes record;
    std::optional<InputEvent> expected;
    const char* text;  // describe(), when it decodes
  };
  // A record is four bytes: device, an ignored byte, then two device-specific bytes. Buttons use
  // byte 2 for the button (0 to 2) and byte 3 for the action (0 press, 1 release). Switches use
  // byte 2 for the position and ignore byte 3. The encoder reads bytes 2-3 as a little-endian
  // signed delta, so 0xfd 0xff is 0xfffd, which is -3.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, button(Button::Ok, ButtonAction::Press), "button Ok press"},
      {{0, 0xaa, 1, 1}, button(Button::Back, ButtonAction::Release), "button Back release"},
      {{0, 0, 2, 0}, button(Button::Start, ButtonAction::Press), "button Start press"},
      {{1, 0, 0, 0}, position(SwitchPosition::Vumo), "switch Vumo"},
      {{1, 0, 3, 0x5a}, position(SwitchPosition::Apps), "switch Apps"},
      {{1, 0xff, 4, 0}, position(SwitchPosition::Settings), "switch Settings"},
      {{2, 0, 0xfd, 0xff}, encoder(-3), "encoder -3"},
      {{2, 0, 0x02, 0x00}, encoder(2), "encoder 2"},
      {{2, 0, 0x00, 0x80}, encoder(-32768), "encoder -32768"},
      {{2, 0, 0xff, 0x7f}, encoder(32767), "encoder 32767"},
      {{0, 0, 3, 0}, std::nullopt, nullptr},     // no such button
      {{0, 0, 0, 2}, std::nullopt, nullptr},     // no such action
      {{1, 0, 5, 0}, std::nullopt, nullptr},     // no such position
      {{3, 0, 0, 0}, std::nullopt, nullptr},     // no such device
      {{}, std::nullopt, nullptr},               // sizes other than 4
      {{2, 0, 1}, std::nullopt, nullptr},
      {{2, 0, 1, 0, 0}, std::nullopt, nullptr},
      {{0, 0, 0, 0, 1, 0, 0, 0}, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = vumo_host::decode_input_event(c.record);
    EXPECT_EQ(got, c.expected) << "record " << hex(c.record);
    // Only cases that decode and carry a text check describe().
    if (got && c.text) {
      EXPECT_EQ(vumo_host::describe(*got), c.text) << "record " << hex(c.record);
    }
  }
}

// `host` is the client side; `chip` is another engine playing the chip.
struct ClientsOverLink : testing::Test {
  FakeClock clock;
  FakeEnd host_end{clock, 10};
  FakeEnd chip_end{clock, 10};
  std::unique_ptr<vumo_host::IntercomHost> host, chip;

  // SetUp joins the ends and builds the engines but does not start them, so a test can act before
  // the link is up. The host announces three channels and the chip announces only StatusLights.
  void SetUp() override {
    FakeEnd::join(host_end, chip_end);
    using vumo_host::HostOptions;
    host = std::make_unique<vumo_host::IntercomHost>(host_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kInput, kLights, kSlInfo}});
    chip = std::make_unique<vumo_host::IntercomHost>(chip_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kLights}});
  }
  void bring_up() {
    host->start();
    chip->start();
    clock.run_for(1000);
    ASSERT_EQ(host->state(), vumo_host::LinkState::Up) << host->error();
  }
  // Sends one record from the chip, on Input unless another channel is given, then lets the host
  // handle it.
  void chip_sends(Bytes record, uint8_t channel = kInput) {
    ASSERT_EQ(chip->send(channel, record).outcome, vumo_host::SendOutcome::Sent);
    clock.run_for(100);
  }
};

TEST_F(ClientsOverLink, LightCommandsArriveOneFrameEach) {
  std::vector<Bytes> got;
  chip->on_receive(kLights, [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
  vumo_host::StatusLightsClient lights(*host);
  using vumo_host::SendOutcome;
  using vumo_host::SendResult;
  // Before bring_up the command is refused as LinkDown rather than queued, which is why only two
  // frames arrive below.
  EXPECT_EQ(lights.run_preset(LightPreset::Blink, {255, 165, 0}).outcome, SendOutcome::LinkDown)
      << "sent before the link is up";

  bring_up();
  // Each accepted command is sent as exactly one frame.
  EXPECT_EQ(lights.run_preset(LightPreset::Blink, {255, 165, 0}), (SendResult{SendOutcome::Sent, 1}));
  EXPECT_EQ(lights.set_brightness(40), (SendResult{SendOutcome::Sent, 1}));
  EXPECT_EQ(lights.set_brightness(101).outcome, SendOutcome::Rejected) << "a brightness above 100 must not be sent";
  EXPECT_EQ(lights.run_preset(static_cast<LightPreset>(9)).outcome, SendOutcome::Rejected)
      << "an unknown preset must not be sent";
  clock.run_for(100);
  ASSERT_EQ(got.size(), 2u) << "one frame per accepted command, none for refused ones";
  // The orange blink is encoded as preset 4 with blue 0, green 165, red 255 and alpha defaulted to
  // 255.
  EXPECT_EQ(got[0], (Bytes{0, 4, 0, 165, 255, 255}));
  EXPECT_EQ(got[1], (Bytes{1, 40, 0, 0, 0, 0}));
}

TEST_F(ClientsOverLink, InputEventsAndBadRecords) {
  std::vector<std::string> events;
  std::vector<Bytes> bad;
  vumo_host::InputClient input(
      *host, [&](const InputEvent& e) { events.push_back(describe(e)); },
      [&](std::span<const uint8_t> r) { bad.emplace_back(r.begin(), r.end()); });
  bring_up();
  // The chip only knows the host's channels once the host has announced them.
  EXPECT_TRUE(chip->chip_channel_ready(kInput)) << "the host must announce Input";
  EXPECT_TRUE(chip->chip_channel_ready(kLights)) << "the host must announce StatusLights";

  // In order: a good switch record, unknown device 7, a good button, a 2-byte record and a good
  // encoder record. The two bad ones go to the second handler exactly as received.
  chip_sends({1, 0, 3, 0});
  chip_sends({7, 0, 0, 0});
  chip_sends({0, 0, 0, 0});
  chip_sends({2, 0});
  chip_sends({2, 0, 0xfd, 0xff});
  EXPECT_EQ(events, (std::vector<std::string>{"switch Apps", "button Ok press", "encoder -3"}));
  EXPECT_EQ(bad, (std::vector<Bytes>{{7, 0, 0, 0}, {2, 0}}));
  EXPECT_EQ(input.events(), 3u);
  EXPECT_EQ(input.bad_records(), 2u);
  EXPECT_EQ(host->state(), vumo_host::LinkState::Up) << "a bad record must not take the link down";
}

TEST_F(ClientsOverLink, BadRecordsAreCountedWithoutAHandler) {
  int events = 0;
  // Without a bad-record handler, bad records are still counted.
  auto input = std::make_unique<vumo_host::InputClient>(*host, [&](const InputEvent&) { events++; });
  bring_up();
  // {0, 0, 9, 9} names no button and counts as bad, while {0, 0, 1, 0} is Back pressed.
  chip_sends({0, 0, 9, 9});
  chip_sends({0, 0, 1, 0});
  EXPECT_EQ(input->bad_records(), 1u);
  EXPECT_EQ(events, 1);
  // Destroying the client must detach it from the host, because its handler captures a local
  // variable.
  input.reset();
  chip_sends({0, 0, 1, 1});  // after the client is gone nothing may call it
  EXPECT_EQ(events, 1);
}

// The radio information's frames: 259 bytes, two NUL-terminated texts and a
// flag.
TEST(SlInfoFrame, DecodesOnlyWellFormedFrames) {
  using vumo_host::SlInfoProperty;
  // The frame is a 129-byte key field at offset 0, a 129-byte value field at offset 129 and a flag
  // byte at 258. Offset 129 holds the value's first character.
  const Bytes good = vumo_host::encode_sl_info_frame({"sl_enclave_valid", "true", true});
  ASSERT_EQ(good.size(), 259u);
  EXPECT_EQ(good[0], 's');
  EXPECT_EQ(good[129], 't');
  EXPECT_EQ(good[258], 1);
  Bytes key_unterminated = good;
  // Overwriting the whole key field with 'k' leaves it with no NUL.
  std::fill(key_unterminated.begin(), key_unterminated.begin() + 129, 'k');
  Bytes value_unterminated = good;
  std::fill(value_unterminated.begin() + 129, value_unterminated.begin() + 258, 'v');
  Bytes flag_two = good;
  // The flag must be 0 or 1.
  flag_two[258] = 2;
  Bytes junk_after_nul = good;
  // The key's NUL is at offset 16, so byte 100 lies in the unused part of the field.
  junk_after_nul[100] = 'x';  // behind the key's NUL: not part of it
  struct Case {
    const char* what;
    Bytes frame;
    std::optional<SlInfoProperty> expected;
  };
  const Case cases[] = {
      {"a whole frame", good, SlInfoProperty{"sl_enclave_valid", "true", true}},
      {"bytes behind a NUL", junk_after_nul, SlInfoProperty{"sl_enclave_valid", "true", true}},
      {"one byte short", Bytes(good.begin(), good.end() - 1), std::nullopt},
      {"one byte long", [&] { Bytes b = good; b.push_back(0); return b; }(), std::nullopt},
      {"a key without its NUL", key_unterminated, std::nullopt},
      {"a value without its NUL", value_unterminated, std::nullopt},
      {"a flag of 2", flag_two, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vumo_host::decode_sl_info_frame(c.frame), c.expected) << c.what;
  // Texts longer than the field keep their first 128 characters.
  const std::string long_key(200, 'k');
  // The 200-character key keeps 128 characters, leaving the field's last byte for the NUL.
  const auto cut = vumo_host::decode_sl_info_frame(vumo_host::encode_sl_info_frame({long_key, "v", false}));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->key, std::string(128, 'k'));
}

TEST_F(ClientsOverLink, SlInfoListCompletesAtTheFlaggedFrameAndStartsAgainAfterIt) {
  std::vector<std::string> seen;
  int bad = 0;
  vumo_host::SlInfoClient info(
      *host, [&](const vumo_host::SlInfoProperty& p) { seen.push_back(p.key + "=" + p.value); },
      [&](std::span<const uint8_t>) { bad++; });
  bring_up();
  // The first property has its flag false, so the list stays open. The 12-byte frame that follows
  // is counted bad and does not close it.
  chip_sends(vumo_host::encode_sl_info_frame({"sl_firmware_commit", "abc", false}), kSlInfo);
  chip_sends(Bytes(12, 0), kSlInfo);
  EXPECT_FALSE(info.complete());
  chip_sends(vumo_host::encode_sl_info_frame({"sl_enclave_valid", "true", true}), kSlInfo);
  // The frame with its flag set closes the list, now holding two properties.
  EXPECT_TRUE(info.complete());
  EXPECT_EQ(info.properties().size(), 2u);
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(info.bad_frames(), 1u);
  // The next boot's list replaces the last one.
  chip_sends(vumo_host::encode_sl_info_frame({"sl_firmware_commit", "def", false}), kSlInfo);
  // A property arriving after a completed list starts a new list holding only itself. The
  // per-property handler keeps seeing every property across both lists.
  EXPECT_FALSE(info.complete());
  ASSERT_EQ(info.properties().size(), 1u);
  EXPECT_EQ(info.properties()[0].value, "def");
  EXPECT_EQ(seen, (std::vector<std::string>{"sl_firmware_commit=abc", "sl_enclave_valid=true", "sl_firmware_commit=def"}));
}

}  // namespace
