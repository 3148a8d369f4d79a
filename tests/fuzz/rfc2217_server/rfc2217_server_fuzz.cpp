// The simulator's side of the serial port (sim/rfc2217/telnet_codec): what
// a client sends, through option negotiation and COM-PORT-OPTION.
//
// Checked:
// - cut anywhere: the input fed whole and in two pieces gives the same data
//   for the port, the same replies, the same changes asked of the server
//   and the same settings;
// - the data for the port is exactly the stream's data bytes (the
//   negotiation takes nothing from it and adds nothing);
// - the replies are whole commands only: option answers and COM-PORT-OPTION
//   answers (commands 101..112), never data;
// - the settings stay within what RFC 2217 allows (data size 5..8, parity
//   1..5, stop size 1..3, flow control 1..3, a baud rate other than 0).
#include <cstdint>
#include <string>

#include "rfc2217/telnet_codec.h"
#include "telnet_stream.h"

namespace {

using rfc2217::FeedResult;
using rfc2217::PortSettings;
using rfc2217::TelnetCodec;

// Two results as one: what the server does with them in turn.
void merge(FeedResult& into, const FeedResult& more) {
  into.to_port += more.to_port;
  into.to_client += more.to_client;
  into.rts_changed |= more.rts_changed;
  into.break_changed |= more.break_changed;
  into.flow_changed |= more.flow_changed;
  into.suspend_changed |= more.suspend_changed;
  into.purge_receive |= more.purge_receive;
  into.purge_transmit |= more.purge_transmit;
  into.modemstate_polled |= more.modemstate_polled;
}

bool same(const FeedResult& a, const FeedResult& b) {
  return a.to_port == b.to_port && a.to_client == b.to_client && a.rts_changed == b.rts_changed &&
         a.break_changed == b.break_changed && a.flow_changed == b.flow_changed &&
         a.suspend_changed == b.suspend_changed && a.purge_receive == b.purge_receive &&
         a.purge_transmit == b.purge_transmit && a.modemstate_polled == b.modemstate_polled;
}

bool same(const PortSettings& a, const PortSettings& b) {
  return a.baudrate == b.baudrate && a.datasize == b.datasize && a.parity == b.parity && a.stopsize == b.stopsize &&
         a.flow == b.flow && a.rts == b.rts && a.dtr == b.dtr && a.break_on == b.break_on &&
         a.output_suspended == b.output_suspended && a.linestate_mask == b.linestate_mask &&
         a.modemstate_mask == b.modemstate_mask;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TelnetCodec whole;
  const std::string greeting = whole.greeting();
  FeedResult expected;
  whole.feed(data, size, expected);

  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  TelnetCodec pieces;
  FUZZ_CHECK(pieces.greeting() == greeting);
  FeedResult got, second;
  pieces.feed(data, cut, got);
  pieces.feed(data + cut, size - cut, second);
  merge(got, second);
  FUZZ_CHECK(same(got, expected));
  FUZZ_CHECK(same(pieces.settings(), whole.settings()));

  FUZZ_CHECK(expected.to_port == fuzz_telnet::data_of(data, size));
  fuzz_telnet::check_commands_only(expected.to_client, [](const std::string& sub) {
    FUZZ_CHECK(sub.size() >= 2 && static_cast<uint8_t>(sub[0]) == telnet::kOptComPort);
    const uint8_t cmd = static_cast<uint8_t>(sub[1]);
    FUZZ_CHECK(cmd > rfc2217::kServerOffset && cmd <= rfc2217::kServerOffset + 12);
  });
  fuzz_telnet::check_commands_only(greeting, [](const std::string&) { FUZZ_CHECK(false); });

  const PortSettings& s = whole.settings();
  FUZZ_CHECK(s.datasize >= 5 && s.datasize <= 8);
  FUZZ_CHECK(s.parity >= 1 && s.parity <= 5);
  FUZZ_CHECK(s.stopsize >= 1 && s.stopsize <= 3);
  const auto flow = static_cast<uint8_t>(s.flow);
  FUZZ_CHECK(flow >= 1 && flow <= 3);
  FUZZ_CHECK(s.baudrate != 0);
  // The modem state the server would report is always a whole answer.
  fuzz_telnet::check_commands_only(whole.notify_modemstate(size == 0 ? 0 : data[size - 1]),
                                   [](const std::string& sub) { FUZZ_CHECK(sub.size() == 3); });
  return 0;
}
