// The Interaction Model engine: the handler of protocol 1 (Read, Subscribe,
// Write, Invoke, TimedRequest) over the data model's tables, its attribute
// store and the cluster servers registered with it.
//
//   - Read: concrete and wildcard attribute paths. A wildcard that matches
//     nothing gives nothing; a concrete path that fails gives an
//     AttributeStatusIB. Clusters whose DataVersionFilter matches are left
//     out. Reports go in chunks of at most kMaxPayloadBytes: moreChunked and
//     a StatusResponse from the peer between chunks; a list too long for
//     one chunk goes as an empty list, then one report per item.
//   - Write: concrete paths, each answered with its status; writable,
//     bounds, privileges and timed interactions checked first.
//   - Invoke: one command per request, dispatched to the cluster's
//     CommandHandlerInterface; UnsupportedEndpoint/Cluster/Command for what
//     the tables lack.
//   - Subscribe: priming reports, the peer's StatusResponse, then
//     SubscribeResponse; afterwards reports of changed attributes on
//     exchanges this node starts, no sooner than the minimum interval, and
//     an empty report at the maximum interval when nothing changed. A
//     subscription ends with its session or an unanswered report.
//   - Every path is checked with the access control and the data model's
//     privileges: a denied concrete path is UnsupportedAccess, a denied
//     expansion of a wildcard is left out.
//   - A malformed or unexpected message is answered with StatusResponse
//     InvalidAction and logged; the exchange closes, the engine goes on.
//
// Fixed pools: kMaxExchanges interactions at a time (more are answered
// Busy), kMaxSubscriptions subscriptions (more: ResourceExhausted).
// Context: the Matter thread, under the stack lock, for every call.
#pragma once

#include <access/AccessControl.h>
#include <system/SystemLayer.h>

#include "AttributeAccessInterface.h"
#include "CommandHandler.h"
#include "ExchangeDelegate.h"
#include "attribute_storage.h"
#include "im_messages.h"

namespace chip {
namespace app {

class InteractionModelEngine;

// Where a read or report stands between chunks.
struct ReportCursor {
  size_t path = 0;       // index into the request's paths
  size_t endpoint = 0;   // table indices within the path's expansion
  size_t cluster = 0;
  size_t attribute = 0;  // table attributes, then the generated global lists
  AttributeValueEncoder::ListProgress list;
};

constexpr size_t kMaxDirtyPaths = 8;

class Subscription {
 public:
  bool in_use() const { return engine_ != nullptr; }

 private:
  friend class InteractionModelEngine;
  friend class ExchangeHandler;

  InteractionModelEngine* engine_ = nullptr;
  uint32_t id_ = 0;
  uint16_t session_ = 0;
  Access::SubjectDescriptor subject_;
  SubscribeParams request_;
  uint16_t min_interval_s_ = 0;
  uint16_t max_interval_s_ = 0;
  bool active_ = false;            // SubscribeResponse has gone
  bool min_elapsed_ = true;        // a change may be reported now
  bool reporting_ = false;         // a report's exchange is open
  bool all_dirty_ = false;         // more changes than dirty_ holds: report every path
  ConcreteAttributePath dirty_[kMaxDirtyPaths];
  size_t dirty_count_ = 0;
  // The changes the report being sent covers (taken from dirty_ at its start).
  bool report_all_ = false;
  ConcreteAttributePath reporting_paths_[kMaxDirtyPaths];
  size_t reporting_count_ = 0;
};

// One interaction on one exchange (the engine's pool).
class ExchangeHandler : public Messaging::ExchangeDelegate {
 public:
  enum class State : uint8_t {
    kFree,
    kNew,               // the first message is on its way
    kAwaitTimedAction,  // TimedRequest answered: Write or Invoke due before the deadline
    kAwaitWriteChunk,   // a chunked write goes on
    kAwaitStatus,       // a report went; the peer's StatusResponse is due
  };
  // What a report handler reports for.
  enum class Kind : uint8_t { kRead, kPriming, kReport };

  CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange, const PayloadHeader& header,
                               ByteSpan payload) override;
  void OnResponseTimeout(Messaging::ExchangeContext* exchange) override;
  void OnExchangeClosing(Messaging::ExchangeContext* exchange) override;

 private:
  friend class InteractionModelEngine;

  InteractionModelEngine* engine_ = nullptr;
  State state_ = State::kFree;
  Messaging::ExchangeContext* exchange_ = nullptr;
  Kind kind_ = Kind::kRead;
  bool timed_expired_ = false;
  bool more_ = false;                     // the chunk just sent had moreChunked
  Subscription* subscription_ = nullptr;  // priming or reporting for it
  ReadParams read_;                       // a plain read's request
  ReportCursor cursor_;
};

// Answers an interaction the pool has no room for with StatusResponse Busy.
class BusyResponder : public Messaging::ExchangeDelegate {
 public:
  CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* exchange, const PayloadHeader& header,
                               ByteSpan payload) override;
  void OnResponseTimeout(Messaging::ExchangeContext*) override {}
};

class InteractionModelEngine : public Messaging::UnsolicitedMessageHandler,
                               public Messaging::SessionReleaseDelegate,
                               public AttributeChangeListener {
 public:
  static constexpr size_t kMaxExchanges = 4;
  static constexpr size_t kMaxSubscriptions = 3;

  // Registers for protocol 1 and for the store's changes. `exchanges`,
  // `layer`, `access` and `store` outlive the engine.
  CHIP_ERROR Init(Messaging::ExchangeManager* exchanges, System::Layer* layer, const Access::AccessControl* access,
                  AttributeStore* store);
  // Ends every interaction and subscription, unregisters.
  void Shutdown();

  void RegisterCommandHandler(CommandHandlerInterface* handler);
  void UnregisterCommandHandler(CommandHandlerInterface* handler);
  void RegisterAttributeAccess(AttributeAccessInterface* access);
  void UnregisterAttributeAccess(AttributeAccessInterface* access);

  size_t SubscriptionCount() const;
  AttributeStore& store() { return *store_; }

  // UnsolicitedMessageHandler
  CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Messaging::SessionInfo& session,
                                          Messaging::ExchangeDelegate*& delegate) override;
  // SessionReleaseDelegate: the session's subscriptions end.
  void OnSessionReleased(uint16_t local_session_id) override;
  // AttributeChangeListener: subscriptions that cover the path report it.
  void OnAttributeChanged(const ConcreteAttributePath& path) override;

 private:
  friend class ExchangeHandler;

  // Message handling (InteractionModelEngine.cpp).
  CHIP_ERROR Dispatch(ExchangeHandler& handler, const PayloadHeader& header, ByteSpan payload);
  void HandleTimedRequest(ExchangeHandler& handler, ByteSpan payload);
  void HandleWrite(ExchangeHandler& handler, ByteSpan payload, bool timed);
  void HandleInvoke(ExchangeHandler& handler, ByteSpan payload, bool timed);
  Status WriteOne(ExchangeHandler& handler, AttributeDataView& data, bool timed);
  Status InvokeOne(CommandHandler& command, CommandDataView& data, bool timed);
  void SendStatusAndClose(ExchangeHandler& handler, Status status);
  CHIP_ERROR Send(ExchangeHandler& handler, MsgType type, ByteSpan payload, bool expect_response);
  void Release(ExchangeHandler& handler, bool close_exchange);
  // Release, then the end of the subscription the handler worked for.
  void ReleaseAndEnd(ExchangeHandler& handler, bool close_exchange);
  bool Allowed(const Access::SubjectDescriptor& subject, EndpointId endpoint, ClusterId cluster,
               Access::Privilege privilege) const;

  // Reports (ReadHandler.cpp).
  void HandleRead(ExchangeHandler& handler, ByteSpan payload);
  // Builds and sends the next chunk for `handler` (a read, a priming or a
  // subscription's report); the last one moves the handler on.
  void SendNextChunk(ExchangeHandler& handler);
  // Fills `builder` from `cursor`; true when every path is done.
  bool FillReport(ExchangeHandler& handler, ReportDataBuilder& builder, ReportCursor& cursor);
  // Encodes one attribute; CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit.
  CHIP_ERROR EncodeAttribute(ExchangeHandler& handler, TLV::TLVWriter& writer, const ConcreteAttributePath& path,
                             const AttributeMetadata* meta, bool concrete, AttributeValueEncoder::ListProgress& list);
  bool Included(const ExchangeHandler& handler, const ConcreteAttributePath& path) const;

  // Subscriptions (Subscriptions.cpp).
  void HandleSubscribe(ExchangeHandler& handler, ByteSpan payload);
  // The peer's StatusResponse to the last chunk of a priming or a report.
  void OnPrimingDone(ExchangeHandler& handler);
  void OnReportDone(ExchangeHandler& handler);
  void StartReport(Subscription& subscription);
  void SendKeepAlive(Subscription& subscription);
  void RestartIntervals(Subscription& subscription);
  void EndSubscription(Subscription& subscription);
  static void OnMinIntervalElapsed(System::Layer* layer, void* state);
  static void OnMaxIntervalElapsed(System::Layer* layer, void* state);
  static void OnReportDue(System::Layer* layer, void* state);
  static void OnTimedDeadline(System::Layer* layer, void* state);

  Messaging::ExchangeManager* exchanges_ = nullptr;
  System::Layer* layer_ = nullptr;
  const Access::AccessControl* access_ = nullptr;
  AttributeStore* store_ = nullptr;
  ClusterRegistry<CommandHandlerInterface> command_handlers_;
  ClusterRegistry<AttributeAccessInterface> attribute_access_;
  ExchangeHandler handlers_[kMaxExchanges];
  BusyResponder busy_;
  // Every message is built here, then copied by SendMessage.
  uint8_t tx_[kMaxPayloadBytes];
  Subscription subscriptions_[kMaxSubscriptions];
};

}  // namespace app
}  // namespace chip
