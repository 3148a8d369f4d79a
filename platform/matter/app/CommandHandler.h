// Commands: the CommandHandler a server answers one invoked command through,
// and the CommandHandlerInterface a cluster server registers with the engine
// to receive its cluster's commands (one per cluster instance, or per cluster
// on every endpoint; kept in a list through `next`, no heap).
//
// The engine has checked the path (endpoint, cluster, an accepted command),
// the privilege and the timed interaction before a handler sees the command.
// The handler answers exactly once: a status, or a response command with
// fields. Context: the Matter thread, under the stack lock, during the call.
#pragma once

#include <access/AccessControl.h>
#include <app/ConcreteAttributePath.h>
#include <lib/core/CHIPError.h>
#include <lib/core/TLV.h>
#include <lib/support/CodeUtils.h>
#include <protocols/interaction_model/StatusCode.h>

#include <optional>

#include "ClusterRegistry.h"

#include "ExchangeDelegate.h"
#include "im_messages.h"

namespace chip {
namespace app {

class CommandHandler {
 public:
  CommandHandler(InvokeResponseBuilder& response, const Messaging::SessionInfo& session)
      : response_(response), session_(session) {}

  // A status-only answer (a CommandStatusIB).
  void AddStatus(const ConcreteCommandPath& path, Status status);
  // A response command `response_id` of the request's cluster and endpoint;
  // `write_fields(writer)` writes its context-tagged fields. When it does
  // not fit, the answer becomes the status Failure.
  template <typename F>
  void AddResponse(const ConcreteCommandPath& request_path, CommandId response_id, F write_fields) {
    if (!MayAnswer(request_path)) return;
    const ConcreteCommandPath path{request_path.endpoint, request_path.cluster, response_id};
    const TLV::TLVWriter checkpoint = response_.writer();
    CHIP_ERROR err = response_.BeginCommandData(path);
    if (err.IsSuccess()) err = write_fields(response_.writer());
    if (err.IsSuccess()) err = response_.EndCommandData();
    if (!err.IsSuccess()) response_.writer() = checkpoint;
    Answered(request_path, err);
  }

  const Messaging::SessionInfo& GetSessionInfo() const { return session_; }
  const Access::SubjectDescriptor& GetSubjectDescriptor() const { return session_.subject; }
  FabricIndex GetAccessingFabricIndex() const { return session_.subject.fabric_index; }
  bool answered() const { return answered_; }

 private:
  // false (and logged) when the command has its answer already.
  bool MayAnswer(const ConcreteCommandPath& request_path) const;
  void Answered(const ConcreteCommandPath& request_path, CHIP_ERROR err);

  InvokeResponseBuilder& response_;
  const Messaging::SessionInfo& session_;
  bool answered_ = false;
};

class CommandHandlerInterface : public ClusterScope {
 public:
  struct HandlerContext {
    CommandHandler& handler;
    const ConcreteCommandPath& path;
    // On the command's fields structure (an empty one when the request had none).
    TLV::TLVReader& fields;
  };

  // `endpoint` absent: the cluster on every endpoint that has it.
  CommandHandlerInterface(std::optional<EndpointId> endpoint, ClusterId cluster) : ClusterScope(endpoint, cluster) {}
  virtual ~CommandHandlerInterface() = default;

  virtual void InvokeCommand(HandlerContext& context) = 0;

  CommandHandlerInterface* next = nullptr;  // the engine's registry
};

// Reads a command's fields structure: calls on_field(tag number) for each
// context-tagged field (the reader on it) and checks that every tag in
// `required` (a bit per tag 0..31) was seen. InvalidCommand when the fields
// are malformed or a required one is missing.
template <typename F>
Status DecodeCommandFields(TLV::TLVReader& fields, uint32_t required, F on_field) {
  TLV::TLVType outer;
  if (!fields.EnterContainer(outer).IsSuccess()) return Status::InvalidCommand;
  uint32_t seen = 0;
  CHIP_ERROR err;
  while ((err = fields.Next()) == CHIP_NO_ERROR) {
    if (!TLV::IsContextTag(fields.GetTag())) return Status::InvalidCommand;
    const uint32_t tag = TLV::TagNumFromTag(fields.GetTag());
    if (tag < 32) seen |= 1u << tag;
    if (!on_field(tag).IsSuccess()) return Status::InvalidCommand;
  }
  if (err != CHIP_END_OF_TLV || !fields.ExitContainer(outer).IsSuccess()) return Status::InvalidCommand;
  return (seen & required) == required ? Status::Success : Status::InvalidCommand;
}

}  // namespace app
}  // namespace chip
