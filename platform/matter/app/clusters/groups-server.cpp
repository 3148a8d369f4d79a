// Groups: the commands over the fabric's group table.
#include "groups-server.h"

#include "zap-generated/ids.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Groups {

// A group already held for this fabric and endpoint counts as added without using room, even when
// the fabric is at its limit. Otherwise the first free entry takes the group, but only if Room
// allows it.
bool GroupTable::Add(FabricIndex fabric, EndpointId endpoint, GroupId group) {
  if (Contains(fabric, endpoint, group)) return true;
  if (Room(fabric) == 0) return false;
  for (Entry& entry : entries_) {
    if (!entry.used) {
      entry = Entry{true, fabric, endpoint, group};
      return true;
    }
  }
  return false;
}

bool GroupTable::Contains(FabricIndex fabric, EndpointId endpoint, GroupId group) const {
  for (const Entry& entry : entries_) {
    if (entry.used && entry.fabric == fabric && entry.endpoint == endpoint && entry.group == group) return true;
  }
  return false;
}

// Clears the first matching entry. Add never stores a duplicate, so there is at most one.
bool GroupTable::Remove(FabricIndex fabric, EndpointId endpoint, GroupId group) {
  for (Entry& entry : entries_) {
    if (entry.used && entry.fabric == fabric && entry.endpoint == endpoint && entry.group == group) {
      entry.used = false;
      return true;
    }
  }
  return false;
}

// Clears every group of this fabric on this endpoint; entries of other fabrics and endpoints stay.
void GroupTable::RemoveAll(FabricIndex fabric, EndpointId endpoint) {
  for (Entry& entry : entries_) {
    if (entry.used && entry.fabric == fabric && entry.endpoint == endpoint) entry.used = false;
  }
}

// Counts every match but copies only the first `capacity` of them, so a returned count above
// capacity means out was truncated.
size_t GroupTable::List(FabricIndex fabric, EndpointId endpoint, GroupId* out, size_t capacity) const {
  size_t count = 0;
  for (const Entry& entry : entries_) {
    if (entry.used && entry.fabric == fabric && entry.endpoint == endpoint) {
      if (count < capacity) out[count] = entry.group;
      count++;
    }
  }
  return count;
}

// Returns the smaller of the fabric's remaining quota and the table's free entries, and the quota
// counts the fabric's groups on every endpoint. A fabric holding 3 groups with 2 entries free gets
// 1; one holding 1 with 2 free gets 2.
uint8_t GroupTable::Room(FabricIndex fabric) const {
  size_t used = 0;
  size_t free = 0;
  for (const Entry& entry : entries_) {
    if (!entry.used) free++;
    if (entry.used && entry.fabric == fabric) used++;
  }
  const size_t fabric_room = used >= kMaxGroupsPerFabric ? 0 : kMaxGroupsPerFabric - used;
  return static_cast<uint8_t>(fabric_room < free ? fabric_room : free);
}

// group is filled from the command even when the result is an error, so the caller can echo it.
// The name is length-checked but never stored.
Status GroupsServer::AddGroup(HandlerContext& context, GroupId& group) {
  CharSpan name;
  Status status = DecodeCommandFields(context.fields, 0b11, [&](uint32_t tag) -> CHIP_ERROR {
    if (tag == 0) return context.fields.Get(group);
    if (tag == 1) return context.fields.Get(name);
    return CHIP_NO_ERROR;
  });
  if (status != Status::Success) return status;
  // Group 0 and over-long names are constraint errors. A full table or a full fabric quota gives
  // ResourceExhausted.
  if (group == 0 || name.size() > kMaxNameLength) return Status::ConstraintError;
  return table_.Add(context.handler.GetAccessingFabricIndex(), endpoint_, group) ? Status::Success
                                                                                   : Status::ResourceExhausted;
}

void GroupsServer::GetGroupMembership(HandlerContext& context) {
  GroupId asked[GroupTable::kCapacity];
  size_t asked_count = 0;
  bool too_many = false;
  // Field 0 is a list of group IDs. Up to kCapacity are kept; the rest are still read to the end
  // but only flagged.
  Status status = DecodeCommandFields(context.fields, 0b1, [&](uint32_t tag) -> CHIP_ERROR {
    if (tag != 0) return CHIP_NO_ERROR;
    TLV::TLVType outer;
    ReturnErrorOnFailure(context.fields.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = context.fields.Next()) == CHIP_NO_ERROR) {
      GroupId group;
      ReturnErrorOnFailure(context.fields.Get(group));
      if (asked_count < GroupTable::kCapacity) {
        asked[asked_count++] = group;
      } else {
        too_many = true;
      }
    }
    // Reaching the list's end is the normal stop; any other reader error fails the decode.
    if (err != CHIP_END_OF_TLV) return err;
    return context.fields.ExitContainer(outer);
  });
  // Too many asked IDs is reported only when the fields themselves decoded cleanly.
  if (status == Status::Success && too_many) status = Status::ResourceExhausted;
  if (status != Status::Success) {
    context.handler.AddStatus(context.path, status);
    return;
  }
  const FabricIndex fabric = context.handler.GetAccessingFabricIndex();
  GroupId held[GroupTable::kCapacity];
  // kCapacity is the whole table's size, so every group of this fabric and endpoint fits.
  const size_t held_count = table_.List(fabric, endpoint_, held, GroupTable::kCapacity);
  context.handler.AddResponse(context.path, Commands::GetGroupMembershipResponse::Id, [&](TLV::TLVWriter& writer) {
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), table_.Room(fabric)));
    TLV::TLVType list;
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, list));
    for (size_t i = 0; i < held_count; i++) {
      // An empty asked list selects every held group. Otherwise only held groups that were also
      // asked for are sent: held {1, 2, 3} with asked {2, 5} answers [2].
      bool wanted = asked_count == 0;
      for (size_t j = 0; j < asked_count && !wanted; j++) wanted = asked[j] == held[i];
      if (wanted) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), held[i]));
    }
    return writer.EndContainer(list);
  });
}

void GroupsServer::InvokeCommand(HandlerContext& context) {
  const FabricIndex fabric = context.handler.GetAccessingFabricIndex();
  // The responses that carry a status and the group ID.
  auto respond = [&](CommandId response, Status status, GroupId group) {
    context.handler.AddResponse(context.path, response, [&](TLV::TLVWriter& writer) {
      ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
      return writer.Put(TLV::ContextTag(1), group);
    });
  };
  // Decodes field 0 as the group ID, and a decoded group 0 becomes ConstraintError.
  auto group_field = [&](GroupId& group) {
    Status status = DecodeCommandFields(context.fields, 0b1, [&](uint32_t tag) -> CHIP_ERROR {
      return tag == 0 ? context.fields.Get(group) : CHIP_NO_ERROR;
    });
    return status == Status::Success && group == 0 ? Status::ConstraintError : status;
  };
  GroupId group = 0;
  switch (context.path.command) {
    case Commands::AddGroup::Id: {
      const Status status = AddGroup(context, group);
      // A malformed command gets a bare status. Constraint and resource errors go inside
      // AddGroupResponse together with the group.
      if (status == Status::InvalidCommand) return context.handler.AddStatus(context.path, status);
      return respond(Commands::AddGroupResponse::Id, status, group);
    }
    case Commands::ViewGroup::Id: {
      Status status = group_field(group);
      if (status == Status::InvalidCommand) return context.handler.AddStatus(context.path, status);
      // A valid ID that is not in this fabric's table for this endpoint is NotFound, still
      // answered in a ViewGroupResponse.
      if (status == Status::Success && !table_.Contains(fabric, endpoint_, group)) status = Status::NotFound;
      context.handler.AddResponse(context.path, Commands::ViewGroupResponse::Id, [&](TLV::TLVWriter& writer) {
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), group));
        return writer.PutString(TLV::ContextTag(2), "");
      });
      return;
    }
    case Commands::GetGroupMembership::Id: return GetGroupMembership(context);
    case Commands::RemoveGroup::Id: {
      Status status = group_field(group);
      if (status == Status::InvalidCommand) return context.handler.AddStatus(context.path, status);
      // Remove both checks and deletes, so a missing group gives NotFound.
      if (status == Status::Success && !table_.Remove(fabric, endpoint_, group)) status = Status::NotFound;
      return respond(Commands::RemoveGroupResponse::Id, status, group);
    }
    case Commands::RemoveAllGroups::Id:
      // Only this fabric's groups on this endpoint are removed, and the answer is a plain success.
      table_.RemoveAll(fabric, endpoint_);
      return context.handler.AddStatus(context.path, Status::Success);
    case Commands::AddGroupIfIdentifying::Id: {
      if (identify_ == nullptr || !identify_->IsIdentifying()) {
        // Not identifying: nothing is added, and that is a success.
        GroupId ignored = 0;
        CharSpan name;
        // The fields are still decoded, so a malformed command is reported rather than accepted.
        const Status status = DecodeCommandFields(context.fields, 0b11, [&](uint32_t tag) -> CHIP_ERROR {
          if (tag == 0) return context.fields.Get(ignored);
          if (tag == 1) return context.fields.Get(name);
          return CHIP_NO_ERROR;
        });
        return context.handler.AddStatus(context.path, status);
      }
      // While identifying, the group is added and AddGroup's status is sent as a plain status,
      // with no response fields.
      return context.handler.AddStatus(context.path, AddGroup(context, group));
    }
    default: return context.handler.AddStatus(context.path, Status::UnsupportedCommand);
  }
}

}  // namespace Groups
}  // namespace Clusters
}  // namespace app
}  // namespace chip
