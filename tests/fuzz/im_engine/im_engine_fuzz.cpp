// The Interaction Model engine (platform/matter/app) on a PASE session, with
// the light's cluster servers, over any messages a controller may send.
//
// Input: messages, each an opcode byte, a length byte and that many payload
// bytes (cut at the input's end). The first starts an exchange; each later
// one goes on that exchange while the engine keeps it open, or starts a new
// one; a timer tick of 1 s runs between messages.
//
// Checked: every message the device sends fits one datagram and parses as
// the message its opcode names; and after the input, the engine still
// answers a read of OnOff with its value.
#include <cstdint>
#include <cstring>
#include <vector>

#include <crypto/CHIPCryptoPAL.h>

#include "InteractionModelEngine.h"
#include "descriptor-server.h"
#include "fuzz_check.h"
#include "identify-server.h"
#include "on-off-server.h"

using namespace chip;
using namespace chip::app;

namespace {

// Fills the buffer with a running byte count that wraps after 255 and carries on from one call to
// the next, even across inputs: a first draw of 3 bytes gives 1, 2, 3 and the next draw starts at
// 4. It never reports failure.
bool counter_drbg(uint8_t* out, size_t len) {
  static uint8_t next = 1;
  for (size_t i = 0; i < len; i++) out[i] = next++;
  return true;
}

// Checks what the device sent: it fits, and it parses.
void CheckSent(uint8_t opcode, ByteSpan payload) {
  // The size check comes before any parsing, so an oversized reply fails here whatever its opcode.
  FUZZ_CHECK(payload.size() <= kMaxPayloadBytes);
  switch (static_cast<MsgType>(opcode)) {
    case MsgType::StatusResponse: {
      Status status;
      FUZZ_CHECK(ParseStatusResponse(payload, status).IsSuccess());
      break;
    }
    case MsgType::ReportData: {
      ReportDataView view;
      FUZZ_CHECK(ParseReportData(payload, view, nullptr).IsSuccess());
      break;
    }
    case MsgType::WriteResponse: {
      size_t count = 0;
      FUZZ_CHECK(ParseWriteResponse(payload, nullptr, 0, count).IsSuccess());
      break;
    }
    case MsgType::InvokeResponse: {
      InvokeResponseView view;
      FUZZ_CHECK(ParseInvokeResponse(payload, view).IsSuccess());
      break;
    }
    case MsgType::SubscribeResponse: {
      uint32_t id;
      uint16_t max_interval;
      FUZZ_CHECK(ParseSubscribeResponse(payload, id, max_interval).IsSuccess());
      break;
    }
    // `false && "..."` is always false, so any opcode not listed fails the property; the string
    // only makes the failure message name the reason.
    default: FUZZ_CHECK(false && "an opcode the device never sends");
  }
}

// Records the device's replies on one exchange. Every send must pass CheckSent and must come
// before Close, and a second Close fails the property. The fields are public so that Start and the
// input loop can set the delegate and the closed flag directly.
class Exchange : public Messaging::ExchangeContext {
 public:
  explicit Exchange(const Messaging::SessionInfo& session) : session_(session) {}
  virtual ~Exchange() = default;
  // Only the latest reply is kept: each send overwrites last_opcode and last.
  CHIP_ERROR SendMessage(uint16_t, uint8_t opcode, ByteSpan payload, Messaging::SendFlags) override {
    FUZZ_CHECK(!closed);
    CheckSent(opcode, payload);
    last_opcode = opcode;
    last.assign(payload.begin(), payload.end());
    return CHIP_NO_ERROR;
  }
  const Messaging::SessionInfo& GetSessionInfo() const override { return session_; }
  uint16_t GetExchangeId() const override { return 1; }
  bool IsInitiator() const override { return false; }
  void SetResponseTimeout(uint32_t) override {}
  void SetDelegate(Messaging::ExchangeDelegate* d) override { delegate = d; }
  void Close() override {
    FUZZ_CHECK(!closed);
    closed = true;
  }
  Messaging::ExchangeDelegate* delegate = nullptr;
  bool closed = false;
  uint8_t last_opcode = 0;
  std::vector<uint8_t> last;

 private:
  Messaging::SessionInfo session_;
};

// Keeps only the most recent handler to register; Start hands every new exchange to it.
class Manager : public Messaging::ExchangeManager {
 public:
  CHIP_ERROR RegisterUnsolicitedMessageHandlerForProtocol(uint16_t, Messaging::UnsolicitedMessageHandler* h) override {
    handler = h;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR UnregisterUnsolicitedMessageHandlerForProtocol(uint16_t) override { return CHIP_NO_ERROR; }
  // Reports of subscriptions go nowhere: no exchange for them.
  Messaging::ExchangeContext* NewContext(uint16_t, Messaging::ExchangeDelegate*) override { return nullptr; }
  Messaging::UnsolicitedMessageHandler* handler = nullptr;
};

// Timers that fire when the input says a second has passed.
class Layer : public System::Layer {
 public:
  CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
  void Shutdown() override {}
  bool IsInitialized() const override { return true; }
  // The timeout is ignored, so every timer fires at the next Tick. An existing timer for the same
  // callback and state is cancelled first, so restarting it replaces it rather than taking a
  // second slot. When all 32 slots are in use, the call returns CHIP_ERROR_NO_MEMORY.
  CHIP_ERROR StartTimer(System::Clock::Timeout, System::TimerCompleteCallback cb, void* state) override {
    CancelTimer(cb, state);
    for (Timer& timer : timers_) {
      if (timer.callback == nullptr) {
        timer = Timer{cb, state};
        return CHIP_NO_ERROR;
      }
    }
    return CHIP_ERROR_NO_MEMORY;
  }
  // There is no deadline to extend, so this is a plain restart.
  CHIP_ERROR ExtendTimerTo(System::Clock::Timeout d, System::TimerCompleteCallback cb, void* s) override {
    return StartTimer(d, cb, s);
  }
  bool IsTimerActive(System::TimerCompleteCallback cb, void* state) override {
    for (Timer& timer : timers_) {
      if (timer.callback == cb && timer.state == state) return true;
    }
    return false;
  }
  // Always reports zero, matching the fact that no timer has a real deadline.
  System::Clock::Timeout GetRemainingTime(System::TimerCompleteCallback, void*) override {
    return System::Clock::Timeout(0);
  }
  void CancelTimer(System::TimerCompleteCallback cb, void* state) override {
    for (Timer& timer : timers_) {
      if (timer.callback == cb && timer.state == state) timer = Timer{};
    }
  }
  // Queued work does not run at once; it runs at the next Tick, the same as a timer.
  CHIP_ERROR ScheduleWork(System::TimerCompleteCallback cb, void* state) override { return StartTimer({}, cb, state); }
  // The due timers are copied out and every slot is cleared before any callback runs. As a result,
  // a callback that re-arms itself lands in a fresh slot and fires on the following tick, not
  // again in this one. For example, a callback that restarts itself each time runs exactly once
  // per Tick.
  void Tick() {
    Timer due[kTimers];
    std::memcpy(static_cast<void*>(due), timers_, sizeof(due));
    for (Timer& timer : timers_) timer = Timer{};
    for (Timer& timer : due) {
      if (timer.callback != nullptr) timer.callback(this, timer.state);
    }
  }

 private:
  struct Timer {
    System::TimerCompleteCallback callback = nullptr;
    void* state = nullptr;
  };
  static constexpr size_t kTimers = 32;
  Timer timers_[kTimers];
};

// Allows every request whose subject authenticated with PASE and denies all others, whatever the
// path or privilege asked for.
class Pase : public Access::AccessControl {
 public:
  CHIP_ERROR Check(const Access::SubjectDescriptor& subject, const Access::RequestPath&, Access::Privilege) const override {
    return subject.auth_mode == Access::AuthMode::kPase ? CHIP_NO_ERROR : CHIP_ERROR_ACCESS_DENIED;
  }
};

// Opens an exchange the way an unsolicited message would. It asks the registered handler for a
// delegate, and if none is given it marks the exchange closed, so the next input message starts
// another exchange. The exchange goes into `all`, which owns it until the end of the input.
Exchange* Start(Manager& manager, std::vector<Exchange*>& all, const Messaging::SessionInfo& session, uint8_t opcode,
                ByteSpan payload) {
  Exchange* exchange = new Exchange(session);
  all.push_back(exchange);
  PayloadHeader header;
  header.initiator = true;
  header.opcode = opcode;
  header.protocol_id = Protocols::kInteractionModel;
  Messaging::ExchangeDelegate* delegate = nullptr;
  // The handler returns its delegate through the reference argument; a null value means it
  // declined the exchange.
  manager.handler->OnUnsolicitedMessageReceived(header, session, delegate);
  exchange->delegate = delegate;
  if (delegate == nullptr) {
    exchange->closed = true;
  } else {
    delegate->OnMessageReceived(exchange, header, payload);
  }
  return exchange;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set on every input so that crypto draws never depend on the machine.
  Crypto::SetDrbgSource(counter_drbg);
  Messaging::SessionInfo session;
  session.local_session_id = 1;
  session.subject.auth_mode = Access::AuthMode::kPase;
  AttributeStore store;
  FUZZ_CHECK(store.Init(nullptr).IsSuccess());
  Manager manager;
  Layer layer;
  Pase access;
  InteractionModelEngine engine;
  FUZZ_CHECK(engine.Init(&manager, &layer, &access, &store).IsSuccess());
  Clusters::Descriptor::DescriptorServer descriptor;
  Clusters::OnOff::OnOffServer on_off(1);
  Clusters::Identify::IdentifyServer identify(1);
  FUZZ_CHECK(on_off.Init(&store, &layer).IsSuccess());
  FUZZ_CHECK(identify.Init(&store, &layer).IsSuccess());
  engine.RegisterAttributeAccess(&descriptor);
  engine.RegisterCommandHandler(&on_off);
  engine.RegisterCommandHandler(&identify);

  std::vector<Exchange*> all;
  Exchange* current = nullptr;
  // Each message needs at least an opcode and a length byte, so a lone trailing byte is dropped. A
  // length that runs past the input is cut to what remains: the bytes 0x05, 0x10, 0xAA give opcode
  // 5 with a one-byte payload.
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t opcode = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const ByteSpan payload(data + at, length);
    at += length;
    // Later messages go to the current exchange while the engine keeps it open; once it is closed,
    // the next message starts a new one.
    if (current != nullptr && !current->closed) {
      PayloadHeader header;
      header.initiator = true;
      header.opcode = opcode;
      header.protocol_id = Protocols::kInteractionModel;
      current->delegate->OnMessageReceived(current, header, payload);
    } else {
      current = Start(manager, all, session, opcode, payload);
    }
    // One tick runs after every message, so timers the message armed fire before the next message
    // arrives.
    layer.Tick();
  }

  // Still usable: a read of OnOff is answered with one report.
  for (Exchange* exchange : all) {
    // Each exchange still open has its delegate told that it is closing, so that the read below
    // starts with no exchange left over from the input.
    if (!exchange->closed && exchange->delegate != nullptr) exchange->delegate->OnExchangeClosing(exchange);
    exchange->closed = true;
  }
  const uint8_t read_on_off[] = {0x15, 0x36, 0x00, 0x17, 0x24, 0x02, 0x01, 0x24, 0x03, 0x06, 0x24, 0x04, 0x00,
                                 0x18, 0x18, 0x29, 0x03, 0x24, 0xFF, 0x0C, 0x18};
  // The checks below read check->last as soon as Start returns, so the engine must send its report
  // from inside OnMessageReceived.
  Exchange* check = Start(manager, all, session, static_cast<uint8_t>(MsgType::ReadRequest),
                          ByteSpan(read_on_off, sizeof(read_on_off)));
  FUZZ_CHECK(check->last_opcode == static_cast<uint8_t>(MsgType::ReportData));
  ReportDataView view;
  FUZZ_CHECK(ParseReportData(ByteSpan(check->last.data(), check->last.size()), view, nullptr).IsSuccess());
  FUZZ_CHECK(view.attribute_report_count == 1);

  // The cluster servers shut down before the engine. The exchanges, including the one used for the
  // check, are deleted last.
  identify.Shutdown();
  on_off.Shutdown();
  engine.Shutdown();
  for (Exchange* exchange : all) delete exchange;
  return 0;
}
