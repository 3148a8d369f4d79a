// The engine's message handling: the exchange pool, Write, Invoke, timed
// interactions and the cluster servers' registries.
#include "InteractionModelEngine.h"

#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>

namespace chip {
namespace app {

using Messaging::ExchangeContext;
using Messaging::SendFlags;

namespace {

// The fields of a command that came without any: an empty structure.
constexpr uint8_t kEmptyFields[] = {0x15, 0x18};

// True only for attribute ids 0xFFF8 through 0xFFFB inclusive. WriteOne uses it so that such an id
// with no metadata answers UnsupportedWrite rather than UnsupportedAttribute.
bool IsGlobalListAttribute(AttributeId id) { return id >= 0xFFF8 && id <= 0xFFFB; }

}  // namespace

// ---- set-up and registries -------------------------------------------------

CHIP_ERROR InteractionModelEngine::Init(Messaging::ExchangeManager* exchanges, System::Layer* layer,
                                        const Access::AccessControl* access, AttributeStore* store) {
  // All four pointers are required. When any of them is null, nothing is stored and the call
  // returns CHIP_ERROR_INVALID_ARGUMENT.
  VerifyOrReturnError(exchanges != nullptr && layer != nullptr && access != nullptr && store != nullptr,
                      CHIP_ERROR_INVALID_ARGUMENT);
  exchanges_ = exchanges;
  layer_ = layer;
  access_ = access;
  store_ = store;
  // Each pool slot is reset to a fresh handler and pointed back at this engine. The handler's
  // callbacks reach Dispatch and ReleaseAndEnd through that pointer.
  for (ExchangeHandler& handler : handlers_) {
    handler = ExchangeHandler();
    handler.engine_ = this;
  }
  // The store listener is added before the protocol handler is registered. When it cannot be
  // added, Init fails with CHIP_ERROR_NO_MEMORY and no interaction messages are taken.
  VerifyOrReturnError(store_->AddListener(this), CHIP_ERROR_NO_MEMORY);
  return exchanges_->RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, this);
}

void InteractionModelEngine::Shutdown() {
  // Shutdown clears exchanges_ at its end, so a second call returns here and does nothing.
  if (exchanges_ == nullptr) return;
  // Every subscription in use is ended first. Then every busy handler is released with its
  // exchange closed, and finally Init's listener and registration are undone.
  for (Subscription& subscription : subscriptions_) {
    if (subscription.in_use()) EndSubscription(subscription);
  }
  for (ExchangeHandler& handler : handlers_) {
    if (handler.state_ != ExchangeHandler::State::kFree) Release(handler, true);
  }
  store_->RemoveListener(this);
  exchanges_->UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
  exchanges_ = nullptr;
}

// Register unlinks the item first and then puts it at the head. Registering it again therefore
// moves it to the front, and a later registration for the same endpoint and cluster shadows
// earlier ones in Find.
void InteractionModelEngine::RegisterCommandHandler(CommandHandlerInterface* handler) {
  command_handlers_.Register(handler);
}
void InteractionModelEngine::UnregisterCommandHandler(CommandHandlerInterface* handler) {
  command_handlers_.Unregister(handler);
}
void InteractionModelEngine::RegisterAttributeAccess(AttributeAccessInterface* access) {
  attribute_access_.Register(access);
}
void InteractionModelEngine::UnregisterAttributeAccess(AttributeAccessInterface* access) {
  attribute_access_.Unregister(access);
}

// Access is granted only when the access-control check returns CHIP_NO_ERROR. Any error counts as
// a denial.
bool InteractionModelEngine::Allowed(const Access::SubjectDescriptor& subject, EndpointId endpoint,
                                     ClusterId cluster, Access::Privilege privilege) const {
  return access_->Check(subject, Access::RequestPath{cluster, endpoint}, privilege) == CHIP_NO_ERROR;
}

size_t InteractionModelEngine::SubscriptionCount() const {
  size_t count = 0;
  // Counts slots that are both in use and active; each bool adds 0 or 1.
  for (const Subscription& subscription : subscriptions_) count += subscription.in_use() && subscription.active_;
  return count;
}

// ---- exchanges -------------------------------------------------------------

CHIP_ERROR InteractionModelEngine::OnUnsolicitedMessageReceived(const PayloadHeader& header,
                                                                const Messaging::SessionInfo& session,
                                                                Messaging::ExchangeDelegate*& delegate) {
  (void)header;
  // Only PASE and CASE sessions get a pool slot. For any other mode the delegate is null, so
  // nothing takes the exchange, yet the call still reports success.
  if (session.subject.auth_mode != Access::AuthMode::kPase && session.subject.auth_mode != Access::AuthMode::kCase) {
    ChipLogError(IM, "an interaction on an unsecured session is dropped: interactions need PASE or CASE");
    delegate = nullptr;
    return CHIP_NO_ERROR;
  }
  // The first free slot is claimed in state kNew with no exchange yet.
  // ExchangeHandler::OnMessageReceived binds the exchange when the first message arrives.
  for (ExchangeHandler& handler : handlers_) {
    if (handler.state_ == ExchangeHandler::State::kFree) {
      handler.state_ = ExchangeHandler::State::kNew;
      handler.exchange_ = nullptr;
      delegate = &handler;
      return CHIP_NO_ERROR;
    }
  }
  // With every slot busy, the shared busy_ responder takes the exchange. It keeps no per-exchange
  // state, so it can serve any number of these at once.
  ChipLogError(IM, "all %u interactions are busy: the request is answered Busy", static_cast<unsigned>(kMaxExchanges));
  delegate = &busy_;
  return CHIP_NO_ERROR;
}

CHIP_ERROR BusyResponder::OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header, ByteSpan payload) {
  (void)header;
  (void)payload;
  // The Busy status is built into a 16-byte stack buffer. If building it fails, nothing is sent,
  // but the exchange is still closed.
  uint8_t buffer[16];
  MutableByteSpan out(buffer);
  if (BuildStatusResponse(Status::Busy, out).IsSuccess()) {
    exchange->SendMessage(Protocols::kInteractionModel, static_cast<uint8_t>(MsgType::StatusResponse), out,
                          SendFlags::kNone);
  }
  exchange->Close();
  return CHIP_NO_ERROR;
}

CHIP_ERROR ExchangeHandler::OnMessageReceived(ExchangeContext* exchange, const PayloadHeader& header,
                                              ByteSpan payload) {
  // The first message binds this handler to its exchange. A message from any other exchange after
  // that is refused with CHIP_ERROR_INCORRECT_STATE.
  if (state_ == State::kFree) return CHIP_ERROR_INCORRECT_STATE;
  if (exchange_ == nullptr) exchange_ = exchange;
  if (exchange != exchange_) return CHIP_ERROR_INCORRECT_STATE;
  return engine_->Dispatch(*this, header, payload);
}

// Only the bound exchange of a busy handler counts here. The interaction and any subscription end,
// and the exchange is left for the manager to close.
void ExchangeHandler::OnResponseTimeout(ExchangeContext* exchange) {
  if (exchange != exchange_ || state_ == State::kFree) return;
  ChipLogError(IM, "the peer did not answer on exchange %u: the interaction ends", exchange->GetExchangeId());
  engine_->ReleaseAndEnd(*this, false);  // the manager closes the exchange after this call
}

// The exchange is not closed here, because it is already closing.
void ExchangeHandler::OnExchangeClosing(ExchangeContext* exchange) {
  if (exchange != exchange_ || state_ == State::kFree) return;
  // Gone under us: its session was released, or the peer never acknowledged.
  engine_->ReleaseAndEnd(*this, false);
}

// The exchange pointer is saved before the slot is reset, so it can still be closed afterwards.
// The timed-window timer is cancelled with the same handler pointer it was started with.
void InteractionModelEngine::Release(ExchangeHandler& handler, bool close_exchange) {
  layer_->CancelTimer(OnTimedDeadline, &handler);
  ExchangeContext* exchange = handler.exchange_;
  // Only a kReport handler clears its subscription's reporting_ flag; other kinds leave the flag
  // as it is.
  if (handler.subscription_ != nullptr && handler.kind_ == ExchangeHandler::Kind::kReport) {
    handler.subscription_->reporting_ = false;
  }
  handler.state_ = ExchangeHandler::State::kFree;
  handler.exchange_ = nullptr;
  handler.subscription_ = nullptr;
  handler.more_ = false;
  handler.timed_expired_ = false;
  if (close_exchange && exchange != nullptr) exchange->Close();
}

// The subscription pointer is read before Release, which clears handler.subscription_. The
// subscription is ended only after the slot is already free.
void InteractionModelEngine::ReleaseAndEnd(ExchangeHandler& handler, bool close_exchange) {
  Subscription* subscription = handler.subscription_;
  Release(handler, close_exchange);
  if (subscription != nullptr) EndSubscription(*subscription);
}

CHIP_ERROR InteractionModelEngine::Send(ExchangeHandler& handler, MsgType type, ByteSpan payload,
                                        bool expect_response) {
  // A send failure is only logged here; each caller decides what the returned error means for the
  // interaction.
  CHIP_ERROR err = handler.exchange_->SendMessage(Protocols::kInteractionModel, static_cast<uint8_t>(type), payload,
                                                  expect_response ? SendFlags::kExpectResponse : SendFlags::kNone);
  if (!err.IsSuccess()) {
    ChipLogError(IM, "sending message type %u failed: %s", static_cast<unsigned>(type), ErrorStr(err));
  }
  return err;
}

void InteractionModelEngine::SendStatusAndClose(ExchangeHandler& handler, Status status) {
  // Builds into the shared tx_ buffer. If the status cannot be built, nothing is sent, but the
  // handler is released, its exchange closed and any subscription ended in every case.
  MutableByteSpan out(tx_);
  if (BuildStatusResponse(status, out).IsSuccess()) Send(handler, MsgType::StatusResponse, out, false);
  ReleaseAndEnd(handler, true);
}

CHIP_ERROR InteractionModelEngine::Dispatch(ExchangeHandler& handler, const PayloadHeader& header, ByteSpan payload) {
  using State = ExchangeHandler::State;
  // A message of any other protocol is answered InvalidAction and ends the interaction, whatever
  // state the handler is in.
  const MsgType type = static_cast<MsgType>(header.opcode);
  if (header.protocol_id != Protocols::kInteractionModel) {
    SendStatusAndClose(handler, Status::InvalidAction);
    return CHIP_NO_ERROR;
  }
  // The handler's state decides which messages are accepted. kNew takes any of the five request
  // types, and each later state takes only the follow-up it waits for. Anything else breaks out to
  // the InvalidAction answer below.
  switch (handler.state_) {
    case State::kNew:
      switch (type) {
        case MsgType::ReadRequest: HandleRead(handler, payload); return CHIP_NO_ERROR;
        case MsgType::SubscribeRequest: HandleSubscribe(handler, payload); return CHIP_NO_ERROR;
        case MsgType::WriteRequest: HandleWrite(handler, payload, false); return CHIP_NO_ERROR;
        case MsgType::InvokeRequest: HandleInvoke(handler, payload, false); return CHIP_NO_ERROR;
        case MsgType::TimedRequest: HandleTimedRequest(handler, payload); return CHIP_NO_ERROR;
        default: break;
      }
      break;
    case State::kAwaitTimedAction:
      if (type == MsgType::WriteRequest || type == MsgType::InvokeRequest) {
        // timed_expired_ is set either by OnTimedDeadline or when the timer could not be started.
        // In both cases the action is answered Timeout instead of being performed.
        if (handler.timed_expired_) {
          ChipLogError(IM, "a timed interaction came after its deadline: answered Timeout");
          SendStatusAndClose(handler, Status::Timeout);
          return CHIP_NO_ERROR;
        }
        // The timer is cancelled before the action is handled, so the deadline cannot fire while
        // the action runs. Passing timed=true then requires the request itself to say it is timed.
        layer_->CancelTimer(OnTimedDeadline, &handler);
        if (type == MsgType::WriteRequest) {
          HandleWrite(handler, payload, true);
        } else {
          HandleInvoke(handler, payload, true);
        }
        return CHIP_NO_ERROR;
      }
      break;
    case State::kAwaitWriteChunk:
      if (type == MsgType::WriteRequest) {
        HandleWrite(handler, payload, false);
        return CHIP_NO_ERROR;
      }
      break;
    case State::kAwaitStatus:
      if (type == MsgType::StatusResponse) {
        Status status = Status::Failure;
        // A status response that cannot be parsed counts as Failure. Success with more_ set sends
        // the next chunk; without it, the handler's kind picks whether priming or a report has
        // finished.
        if (ParseStatusResponse(payload, status).IsSuccess() && status == Status::Success) {
          if (handler.more_) {
            SendNextChunk(handler);
          } else if (handler.kind_ == ExchangeHandler::Kind::kPriming) {
            OnPrimingDone(handler);
          } else {
            OnReportDone(handler);
          }
          return CHIP_NO_ERROR;
        }
        ChipLogError(IM, "the peer refused a report (status 0x%02x): the interaction ends",
                     static_cast<unsigned>(status));
        // Any status other than Success ends the interaction and its subscription, if it has one.
        ReleaseAndEnd(handler, true);
        return CHIP_NO_ERROR;
      }
      break;
    // ExchangeHandler::OnMessageReceived already refuses a free handler; this case returns the
    // same error.
    case State::kFree: return CHIP_ERROR_INCORRECT_STATE;
  }
  ChipLogError(IM, "message type 0x%02x is not expected here: answered InvalidAction", header.opcode);
  SendStatusAndClose(handler, Status::InvalidAction);
  return CHIP_NO_ERROR;
}

// ---- timed interactions ----------------------------------------------------

void InteractionModelEngine::HandleTimedRequest(ExchangeHandler& handler, ByteSpan payload) {
  // A TimedRequest is answered Success with a response expected, because the timed action must
  // follow on the same exchange. If that answer cannot be built or sent, the slot is freed and the
  // exchange closed.
  uint16_t timeout_ms = 0;
  if (!ParseTimedRequest(payload, timeout_ms).IsSuccess()) {
    ChipLogError(IM, "a malformed TimedRequest: answered InvalidAction");
    SendStatusAndClose(handler, Status::InvalidAction);
    return;
  }
  MutableByteSpan out(tx_);
  if (!BuildStatusResponse(Status::Success, out).IsSuccess() ||
      !Send(handler, MsgType::StatusResponse, out, true).IsSuccess()) {
    Release(handler, true);
    return;
  }
  // The window runs from here. For example, with timeout_ms 500, an action arriving after 500 ms
  // finds timed_expired_ set, and Dispatch answers it Timeout.
  handler.state_ = ExchangeHandler::State::kAwaitTimedAction;
  handler.timed_expired_ = false;
  if (!layer_->StartTimer(System::Clock::Timeout(timeout_ms), OnTimedDeadline, &handler).IsSuccess()) {
    handler.timed_expired_ = true;  // no timer: the window is closed at once rather than left open
  }
}

void InteractionModelEngine::OnTimedDeadline(System::Layer* layer, void* state) {
  (void)layer;
  // Only the flag is set; the handler is not released. A late action is therefore still answered
  // Timeout in Dispatch.
  static_cast<ExchangeHandler*>(state)->timed_expired_ = true;
}

// ---- Write -----------------------------------------------------------------

void InteractionModelEngine::HandleWrite(ExchangeHandler& handler, ByteSpan payload, bool timed) {
  WriteRequestParser request;
  if (!request.Init(payload).IsSuccess()) {
    ChipLogError(IM, "a malformed WriteRequest: answered InvalidAction");
    SendStatusAndClose(handler, Status::InvalidAction);
    return;
  }
  // The request's own timed flag must match how it arrived. A timed flag without a preceding
  // TimedRequest is answered TimedRequestMismatch, and so is a missing flag after one.
  if (request.timed() != timed) {
    SendStatusAndClose(handler, Status::TimedRequestMismatch);
    return;
  }
  // Nothing is written when one of the attributes wants a timed write and
  // this is not one.
  AttributeDataView data;
  // This first pass only reads metadata and writes nothing. Paths with no metadata are skipped
  // here and get their status in the writing pass.
  while (!timed && request.Next(data).IsSuccess()) {
    const EndpointMetadata* endpoint = FindEndpoint(data.path.endpoint);
    const ClusterMetadata* cluster = endpoint ? endpoint->FindCluster(data.path.cluster) : nullptr;
    const AttributeMetadata* meta = cluster ? cluster->FindAttribute(data.path.attribute) : nullptr;
    if (meta != nullptr && meta->Has(AttributeFlags::kTimedWrite)) {
      SendStatusAndClose(handler, Status::NeedsTimedInteraction);
      return;
    }
  }
  // Rewinds the parser to the first entry for the writing pass; the same payload already parsed
  // successfully above.
  request.Init(payload);
  WriteResponseBuilder response;
  CHIP_ERROR err = response.Begin(MutableByteSpan(tx_));
  // Each entry adds its status to the response in order. The loop stops at the first builder
  // error, for instance when tx_ is full. The whole request is then answered ResourceExhausted,
  // and writes already made stay applied.
  while (err.IsSuccess() && request.Next(data).IsSuccess()) {
    const ConcreteAttributePath path{data.path.endpoint, data.path.cluster, data.path.attribute};
    const Status status = WriteOne(handler, data, timed);
    if (status != Status::Success) {
      ChipLogProgress(IM, "write of %u/0x%lx/0x%lx: status 0x%02x", path.endpoint, static_cast<unsigned long>(path.cluster),
                      static_cast<unsigned long>(path.attribute), static_cast<unsigned>(status));
    }
    err = response.AddStatus(path, status);
  }
  size_t length = 0;
  if (err.IsSuccess()) err = response.Finish(length);
  if (!err.IsSuccess()) {
    SendStatusAndClose(handler, Status::ResourceExhausted);
    return;
  }
  // With suppress_response nothing is sent, but the chunk handling below still runs. When more
  // chunks follow, the send expects a response, and the handler waits in kAwaitWriteChunk.
  if (!request.suppress_response()) Send(handler, MsgType::WriteResponse, ByteSpan(tx_, length), request.more_chunked());
  if (request.more_chunked()) {
    handler.state_ = ExchangeHandler::State::kAwaitWriteChunk;
  } else {
    Release(handler, true);
  }
}

// The checks run in a fixed order, and the first one that fails gives the status. Access is
// checked before the attribute is looked up, so a subject without write privilege gets
// UnsupportedAccess whatever the attribute id.
Status InteractionModelEngine::WriteOne(ExchangeHandler& handler, AttributeDataView& data, bool timed) {
  const ConcreteAttributePath path{data.path.endpoint, data.path.cluster, data.path.attribute};
  const EndpointMetadata* endpoint = FindEndpoint(path.endpoint);
  if (endpoint == nullptr) return Status::UnsupportedEndpoint;
  const ClusterMetadata* cluster = endpoint->FindCluster(path.cluster);
  if (cluster == nullptr) return Status::UnsupportedCluster;
  const Access::SubjectDescriptor& subject = handler.exchange_->GetSessionInfo().subject;
  if (!Allowed(subject, path.endpoint, path.cluster, RequiredWritePrivilege(path.cluster, path.attribute))) {
    return Status::UnsupportedAccess;
  }
  const AttributeMetadata* meta = cluster->FindAttribute(path.attribute);
  if (meta == nullptr) return IsGlobalListAttribute(path.attribute) ? Status::UnsupportedWrite : Status::UnsupportedAttribute;
  if (!meta->Has(AttributeFlags::kWritable)) return Status::UnsupportedWrite;
  if (meta->Has(AttributeFlags::kTimedWrite) && !timed) return Status::NeedsTimedInteraction;
  // Compared only when the request carries a data version, against the cluster's current version
  // in the store.
  if (data.has_data_version && data.data_version != store_->GetDataVersion(path.endpoint, path.cluster)) {
    return Status::DataVersionMismatch;
  }
  // A path with a list index means the value is a single item to append. Only list attributes
  // accept that; any other attribute gets InvalidAction.
  const bool list_item = data.path.has_list_index;
  if (list_item && meta->type != AttributeType::kList) return Status::InvalidAction;
  AttributeAccessInterface* access = attribute_access_.Find(path.endpoint, path.cluster);
  if (meta->Has(AttributeFlags::kExternal)) {
    if (access == nullptr) return Status::UnsupportedWrite;
    AttributeValueDecoder decoder(data.data, subject, list_item);
    const Status status = access->Write(path, decoder);
    // Only a Success from the server marks the path changed in the store; any other status is
    // returned as it is.
    if (status == Status::Success) store_->MarkChanged(path);
    return status;
  }
  // A non-external attribute is decoded into the store, and the store's status becomes the answer.
  return store_->Decode(path, data.data);
}

// ---- Invoke ----------------------------------------------------------------

void InteractionModelEngine::HandleInvoke(ExchangeHandler& handler, ByteSpan payload, bool timed) {
  InvokeRequestParser request;
  CommandDataView data;
  // Exactly one command per request is accepted. For example, a request with zero or two commands
  // is answered InvalidAction.
  if (!request.Init(payload).IsSuccess() || request.command_count() != 1 || !request.Next(data).IsSuccess()) {
    ChipLogError(IM, "a malformed InvokeRequest (or not exactly one command): answered InvalidAction");
    SendStatusAndClose(handler, Status::InvalidAction);
    return;
  }
  if (request.timed() != timed) {
    SendStatusAndClose(handler, Status::TimedRequestMismatch);
    return;
  }
  const EndpointMetadata* endpoint = FindEndpoint(data.path.endpoint);
  const ClusterMetadata* cluster = endpoint ? endpoint->FindCluster(data.path.cluster) : nullptr;
  const CommandMetadata* command = cluster ? cluster->FindAcceptedCommand(data.path.command) : nullptr;
  // Like the write pre-check, this runs before the response begins. A timed-only command sent
  // untimed therefore gets a bare StatusResponse, while unknown commands pass here and get their
  // status from InvokeOne.
  if (command != nullptr && command->timed && !timed) {
    SendStatusAndClose(handler, Status::NeedsTimedInteraction);
    return;
  }
  InvokeResponseBuilder response;
  CHIP_ERROR err = response.Begin(MutableByteSpan(tx_));
  if (err.IsSuccess()) {
    CommandHandler command_handler(response, handler.exchange_->GetSessionInfo());
    const Status status = InvokeOne(command_handler, data, timed);
    // Success from InvokeOne only means the handler was called. If that handler did not answer,
    // the command gets Failure; any other status from InvokeOne is used as the command's status.
    if (!command_handler.answered()) command_handler.AddStatus(data.path, status == Status::Success ? Status::Failure : status);
  }
  size_t length = 0;
  if (err.IsSuccess()) err = response.Finish(length);
  if (!err.IsSuccess()) {
    SendStatusAndClose(handler, Status::ResourceExhausted);
    return;
  }
  // An invoke never waits for a follow-up message, so the slot is freed right after the answer, or
  // after no answer when it is suppressed.
  if (!request.suppress_response()) Send(handler, MsgType::InvokeResponse, ByteSpan(tx_, length), false);
  Release(handler, true);
}

// Same order as WriteOne: endpoint, cluster, accepted command, then access. Timing and handler
// lookup come after that, so denied subjects learn nothing about the handler.
Status InteractionModelEngine::InvokeOne(CommandHandler& command_handler, CommandDataView& data, bool timed) {
  const ConcreteCommandPath& path = data.path;
  const EndpointMetadata* endpoint = FindEndpoint(path.endpoint);
  if (endpoint == nullptr) return Status::UnsupportedEndpoint;
  const ClusterMetadata* cluster = endpoint->FindCluster(path.cluster);
  if (cluster == nullptr) return Status::UnsupportedCluster;
  const CommandMetadata* command = cluster->FindAcceptedCommand(path.command);
  if (command == nullptr) return Status::UnsupportedCommand;
  if (!Allowed(command_handler.GetSubjectDescriptor(), path.endpoint, path.cluster,
               RequiredInvokePrivilege(path.cluster, path.command))) {
    return Status::UnsupportedAccess;
  }
  if (command->timed && !timed) return Status::NeedsTimedInteraction;
  // Find returns the newest registration matching this endpoint and cluster.
  CommandHandlerInterface* handler = command_handlers_.Find(path.endpoint, path.cluster);
  if (handler == nullptr) {
    ChipLogError(IM, "no server takes commands of cluster 0x%lx on endpoint %u yet",
                 static_cast<unsigned long>(path.cluster), path.endpoint);
    return Status::UnsupportedCommand;
  }
  TLV::TLVReader fields;
  // A request without fields gets a reader on a constant empty structure. Next positions the
  // reader on it, so handlers can enter the container just as they would with real fields.
  if (data.has_fields) {
    fields = data.fields;
  } else {
    fields.Init(kEmptyFields, sizeof(kEmptyFields));
    fields.Next();
  }
  CommandHandlerInterface::HandlerContext context{command_handler, path, fields};
  handler->InvokeCommand(context);
  return Status::Success;
}

// Dropped when the command already has an answer. If the status does not fit, Answered puts
// Failure in its place.
void CommandHandler::AddStatus(const ConcreteCommandPath& path, Status status) {
  if (MayAnswer(path)) Answered(path, response_.AddStatus(path, status));
}

bool CommandHandler::MayAnswer(const ConcreteCommandPath& request_path) const {
  if (!answered_) return true;
  ChipLogError(IM, "command 0x%lx answered twice: the second answer is dropped",
               static_cast<unsigned long>(request_path.command));
  return false;
}

// answered_ is set even when adding the answer failed, so any later answer is dropped. The Failure
// status then stands in for the answer that did not fit.
void CommandHandler::Answered(const ConcreteCommandPath& request_path, CHIP_ERROR err) {
  answered_ = true;
  if (!err.IsSuccess()) {
    ChipLogError(IM, "the answer to command 0x%lx does not fit: answered Failure",
                 static_cast<unsigned long>(request_path.command));
    response_.AddStatus(request_path, Status::Failure);
  }
}

}  // namespace app
}  // namespace chip
