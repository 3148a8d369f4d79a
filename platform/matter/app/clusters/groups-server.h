// The Groups cluster's server on the light's endpoint, over the group table
// of the accessing fabric. Names are not kept (NameSupport 0): ViewGroup
// answers an empty name. The table is the fabric's: entries of one fabric
// are invisible to another.
// Context: the Matter thread, under the stack lock.
#pragma once

#include "CommandHandler.h"
#include "identify-server.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Groups {

// Group memberships of endpoints, per fabric: a fixed table in RAM (the
// Group Key Management cluster's server keeps its keys beside it).
class GroupTable {
 public:
  static constexpr size_t kCapacity = 8;  // entries over every fabric and endpoint
  static constexpr uint8_t kMaxGroupsPerFabric = 4;

  // false when the fabric has kMaxGroupsPerFabric groups or the table is full.
  bool Add(FabricIndex fabric, EndpointId endpoint, GroupId group);
  bool Contains(FabricIndex fabric, EndpointId endpoint, GroupId group) const;
  bool Remove(FabricIndex fabric, EndpointId endpoint, GroupId group);
  void RemoveAll(FabricIndex fabric, EndpointId endpoint);
  // The fabric's groups of the endpoint, in table order; returns how many
  // (at most `capacity` are copied).
  size_t List(FabricIndex fabric, EndpointId endpoint, GroupId* out, size_t capacity) const;
  // Free room for the fabric (the GetGroupMembership capacity).
  uint8_t Room(FabricIndex fabric) const;

 private:
  struct Entry {
    bool used = false;
    FabricIndex fabric = 0;
    EndpointId endpoint = 0;
    GroupId group = 0;
  };
  Entry entries_[kCapacity];
};

class GroupsServer : public CommandHandlerInterface {
 public:
  static constexpr size_t kMaxNameLength = 16;
  // `identify` answers AddGroupIfIdentifying (null: never identifying).
  GroupsServer(EndpointId endpoint, GroupTable& table, const Identify::IdentifyServer* identify)
      : CommandHandlerInterface(endpoint, 0x0004), endpoint_(endpoint), table_(table), identify_(identify) {}

  void InvokeCommand(HandlerContext& context) override;

 private:
  // AddGroup and AddGroupIfIdentifying's common part.
  Status AddGroup(HandlerContext& context, GroupId& group);
  void GetGroupMembership(HandlerContext& context);

  EndpointId endpoint_;
  GroupTable& table_;
  const Identify::IdentifyServer* identify_;
};

}  // namespace Groups
}  // namespace Clusters
}  // namespace app
}  // namespace chip
