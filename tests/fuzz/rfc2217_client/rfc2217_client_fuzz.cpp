// The console's RFC 2217 client codec (tools/host/src/rfc2217_codec.cpp):
// whatever a serial-port server sends.
//
// Checked:
// - cut anywhere: fed whole and in two pieces, the same data, the same
//   replies, the same last modem state (the later piece's when it has one),
//   the same agreed options and count of malformed commands;
// - the data is exactly the stream's data bytes;
// - the replies are whole option answers only (the client never answers a
//   subnegotiation, and never with data);
// - an option command repeated at once is not answered again, but for the
//   refusal of an option the client does not support (no negotiation
//   loops, RFC 854 and 1143);
// - what the client writes (opening, commands, escaped data) reads back as
//   what it means.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "telnet_stream.h"
#include "vumo_host/rfc2217_codec.h"

namespace {

namespace codec = vumo_host::rfc2217;

bool supported(uint8_t option) {
  return option == telnet::kOptBinary || option == telnet::kOptSga || option == telnet::kOptComPort;
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  codec::ClientDecoder whole;
  const codec::Decoded expected = whole.feed(input);

  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  codec::ClientDecoder pieces;
  const codec::Decoded first = pieces.feed(input.first(cut));
  const codec::Decoded second = pieces.feed(input.subspan(cut));
  FUZZ_CHECK(first.data + second.data == expected.data);
  FUZZ_CHECK(first.reply + second.reply == expected.reply);
  FUZZ_CHECK((second.modemstate ? second.modemstate : first.modemstate) == expected.modemstate);
  FUZZ_CHECK(pieces.malformed() == whole.malformed());
  for (int opt = 0; opt < 256; opt++) FUZZ_CHECK(pieces.agreed(opt) == whole.agreed(opt));

  FUZZ_CHECK(expected.data == fuzz_telnet::data_of(data, size));
  fuzz_telnet::check_commands_only(expected.reply, [](const std::string&) { FUZZ_CHECK(false); });

  // No negotiation loops (RFC 854): a command that repeats the state just
  // reached is not answered, so each of the input's option commands, given
  // twice in a row, is answered at most once.
  codec::ClientDecoder repeated;
  telnet::Parser commands;
  for (uint8_t b : input) {
    if (commands.feed(b) != telnet::Parser::Token::Option) continue;
    std::string command;
    telnet::put_option(command, commands.verb(), commands.option());
    const std::string answer = repeated.feed(as_bytes(command)).reply;
    const std::string again = repeated.feed(as_bytes(command)).reply;
    // RFC 1143: a request for an option we do not support is refused each
    // time; a refusal is never answered, so that cannot loop either.
    const bool refusal = again.size() == 3 && (static_cast<uint8_t>(again[1]) == telnet::kDont ||
                                                static_cast<uint8_t>(again[1]) == telnet::kWont);
    FUZZ_CHECK(again.empty() || (refusal && again == answer && !supported(commands.option())));
  }

  // Our own writing reads back as what it means.
  uint32_t baud = 0;
  for (size_t i = 0; i < 4 && i < size; i++) baud = baud << 8 | data[i];
  fuzz_telnet::check_commands_only(codec::opening(baud), [](const std::string& sub) {
    FUZZ_CHECK(sub.size() >= 3 && static_cast<uint8_t>(sub[0]) == telnet::kOptComPort);
  });
  const std::string escaped = codec::escape_data(input);
  FUZZ_CHECK(fuzz_telnet::data_of(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size()) ==
             std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
