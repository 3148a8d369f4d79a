// Subscriptions: the priming, the reports of changes after the minimum
// interval, the keep-alive at the maximum interval, and their end.
#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>

#include "InteractionModelEngine.h"

namespace chip {
namespace app {
namespace {

// Widened to 32 bits before multiplying: 65535 s gives 65535000 ms with no overflow.
System::Clock::Timeout Seconds(uint16_t seconds) { return System::Clock::Timeout(uint32_t{seconds} * 1000u); }

// The same peer: the same node of the same fabric (CASE sessions).
bool SamePeer(const Access::SubjectDescriptor& a, const Access::SubjectDescriptor& b) {
  // Both sides must be CASE; with any other auth mode this is never true, so such subscriptions
  // match only by session id.
  return a.auth_mode == Access::AuthMode::kCase && b.auth_mode == Access::AuthMode::kCase &&
         a.fabric_index == b.fabric_index && a.subject == b.subject;
}

}  // namespace

void InteractionModelEngine::HandleSubscribe(ExchangeHandler& handler, ByteSpan payload) {
  Subscription* subscription = nullptr;
  // A free slot is one whose engine_ is null.
  for (Subscription& candidate : subscriptions_) {
    if (!candidate.in_use()) {
      subscription = &candidate;
      break;
    }
  }
  if (subscription == nullptr) {
    ChipLogError(IM, "all %u subscriptions are taken: answered ResourceExhausted",
                 static_cast<unsigned>(kMaxSubscriptions));
    // All kMaxSubscriptions slots are taken.
    SendStatusAndClose(handler, Status::ResourceExhausted);
    return;
  }
  SubscribeParams& request = subscription->request_;
  // The request is parsed straight into the slot; the slot is marked in use only when engine_ is
  // set further down, so a rejected request leaves it free.
  CHIP_ERROR err = ParseSubscribeRequest(payload, request);
  // Rejects a floor above the ceiling (floor 10, ceiling 5 gets InvalidAction) and a request with
  // no attribute and no event paths.
  if (!err.IsSuccess() || request.min_interval_floor_s > request.max_interval_ceiling_s ||
      (request.read.path_count == 0 && !request.read.has_event_paths)) {
    ChipLogError(IM, "a malformed SubscribeRequest (%s): answered InvalidAction", ErrorStr(err));
    SendStatusAndClose(handler, err == CHIP_ERROR_NO_MEMORY ? Status::PathsExhausted : Status::InvalidAction);
    return;
  }
  const Messaging::SessionInfo& session = handler.exchange_->GetSessionInfo();
  // Unless the peer asks to keep them, other subscriptions on this session or from the same CASE
  // node on the same fabric end first.
  if (!request.keep_subscriptions) {
    for (Subscription& other : subscriptions_) {
      if (other.in_use() && &other != subscription &&
          (other.session_ == session.local_session_id || SamePeer(other.subject_, session.subject))) {
        EndSubscription(other);
      }
    }
  }
  subscription->engine_ = this;
  // The id comes from the DRBG; if that fails, the slot index plus 1 is used, so the second slot
  // gets id 2.
  if (!Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&subscription->id_), sizeof(subscription->id_)).IsSuccess()) {
    subscription->id_ = static_cast<uint32_t>(subscription - subscriptions_) + 1;
  }
  subscription->session_ = session.local_session_id;
  subscription->subject_ = session.subject;
  subscription->min_interval_s_ = request.min_interval_floor_s;
  // The device may choose any maximum from the ceiling up; it takes the
  // ceiling (at least 1 s, so that keep-alives never run back to back).
  subscription->max_interval_s_ = request.max_interval_ceiling_s > 0 ? request.max_interval_ceiling_s : 1;
  // active_ stays false until SubscribeResponse goes, so the timer callbacks ignore the
  // subscription while it primes; dirty state left from the slot's last use is cleared.
  subscription->active_ = false;
  subscription->dirty_count_ = 0;
  subscription->all_dirty_ = false;
  // The priming goes through the same chunking as a read, each chunk carrying the subscription's
  // id.
  handler.kind_ = ExchangeHandler::Kind::kPriming;
  handler.subscription_ = subscription;
  handler.cursor_ = ReportCursor();
  SendNextChunk(handler);
}

void InteractionModelEngine::OnPrimingDone(ExchangeHandler& handler) {
  Subscription& subscription = *handler.subscription_;
  MutableByteSpan out(tx_);
  // Sent after the peer's StatusResponse to the last priming chunk; no answer is expected.
  CHIP_ERROR err = BuildSubscribeResponse(subscription.id_, subscription.max_interval_s_, out);
  if (err.IsSuccess()) err = Send(handler, MsgType::SubscribeResponse, out, false);
  if (!err.IsSuccess()) {
    ReleaseAndEnd(handler, true);
    return;
  }
  Release(handler, true);
  // Set only after a successful send; from here on the timers may report.
  subscription.active_ = true;
  ChipLogProgress(IM, "subscription 0x%08lx: intervals %u..%u s", static_cast<unsigned long>(subscription.id_),
                  subscription.min_interval_s_, subscription.max_interval_s_);
  // Changes recorded while priming are reported as soon as the minimum interval allows.
  RestartIntervals(subscription);
}

void InteractionModelEngine::RestartIntervals(Subscription& subscription) {
  // A minimum of 0 lets changes be reported at once; otherwise a timer sets min_elapsed_.
  subscription.min_elapsed_ = subscription.min_interval_s_ == 0;
  if (!subscription.min_elapsed_) layer_->StartTimer(Seconds(subscription.min_interval_s_), OnMinIntervalElapsed, &subscription);
  // The maximum interval counts from now, so the keep-alive comes max_interval_s_ after the last
  // report.
  layer_->StartTimer(Seconds(subscription.max_interval_s_), OnMaxIntervalElapsed, &subscription);
  if (subscription.min_elapsed_ && (subscription.dirty_count_ > 0 || subscription.all_dirty_)) {
    // Changes already waiting are sent from the event loop, not from inside this call.
    layer_->ScheduleWork(OnReportDue, &subscription);
  }
}

void InteractionModelEngine::OnAttributeChanged(const ConcreteAttributePath& path) {
  // A subscription still priming records the change too: its priming may
  // have read the value before it changed.
  for (Subscription& subscription : subscriptions_) {
    if (!subscription.in_use()) continue;
    const ReadParams& params = subscription.request_.read;
    bool covered = false;
    // Covered when any requested path matches.
    for (size_t i = 0; i < params.path_count && !covered; i++) covered = params.paths[i].Matches(path);
    if (!covered) continue;
    bool known = subscription.all_dirty_;
    for (size_t i = 0; i < subscription.dirty_count_ && !known; i++) known = subscription.dirty_[i] == path;
    if (!known) {
      // Duplicates are recorded once; with kMaxDirtyPaths (8) distinct paths held, a ninth sets
      // all_dirty_, and later changes need no recording.
      if (subscription.dirty_count_ < kMaxDirtyPaths) {
        subscription.dirty_[subscription.dirty_count_++] = path;
      } else {
        subscription.all_dirty_ = true;
      }
    }
    // Reported from the event loop: a change arrives in the middle of
    // another interaction, whose message is still being built.
    if (subscription.min_elapsed_ && !subscription.reporting_) layer_->ScheduleWork(OnReportDue, &subscription);
  }
}

void InteractionModelEngine::OnMinIntervalElapsed(System::Layer* layer, void* state) {
  (void)layer;
  Subscription& subscription = *static_cast<Subscription*>(state);
  // Also reached from StartReport's one-second retry.
  subscription.min_elapsed_ = true;
  OnReportDue(layer, state);
}

void InteractionModelEngine::OnReportDue(System::Layer* layer, void* state) {
  (void)layer;
  Subscription& subscription = *static_cast<Subscription*>(state);
  // A scheduled call may come after the subscription ended, a report began or the minimum was
  // restarted, so each is checked again.
  if (!subscription.in_use() || !subscription.active_ || subscription.reporting_ || !subscription.min_elapsed_) return;
  if (subscription.dirty_count_ == 0 && !subscription.all_dirty_) return;
  subscription.engine_->StartReport(subscription);
}

void InteractionModelEngine::OnMaxIntervalElapsed(System::Layer* layer, void* state) {
  (void)layer;
  Subscription& subscription = *static_cast<Subscription*>(state);
  if (!subscription.in_use() || !subscription.active_ || subscription.reporting_) return;
  InteractionModelEngine& engine = *subscription.engine_;
  // A report of changes doubles as the keep-alive; with none pending an empty report goes.
  if (subscription.dirty_count_ > 0 || subscription.all_dirty_) {
    engine.StartReport(subscription);  // a report of changes keeps it alive as well
  } else {
    engine.SendKeepAlive(subscription);
  }
}

void InteractionModelEngine::StartReport(Subscription& subscription) {
  ExchangeHandler* handler = nullptr;
  // Reports share the handler pool with incoming interactions.
  for (ExchangeHandler& candidate : handlers_) {
    if (candidate.state_ == ExchangeHandler::State::kFree) {
      handler = &candidate;
      break;
    }
  }
  if (handler == nullptr) {
    // Every interaction is busy: try again in a second.
    subscription.min_elapsed_ = false;
    layer_->StartTimer(Seconds(1), OnMinIntervalElapsed, &subscription);
    return;
  }
  // The report's exchange is started on the subscription's own session, with the handler as its
  // delegate.
  Messaging::ExchangeContext* exchange = exchanges_->NewContext(subscription.session_, handler);
  if (exchange == nullptr) {
    ChipLogError(IM, "subscription 0x%08lx: no exchange on its session: it ends",
                 static_cast<unsigned long>(subscription.id_));
    EndSubscription(subscription);
    return;
  }
  // The pending changes move into the reporting set and are cleared: with 3 dirty paths,
  // reporting_count_ becomes 3 and dirty_count_ 0, so changes during the report wait for the next
  // one.
  subscription.report_all_ = subscription.all_dirty_;
  subscription.reporting_count_ = subscription.dirty_count_;
  for (size_t i = 0; i < subscription.dirty_count_; i++) subscription.reporting_paths_[i] = subscription.dirty_[i];
  subscription.dirty_count_ = 0;
  subscription.all_dirty_ = false;
  subscription.reporting_ = true;
  handler->state_ = ExchangeHandler::State::kAwaitStatus;
  handler->exchange_ = exchange;
  handler->kind_ = ExchangeHandler::Kind::kReport;
  handler->subscription_ = &subscription;
  handler->cursor_ = ReportCursor();
  // On a failed send SendNextChunk releases the handler and ends the subscription.
  SendNextChunk(*handler);
}

void InteractionModelEngine::OnReportDone(ExchangeHandler& handler) {
  Subscription* subscription = handler.subscription_;
  Release(handler, true);
  // The handler is freed first; if the subscription still exists, its intervals restart and
  // waiting changes get scheduled.
  if (subscription != nullptr && subscription->in_use()) RestartIntervals(*subscription);
}

void InteractionModelEngine::SendKeepAlive(Subscription& subscription) {
  // The keep-alive needs no pooled handler, so it goes even when every handler is busy; busy_ only
  // answers any message on it.
  Messaging::ExchangeContext* exchange = exchanges_->NewContext(subscription.session_, &busy_);
  if (exchange == nullptr) {
    ChipLogError(IM, "subscription 0x%08lx: no exchange on its session: it ends",
                 static_cast<unsigned long>(subscription.id_));
    EndSubscription(subscription);
    return;
  }
  ReportDataBuilder builder;
  size_t length = 0;
  CHIP_ERROR err = builder.Begin(MutableByteSpan(tx_), &subscription.id_);
  // An empty report with the subscription's id, no moreChunked, asking for no answer.
  if (err.IsSuccess()) err = builder.Finish(false, true, length);
  if (err.IsSuccess()) {
    err = exchange->SendMessage(Protocols::kInteractionModel, static_cast<uint8_t>(MsgType::ReportData),
                                ByteSpan(tx_, length), Messaging::SendFlags::kNone);
  }
  // Closed whether or not the send worked.
  exchange->Close();
  if (!err.IsSuccess()) {
    ChipLogError(IM, "subscription 0x%08lx: the keep-alive did not go (%s): it ends",
                 static_cast<unsigned long>(subscription.id_), ErrorStr(err));
    EndSubscription(subscription);
    return;
  }
  RestartIntervals(subscription);
}

void InteractionModelEngine::OnSessionReleased(uint16_t local_session_id) {
  for (Subscription& subscription : subscriptions_) {
    // Every subscription on the released session ends.
    if (subscription.in_use() && subscription.session_ == local_session_id) EndSubscription(subscription);
  }
}

void InteractionModelEngine::EndSubscription(Subscription& subscription) {
  // A second call on an ended subscription does nothing.
  if (!subscription.in_use()) return;
  ChipLogProgress(IM, "subscription 0x%08lx ends", static_cast<unsigned long>(subscription.id_));
  layer_->CancelTimer(OnMinIntervalElapsed, &subscription);
  layer_->CancelTimer(OnMaxIntervalElapsed, &subscription);
  // With its timers cancelled, no callback runs against the freed slot; OnReportDue also checks
  // in_use.
  layer_->CancelTimer(OnReportDue, &subscription);
  for (ExchangeHandler& handler : handlers_) {
    if (handler.state_ != ExchangeHandler::State::kFree && handler.subscription_ == &subscription) {
      // Handlers still priming or reporting for it are freed and their exchanges closed.
      Release(handler, true);
    }
  }
  // A null engine_ frees the slot for HandleSubscribe.
  subscription.engine_ = nullptr;
  subscription.active_ = false;
  subscription.reporting_ = false;
}

}  // namespace app
}  // namespace chip
