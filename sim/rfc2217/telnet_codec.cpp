/*
 * Implements the Telnet codec: feed passes client bytes through the parser one at a time, so a
 * command can span calls. Data bytes go to to_port, option verbs go to negotiate and
 * subnegotiations go to com_port. COM-PORT commands update settings_ and append encoded answers to
 * to_client. They also set FeedResult flags that the caller acts on (purges, break, a modem-state
 * poll).
 */
#include "rfc2217/telnet_codec.h"

namespace rfc2217 {

using namespace telnet;

namespace {

// Server answers are the command code plus 100; for example, SET-BAUDRATE 1 is answered as 101.
uint8_t answer(ComPortCmd cmd) { return static_cast<uint8_t>(static_cast<uint8_t>(cmd) + kServerOffset); }

// A COM-PORT-OPTION answer to the client.
std::string com_port_answer(ComPortCmd cmd, const uint8_t* value, size_t size) {
  return telnet::subnegotiation(kOptComPort, answer(cmd), std::span<const uint8_t>(value, size));
}

// SET-CONTROL values (RFC 2217), by what they ask.
enum : uint8_t {
  kReqFlow = 0, kFlowNone = 1, kFlowXon = 2, kFlowHw = 3,
  kReqBreak = 4, kBreakOn = 5, kBreakOff = 6,
  kReqDtr = 7, kDtrOn = 8, kDtrOff = 9,
  kReqRts = 10, kRtsOn = 11, kRtsOff = 12,
  kReqFlowIn = 13, kFlowInNone = 14, kFlowInXon = 15, kFlowInHw = 16,
  kFlowDcd = 17, kFlowDsr = 19,
};

}  // namespace

// BINARY, SGA and COM-PORT are accepted in both directions; negotiate refuses every other option
// with WONT or DONT.
bool TelnetCodec::local_supported(uint8_t option) {
  return option == kOptBinary || option == kOptSga || option == kOptComPort;
}

bool TelnetCodec::remote_supported(uint8_t option) {
  return option == kOptBinary || option == kOptSga || option == kOptComPort;
}

// Marks BINARY and SGA WantYes in both directions before emitting WILL then DO for each. The
// client's agreeing reply is then taken as an answer, not a new request, and is not echoed.
std::string TelnetCodec::greeting() {
  std::string out;
  for (uint8_t option : {kOptBinary, kOptSga}) {
    local_[option] = Opt::WantYes;
    put_option(out, kWill, option);
    remote_[option] = Opt::WantYes;
    put_option(out, kDo, option);
  }
  return out;
}

void TelnetCodec::feed(const uint8_t* data, size_t size, FeedResult& out) {
  for (size_t i = 0; i < size; i++) {
    switch (parser_.feed(data[i])) {
      case Parser::Token::Data:
        out.to_port.push_back(static_cast<char>(parser_.byte()));
        break;
      case Parser::Token::Option:
        negotiate(parser_.verb(), parser_.option(), out);
        break;
      case Parser::Token::Subnegotiation:
        subnegotiated(parser_.subnegotiation(), out);
        break;
      case Parser::Token::None:
      case Parser::Token::Malformed:  // dropped: a client out of step gets no answer
        break;
    }
  }
}

void TelnetCodec::negotiate(uint8_t verb, uint8_t option, FeedResult& out) {
  // WILL/WONT are about the client performing the option, DO/DONT about us.
  bool about_client = verb == kWill || verb == kWont;
  bool enable = verb == kWill || verb == kDo;
  Opt& st = about_client ? remote_[option] : local_[option];
  bool supported = about_client ? remote_supported(option) : local_supported(option);
  uint8_t yes = about_client ? kDo : kWill;
  uint8_t no = about_client ? kDont : kWont;
  if (enable) {
    // Only a request arriving in state No is answered. From WantYes the client's enable is the
    // reply to our own request, so replying again would start a loop.
    if (st == Opt::No) {
      if (supported) {
        st = Opt::Yes;
        put_option(out.to_client, yes, option);
      } else {
        put_option(out.to_client, no, option);
      }
    } else {
      st = Opt::Yes;  // WantYes: this was the answer to our request
    }
  } else {
    // A disable is acknowledged only if the option was on; in state WantYes it is the client's
    // refusal and ends silently as No.
    if (st == Opt::Yes) put_option(out.to_client, no, option);
    st = Opt::No;
  }
}

void TelnetCodec::subnegotiated(const std::string& sub, FeedResult& out) {
  // sub[0] is the option byte, sub[1] the COM-PORT command, and the rest its value.
  if (sub.size() < 2 || static_cast<uint8_t>(sub[0]) != kOptComPort) return;  // no other option has any
  const auto* v = reinterpret_cast<const uint8_t*>(sub.data());
  com_port(v[1], v + 2, sub.size() - 2, out);
}

void TelnetCodec::com_port(uint8_t cmd, const uint8_t* v, size_t n, FeedResult& out) {
  auto reply = [&](ComPortCmd c, const uint8_t* value, size_t size) {
    out.to_client += com_port_answer(c, value, size);
  };
  auto reply1 = [&](ComPortCmd c, uint8_t value) { reply(c, &value, 1); };
  // A byte-valued setting: 0 asks for the current value, [lo, hi] sets it,
  // anything else is refused by answering the value in force.
  auto setting = [&](ComPortCmd c, uint8_t& field, uint8_t lo, uint8_t hi) {
    // An empty value is ignored with no answer.
    if (n < 1) return;
    if (v[0] >= lo && v[0] <= hi) field = v[0];
    reply1(c, field);
  };
  switch (static_cast<ComPortCmd>(cmd)) {
    case ComPortCmd::SetBaudrate: {
      if (n < 4) return;
      // Big-endian: the bytes 00 01 C2 00 give 115200. A baud of 0 only asks, and the current rate
      // is answered.
      uint32_t baud = uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
      if (baud != 0) settings_.baudrate = baud;
      uint32_t b = settings_.baudrate;
      uint8_t be[4] = {static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 8),
                       static_cast<uint8_t>(b)};
      reply(ComPortCmd::SetBaudrate, be, 4);
      return;
    }
    case ComPortCmd::SetDatasize:
      setting(ComPortCmd::SetDatasize, settings_.datasize, 5, 8);
      return;
    case ComPortCmd::SetParity:
      setting(ComPortCmd::SetParity, settings_.parity, 1, 5);
      return;
    case ComPortCmd::SetStopsize:
      setting(ComPortCmd::SetStopsize, settings_.stopsize, 1, 3);
      return;
    case ComPortCmd::SetControl:
      if (n >= 1) set_control(v[0], out);
      return;
    case ComPortCmd::NotifyLinestate:
      // Always answers 0 whatever is asked, keeping no line state.
      reply1(ComPortCmd::NotifyLinestate, 0);  // the wire reports no line errors
      return;
    case ComPortCmd::NotifyModemstate:
      // The codec does not know the chip's CTS, so the caller builds the answer.
      out.modemstate_polled = true;
      return;
    case ComPortCmd::FlowcontrolSuspend:
    case ComPortCmd::FlowcontrolResume: {
      bool suspend = static_cast<ComPortCmd>(cmd) == ComPortCmd::FlowcontrolSuspend;
      // suspend_changed is set only on a real change; repeating SUSPEND leaves it false.
      if (suspend != settings_.output_suspended) out.suspend_changed = true;
      settings_.output_suspended = suspend;
      return;
    }
    case ComPortCmd::SetLinestateMask:
      if (n < 1) return;
      settings_.linestate_mask = v[0];
      reply1(ComPortCmd::SetLinestateMask, v[0]);
      return;
    case ComPortCmd::SetModemstateMask:
      if (n < 1) return;
      settings_.modemstate_mask = v[0];
      reply1(ComPortCmd::SetModemstateMask, v[0]);
      return;
    case ComPortCmd::PurgeData:
      // Value 1 purges receive, 2 transmit and 3 both; any other value gets no answer.
      if (n < 1 || v[0] < 1 || v[0] > 3) return;
      out.purge_receive |= (v[0] & 1) != 0;
      out.purge_transmit |= (v[0] & 2) != 0;
      reply1(ComPortCmd::PurgeData, v[0]);
      return;
  }
  // Unknown commands (and the server's own codes sent back) are ignored.
}

void TelnetCodec::set_control(uint8_t value, FeedResult& out) {
  PortSettings& s = settings_;
  uint8_t flow = static_cast<uint8_t>(s.flow);
  // Set commands echo the requested value back; query commands replace it below.
  uint8_t answer_value = value;
  switch (value) {
    case kReqFlow:
      answer_value = flow;
      break;
    case kFlowNone:
    case kFlowXon:
    case kFlowHw:
      // Setting the mode already in force sends an answer but leaves flow_changed false.
      if (flow != value) out.flow_changed = true;
      s.flow = static_cast<FlowControl>(value);
      break;
    case kReqBreak:
      answer_value = s.break_on ? kBreakOn : kBreakOff;
      break;
    case kBreakOn:
    case kBreakOff:
      if (s.break_on != (value == kBreakOn)) out.break_changed = true;
      s.break_on = value == kBreakOn;
      break;
    case kReqDtr:
      answer_value = s.dtr ? kDtrOn : kDtrOff;
      break;
    case kDtrOn:
    case kDtrOff:
      s.dtr = value == kDtrOn;
      break;
    case kReqRts:
      answer_value = s.rts ? kRtsOn : kRtsOff;
      break;
    case kRtsOn:
    case kRtsOff:
      if (s.rts != (value == kRtsOn)) out.rts_changed = true;
      s.rts = value == kRtsOn;
      break;
    // Whether asked or set, the answer reports the outbound mode: with Hardware (3) it is 14 + 3 -
    // 1 = 16.
    case kReqFlowIn:
    case kFlowInNone:
    case kFlowInXon:
    case kFlowInHw:
      // Inbound flow control is the outbound setting: one pair of lines.
      answer_value = static_cast<uint8_t>(kFlowInNone + flow - kFlowNone);
      break;
    default:
      // Values 17 to 19 are not applied; the outbound flow mode is answered instead.
      if (value >= kFlowDcd && value <= kFlowDsr) {
        answer_value = flow;  // no DCD/DTR/DSR lines: refused
        break;
      }
      return;  // not a SET-CONTROL value: nothing to answer
  }
  out.to_client += com_port_answer(ComPortCmd::SetControl, &answer_value, 1);
}

std::string TelnetCodec::notify_modemstate(uint8_t state) const {
  // Bits the client masked out are cleared; for example, state 0x11 with mask 0x10 is sent as
  // 0x10.
  uint8_t masked = state & settings_.modemstate_mask;
  return com_port_answer(ComPortCmd::NotifyModemstate, &masked, 1);
}

}  // namespace rfc2217
