// The engine's test surroundings: an exchange manager whose exchanges
// record what the device sends and let the test play the controller, a
// system layer on virtual time, and an access control with per-subject
// privileges. Host test code only.
#pragma once

#include <gtest/gtest.h>

#include <lib/support/TestPersistentStorageDelegate.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "InteractionModelEngine.h"
#include "matter_test_support.h"

namespace im_test {

using namespace chip;
using namespace chip::app;
using vumo_test::Bytes;

// One record per SendMessage call that the exchange accepted: the opcode, a copy of the payload
// bytes, and whether the flags were exactly kExpectResponse.
struct SentMessage {
  uint8_t opcode;
  Bytes payload;
  bool expect_response;
};

// An exchange that transmits nothing. SendMessage appends to `sent` and Close only sets `closed`.
// `delegate` and `closed` are public so that the manager and the test can drive the exchange and
// inspect it.
class TestExchange : public Messaging::ExchangeContext {
 public:
  TestExchange(const Messaging::SessionInfo& session, uint16_t id, bool initiator)
      : session_(session), id_(id), initiator_(initiator) {}
  virtual ~TestExchange() = default;

  CHIP_ERROR SendMessage(uint16_t protocol_id, uint8_t opcode, ByteSpan payload, Messaging::SendFlags flags) override {
    // Once the exchange is closed, whether by Close, TimeOut or ReleaseSession, a send returns
    // CHIP_ERROR_INCORRECT_STATE to the engine and is not recorded.
    if (closed) return CHIP_ERROR_INCORRECT_STATE;
    EXPECT_EQ(protocol_id, Protocols::kInteractionModel);
    // The whole message must fit one datagram.
    EXPECT_LE(payload.size(), kMaxPayloadBytes);
    sent.push_back({opcode, Bytes(payload.begin(), payload.end()), flags == Messaging::SendFlags::kExpectResponse});
    return CHIP_NO_ERROR;
  }
  const Messaging::SessionInfo& GetSessionInfo() const override { return session_; }
  uint16_t GetExchangeId() const override { return id_; }
  bool IsInitiator() const override { return initiator_; }
  void SetResponseTimeout(uint32_t) override {}
  void SetDelegate(Messaging::ExchangeDelegate* d) override { delegate = d; }
  void Close() override {
    // A second Close fails the test and names the exchange id. Anything that closes an exchange
    // must do so only once.
    EXPECT_FALSE(closed) << "exchange " << id_ << " closed twice";
    closed = true;
  }

  std::vector<SentMessage> sent;
  Messaging::ExchangeDelegate* delegate = nullptr;
  bool closed = false;

 private:
  Messaging::SessionInfo session_;
  uint16_t id_;
  bool initiator_;
};

// Owns every exchange in exchanges_, so the pointers handed to the engine and the test stay valid
// as long as the manager lives. A session must be added with AddSession before NewContext or Start
// can use its id.
class TestExchangeManager : public Messaging::ExchangeManager {
 public:
  CHIP_ERROR RegisterUnsolicitedMessageHandlerForProtocol(uint16_t protocol_id,
                                                          Messaging::UnsolicitedMessageHandler* handler) override {
    // Only one handler is accepted, and only for the Interaction Model. A second registration is
    // refused until Unregister clears handler_.
    if (protocol_id != Protocols::kInteractionModel || handler_ != nullptr) return CHIP_ERROR_INCORRECT_STATE;
    handler_ = handler;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR UnregisterUnsolicitedMessageHandlerForProtocol(uint16_t) override {
    handler_ = nullptr;
    return CHIP_NO_ERROR;
  }
  // A device-started exchange. An unknown session id gives nullptr. Each exchange is also listed
  // in device_started_ so that the test can answer it with Deliver.
  Messaging::ExchangeContext* NewContext(uint16_t local_session_id, Messaging::ExchangeDelegate* delegate) override {
    auto session = sessions_.find(local_session_id);
    if (session == sessions_.end()) return nullptr;
    exchanges_.push_back(std::make_unique<TestExchange>(session->second, next_id_++, true));
    exchanges_.back()->delegate = delegate;
    device_started_.push_back(exchanges_.back().get());
    return exchanges_.back().get();
  }

  // Adding a session with a local id already present replaces the stored info.
  void AddSession(const Messaging::SessionInfo& session) { sessions_[session.local_session_id] = session; }

  // The controller starts an exchange with this message.
  TestExchange* Start(uint16_t session_id, MsgType type, const Bytes& payload) {
    // sessions_.at throws std::out_of_range for an unknown session id. The engine's handler must
    // be registered before Start is called.
    exchanges_.push_back(std::make_unique<TestExchange>(sessions_.at(session_id), next_id_++, false));
    TestExchange* exchange = exchanges_.back().get();
    PayloadHeader header;
    header.initiator = true;
    header.opcode = static_cast<uint8_t>(type);
    header.protocol_id = Protocols::kInteractionModel;
    Messaging::ExchangeDelegate* delegate = nullptr;
    // The handler names the delegate through the out parameter. If it leaves it null, the payload
    // is never delivered and the exchange comes back with no delegate.
    EXPECT_EQ(handler_->OnUnsolicitedMessageReceived(header, exchange->GetSessionInfo(), delegate), CHIP_NO_ERROR);
    exchange->delegate = delegate;
    if (delegate != nullptr) delegate->OnMessageReceived(exchange, header, ByteSpan(payload.data(), payload.size()));
    return exchange;
  }
  // The controller's next message on an exchange.
  void Deliver(TestExchange* exchange, MsgType type, const Bytes& payload) {
    // ASSERT_FALSE returns from this void function on failure, so a closed exchange gets no
    // message.
    ASSERT_FALSE(exchange->closed);
    PayloadHeader header;
    // The controller is the initiator only on exchanges it started. On an exchange the device
    // started, IsInitiator is true, so the controller's reply carries initiator false.
    header.initiator = !exchange->IsInitiator();
    header.opcode = static_cast<uint8_t>(type);
    header.protocol_id = Protocols::kInteractionModel;
    exchange->delegate->OnMessageReceived(exchange, header, ByteSpan(payload.data(), payload.size()));
  }
  // The controller never answers: the response timer runs out.
  void TimeOut(TestExchange* exchange) {
    // `closed` is set directly instead of through Close. A Close from the delegate inside
    // OnResponseTimeout therefore passes, but any Close after this point counts as a second close.
    exchange->delegate->OnResponseTimeout(exchange);
    exchange->closed = true;
  }
  // The session goes: its exchanges close under their delegates, then the
  // session's release is announced.
  void ReleaseSession(uint16_t session_id, Messaging::SessionReleaseDelegate& release) {
    for (auto& exchange : exchanges_) {
      if (!exchange->closed && exchange->GetSessionInfo().local_session_id == session_id) {
        // `closed` is set before OnExchangeClosing, so a delegate that calls Close from that
        // callback fails the double-close expectation.
        exchange->closed = true;
        if (exchange->delegate != nullptr) exchange->delegate->OnExchangeClosing(exchange.get());
      }
    }
    // The session is erased before the release is announced, so a NewContext on that id from
    // inside OnSessionReleased returns nullptr.
    sessions_.erase(session_id);
    release.OnSessionReleased(session_id);
  }

  // Exchanges the device started, oldest first.
  std::vector<TestExchange*> device_started_;

 private:
  Messaging::UnsolicitedMessageHandler* handler_ = nullptr;
  std::map<uint16_t, Messaging::SessionInfo> sessions_;
  std::vector<std::unique_ptr<TestExchange>> exchanges_;
  // Device- and controller-started exchanges draw their ids from this one counter, starting at
  // 100.
  uint16_t next_id_ = 100;
};

// Timers and deferred work on virtual time: nothing happens until the test
// advances the clock.
class VirtualLayer : public System::Layer {
 public:
  CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
  void Shutdown() override {}
  bool IsInitialized() const override { return true; }
  CHIP_ERROR StartTimer(System::Clock::Timeout delay, System::TimerCompleteCallback callback, void* state) override {
    // Timers are keyed by the pair (callback, state). Starting the same pair again replaces its
    // deadline, so each pair has at most one timer.
    timers_[{callback, state}] = now_ms_ + delay.count();
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR ExtendTimerTo(System::Clock::Timeout delay, System::TimerCompleteCallback callback, void* state) override {
    auto it = timers_.find({callback, state});
    // A timer is only ever moved later. For example, with now at 1000 and a deadline of 1500, a
    // delay of 300 gives 1300 and the timer is kept as it is; a delay of 800 restarts it at 1800.
    // A missing timer is started.
    if (it == timers_.end() || it->second < now_ms_ + delay.count()) return StartTimer(delay, callback, state);
    return CHIP_NO_ERROR;
  }
  bool IsTimerActive(System::TimerCompleteCallback callback, void* state) override {
    return timers_.count({callback, state}) == 1;
  }
  System::Clock::Timeout GetRemainingTime(System::TimerCompleteCallback callback, void* state) override {
    auto it = timers_.find({callback, state});
    // Returns 0 when no timer exists for the pair.
    return System::Clock::Timeout(it == timers_.end() ? 0 : static_cast<uint32_t>(it->second - now_ms_));
  }
  void CancelTimer(System::TimerCompleteCallback callback, void* state) override { timers_.erase({callback, state}); }
  CHIP_ERROR ScheduleWork(System::TimerCompleteCallback callback, void* state) override {
    // Deferred work runs only in RunWork, directly or through Advance, first in, first out.
    work_.push_back({callback, state});
    return CHIP_NO_ERROR;
  }

  // Runs the deferred work, then every timer due up to now + ms in order.
  void Advance(uint64_t ms) {
    // Work runs before any timer. A timer due exactly at `end` fires. For example, with now at 0,
    // timers at 50 and 120, and Advance(100): the timer at 50 fires with now at 50, the one at 120
    // stays, and now ends at 100.
    const uint64_t end = now_ms_ + ms;
    RunWork();
    for (;;) {
      auto earliest = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // A linear scan with a strict `<` comparison: of two timers with the same deadline, the
        // one first in map order fires first.
        if (earliest == timers_.end() || it->second < earliest->second) earliest = it;
      }
      if (earliest == timers_.end() || earliest->second > end) break;
      // The clock is moved to the deadline before the callback runs, so timers the callback starts
      // count from that moment. One started with zero delay fires within the same Advance.
      now_ms_ = earliest->second;
      // The key is copied and the entry erased before the call. The iterator would not survive the
      // erase, and erasing first lets the callback start the same timer again.
      const auto key = earliest->first;
      timers_.erase(earliest);
      key.first(this, key.second);
      // Work scheduled by a timer callback runs before the next timer is picked.
      RunWork();
    }
    now_ms_ = end;
  }
  void RunWork() {
    // Work that is scheduled while this loop runs is picked up by the same loop.
    while (!work_.empty()) {
      auto work = work_.front();
      work_.pop_front();
      work.first(this, work.second);
    }
  }
  uint64_t now_ms() const { return now_ms_; }

 private:
  using Key = std::pair<System::TimerCompleteCallback, void*>;
  std::map<Key, uint64_t> timers_;
  std::deque<Key> work_;
  uint64_t now_ms_ = 0;
};

// PASE sessions hold Administer; CASE subjects what the test grants them.
class TestAccessControl : public Access::AccessControl {
 public:
  CHIP_ERROR Check(const Access::SubjectDescriptor& subject, const Access::RequestPath& path,
                   Access::Privilege requested) const override {
    (void)path;
    // PASE subjects are granted everything, whatever the path or the privilege requested.
    if (subject.auth_mode == Access::AuthMode::kPase) return CHIP_NO_ERROR;
    // CASE subjects are allowed only with an entry in grants that covers the requested privilege.
    // Every other auth mode is denied, and the path is never consulted.
    auto it = grants.find(subject.subject);
    if (subject.auth_mode == Access::AuthMode::kCase && it != grants.end() &&
        Access::PrivilegeCovers(it->second, requested)) {
      return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_ACCESS_DENIED;
  }
  std::map<NodeId, Access::Privilege> grants;
};

}  // namespace im_test
