// The On/Off Light's data model, table by table as its definition lists it.
// Flag letters: W writable, P persisted, M min/max, X external (served by
// the cluster's server or a provider), S singleton, N nullable. The global
// attributes AttributeList, AcceptedCommandList, GeneratedCommandList and
// EventList are produced from these tables by the engine and not listed.
#include "zap-generated/endpoint_config.h"

#include "zap-generated/ids.h"

namespace chip {
namespace app {
namespace {

using T = AttributeType;
// The one-letter constants let table rows combine flags with |. StartUpOnOff's W | P | M | N, for
// example, is 0x01 | 0x02 | 0x04 | 0x20 = 0x27.
constexpr uint8_t W = AttributeFlags::kWritable;
constexpr uint8_t P = AttributeFlags::kPersisted;
constexpr uint8_t M = AttributeFlags::kMinMax;
constexpr uint8_t X = AttributeFlags::kExternal;
constexpr uint8_t S = AttributeFlags::kSingleton;
constexpr uint8_t N = AttributeFlags::kNullable;

// id, type, max size (strings), flags, default, min, max
constexpr AttributeMetadata kDescriptorAttributes[] = {
    {0x0000, T::kList, 0, X, 0, 0, 0},      {0x0001, T::kList, 0, X, 0, 0, 0},
    {0x0002, T::kList, 0, X, 0, 0, 0},      {0x0003, T::kList, 0, X, 0, 0, 0},
    {0xFFFC, T::kBitmap32, 0, X, 0, 0, 0},  {0xFFFD, T::kUint16, 0, X, 0, 0, 0},
};

// Acl (0x0000) is the only writable row here, and a write to it must still pass kWritePrivileges,
// which asks for Administer. FeatureMap carries no X, so the cluster's server does not provide it.
constexpr AttributeMetadata kAccessControlAttributes[] = {
    {0x0000, T::kList, 0, W | X, 0, 0, 0},   {0x0002, T::kUint16, 0, X, 0, 0, 0},
    {0x0003, T::kUint16, 0, X, 0, 0, 0},     {0x0004, T::kUint16, 0, X, 0, 0, 0},
    {0xFFFC, T::kBitmap32, 0, 0, 0, 0, 0},   {0xFFFD, T::kUint16, 0, X, 0, 0, 0},
};

// String sizes count the length prefix. 33 holds up to 32 characters after a 1-byte prefix, and
// ProductURL's 258 holds 256 after a 2-byte prefix. NodeLabel (0x0005) and LocalConfigDisabled
// (0x0010) are the only W | P rows, so they are kept across restarts. CapabilityMinima and
// FeatureMap are the only rows without S.
constexpr AttributeMetadata kBasicInformationAttributes[] = {
    {0x0000, T::kUint16, 0, X | S, 0, 0, 0},         {0x0001, T::kCharString, 33, X | S, 0, 0, 0},
    {0x0002, T::kVendorId, 0, X | S, 0, 0, 0},       {0x0003, T::kCharString, 33, X | S, 0, 0, 0},
    {0x0004, T::kUint16, 0, X | S, 0, 0, 0},         {0x0005, T::kCharString, 33, W | P | S, 0, 0, 0},
    {0x0006, T::kCharString, 3, W | X | S, 0, 0, 0}, {0x0007, T::kUint16, 0, X | S, 0, 0, 0},
    {0x0008, T::kCharString, 65, X | S, 0, 0, 0},    {0x0009, T::kUint32, 0, X | S, 0, 0, 0},
    {0x000A, T::kCharString, 65, X | S, 0, 0, 0},    {0x000B, T::kCharString, 17, X | S, 0, 0, 0},
    {0x000C, T::kCharString, 33, X | S, 0, 0, 0},    {0x000D, T::kLongCharString, 258, X | S, 0, 0, 0},
    {0x000E, T::kCharString, 65, X | S, 0, 0, 0},    {0x000F, T::kCharString, 33, X | S, 0, 0, 0},
    {0x0010, T::kBoolean, 0, W | P | S, 0, 0, 0},    {0x0012, T::kCharString, 33, X | S, 0, 0, 0},
    {0x0013, T::kStruct, 0, X, 0, 0, 0},             {0x0015, T::kUint32, 0, X | S, 0, 0, 0},
    {0x0016, T::kUint16, 0, X | S, 0, 0, 0},         {0xFFFC, T::kBitmap32, 0, 0, 0, 0, 0},
    {0xFFFD, T::kUint16, 0, S, 4, 0, 0},
};

// Breadcrumb (0x0000) is writable and not X, so the attribute store holds it, starting at 0. The
// uint64_t Breadcrumb accessor reads and writes it there.
constexpr AttributeMetadata kGeneralCommissioningAttributes[] = {
    {0x0000, T::kUint64, 0, W, 0, 0, 0},   {0x0001, T::kStruct, 0, X, 0, 0, 0},
    {0x0002, T::kEnum8, 0, X, 0, 0, 0},    {0x0003, T::kEnum8, 0, X, 0, 0, 0},
    {0x0004, T::kBoolean, 0, X, 0, 0, 0},  {0xFFFC, T::kBitmap32, 0, 0, 0, 0, 0},
    {0xFFFD, T::kUint16, 0, 0, 2, 0, 0},
};

constexpr AttributeMetadata kGeneralDiagnosticsAttributes[] = {
    {0x0000, T::kList, 0, X, 0, 0, 0},     {0x0001, T::kUint16, 0, X, 0, 0, 0},
    {0x0002, T::kUint64, 0, X, 0, 0, 0},   {0x0008, T::kBoolean, 0, X, 0, 0, 0},
    {0xFFFC, T::kBitmap32, 0, X, 0, 0, 0}, {0xFFFD, T::kUint16, 0, X, 0, 0, 0},
};

// Rows 0x0001 and 0x0002 are both external and nullable, so their server may report null for them.
constexpr AttributeMetadata kAdministratorCommissioningAttributes[] = {
    {0x0000, T::kEnum8, 0, X, 0, 0, 0},    {0x0001, T::kFabricIndex, 0, X | N, 0, 0, 0},
    {0x0002, T::kVendorId, 0, X | N, 0, 0, 0}, {0xFFFC, T::kBitmap32, 0, 0, 0, 0, 0},
    {0xFFFD, T::kUint16, 0, 0, 1, 0, 0},
};

constexpr AttributeMetadata kOperationalCredentialsAttributes[] = {
    {0x0000, T::kList, 0, X, 0, 0, 0},    {0x0001, T::kList, 0, X, 0, 0, 0},
    {0x0002, T::kUint8, 0, X, 0, 0, 0},   {0x0003, T::kUint8, 0, X, 0, 0, 0},
    {0x0004, T::kList, 0, X, 0, 0, 0},    {0x0005, T::kUint8, 0, X, 0, 0, 0},
    {0xFFFC, T::kBitmap32, 0, 0, 0, 0, 0}, {0xFFFD, T::kUint16, 0, 0, 1, 0, 0},
};

// Row 0x0000 is writable yet external, so the server takes the write. kWritePrivileges asks for
// Manage on it as GroupKeyMap.
constexpr AttributeMetadata kGroupKeyManagementAttributes[] = {
    {0x0000, T::kList, 0, W | X, 0, 0, 0}, {0x0001, T::kList, 0, X, 0, 0, 0},
    {0x0002, T::kUint16, 0, X, 0, 0, 0},   {0x0003, T::kUint16, 0, X, 0, 0, 0},
    {0xFFFC, T::kBitmap32, 0, X, 0, 0, 0}, {0xFFFD, T::kUint16, 0, X, 0, 0, 0},
};

// IdentifyTime (0x0000) is writable but has no M, so no [min, max] hold applies and any uint16_t
// value is in range. IdentifyType is read-only.
constexpr AttributeMetadata kIdentifyAttributes[] = {
    {0x0000, T::kUint16, 0, W, 0, 0, 0},   {0x0001, T::kEnum8, 0, 0, 0, 0, 0},
    {0xFFFC, T::kBitmap32, 0, 0, 0, 0, 0}, {0xFFFD, T::kUint16, 0, 0, 5, 0, 0},
};

// None of the three rows is writable or external. ClusterRevision starts from its default of 4.
constexpr AttributeMetadata kGroupsAttributes[] = {
    {0x0000, T::kBitmap8, 0, 0, 0, 0, 0},
    {0xFFFC, T::kBitmap32, 0, 0, 0, 0, 0},
    {0xFFFD, T::kUint16, 0, 0, 4, 0, 0},
};

// OnOff (0x0000) is persisted but not writable, so clients cannot write it directly, yet it
// survives restarts. StartUpOnOff (0x4003) has M with min 0 and max 2, so a write of 3 lies
// outside its bounds. Because it also has N, it can hold null. FeatureMap defaults to 1 and is
// read through the FeatureMap accessor.
constexpr AttributeMetadata kOnOffAttributes[] = {
    {0x0000, T::kBoolean, 0, P, 0, 0, 0},   {0x4000, T::kBoolean, 0, 0, 1, 0, 0},
    {0x4001, T::kUint16, 0, W, 0, 0, 0},    {0x4002, T::kUint16, 0, W, 0, 0, 0},
    {0x4003, T::kEnum8, 0, W | P | M | N, 0, 0, 2},
    {0xFFFC, T::kBitmap32, 0, 0, 1, 0, 0},  {0xFFFD, T::kUint16, 0, 0, 6, 0, 0},
};

// Accepted commands (the Administrator Commissioning ones only inside a
// timed interaction) and the responses each cluster generates.
constexpr CommandMetadata kGeneralCommissioningAccepted[] = {{0x00, false}, {0x02, false}, {0x04, false}};
// Generated ids are plain CommandIds with no timed flag, since responses are only sent and never
// looked up by FindAcceptedCommand.
constexpr CommandId kGeneralCommissioningGenerated[] = {0x01, 0x03, 0x05};
constexpr CommandMetadata kGeneralDiagnosticsAccepted[] = {{0x00, false}, {0x01, false}};
constexpr CommandId kGeneralDiagnosticsGenerated[] = {0x02};
// This is the only accepted array whose entries set timed. Beyond that, every command of this
// cluster asks for Administer through the kAnyId row of kInvokePrivileges.
constexpr CommandMetadata kAdministratorCommissioningAccepted[] = {{0x00, true}, {0x02, true}};
constexpr CommandMetadata kOperationalCredentialsAccepted[] = {{0x00, false}, {0x02, false}, {0x04, false},
                                                               {0x06, false}, {0x07, false}, {0x09, false},
                                                               {0x0A, false}, {0x0B, false}};
constexpr CommandId kOperationalCredentialsGenerated[] = {0x01, 0x03, 0x05, 0x08};
constexpr CommandMetadata kGroupKeyManagementAccepted[] = {{0x00, false}, {0x01, false}, {0x03, false},
                                                           {0x04, false}};
constexpr CommandId kGroupKeyManagementGenerated[] = {0x02, 0x05};
// Identify (0x00) and TriggerEffect (0x40) both ask for Manage in kInvokePrivileges. Identify
// generates no responses, so its cluster row passes nullptr, 0.
constexpr CommandMetadata kIdentifyAccepted[] = {{0x00, false}, {0x40, false}};
constexpr CommandMetadata kGroupsAccepted[] = {{0x00, false}, {0x01, false}, {0x02, false},
                                               {0x03, false}, {0x04, false}, {0x05, false}};
constexpr CommandId kGroupsGenerated[] = {0x00, 0x01, 0x02, 0x03};
// The six On/Off commands fall back to Operate, because kInvokePrivileges has no On/Off row.
constexpr CommandMetadata kOnOffAccepted[] = {{0x00, false}, {0x01, false}, {0x02, false},
                                              {0x40, false}, {0x41, false}, {0x42, false}};

// AccessControl's single event 0x00 asks for Administer to read, through the kAnyId row of
// kEventReadPrivileges. The events of the other clusters stay at View.
constexpr EventId kAccessControlEvents[] = {0x00};
constexpr EventId kBasicInformationEvents[] = {0x00, 0x01, 0x02, 0x03};
constexpr EventId kGeneralDiagnosticsEvents[] = {0x03};

// Deduces K from the array type, so it works inside constexpr initializers and static_assert. The
// result is cast to uint8_t, so an array of more than 255 entries would wrap, for example 256 to
// 0.
template <typename E, size_t K>
constexpr uint8_t count(const E (&)[K]) {
  return static_cast<uint8_t>(K);
}

// Only the attribute count is derived, through count. Command and event counts are passed by hand,
// and an absent array is passed as nullptr with a count of 0.
#define VUMO_CLUSTER(id, attributes, accepted, accepted_n, generated, generated_n, events, events_n) \
  ClusterMetadata { id, attributes, count(attributes), accepted, accepted_n, generated, generated_n, events, events_n }

// Endpoint 0's eight clusters take instance indexes 0 through 7 in this order. Reordering rows
// therefore changes ClusterInstanceIndex results and any per-instance state keyed by them.
constexpr ClusterMetadata kEndpoint0Clusters[] = {
    VUMO_CLUSTER(0x001D, kDescriptorAttributes, nullptr, 0, nullptr, 0, nullptr, 0),
    VUMO_CLUSTER(0x001F, kAccessControlAttributes, nullptr, 0, nullptr, 0, kAccessControlEvents, 1),
    VUMO_CLUSTER(0x0028, kBasicInformationAttributes, nullptr, 0, nullptr, 0, kBasicInformationEvents, 4),
    VUMO_CLUSTER(0x0030, kGeneralCommissioningAttributes, kGeneralCommissioningAccepted, 3,
                 kGeneralCommissioningGenerated, 3, nullptr, 0),
    VUMO_CLUSTER(0x0033, kGeneralDiagnosticsAttributes, kGeneralDiagnosticsAccepted, 2,
                 kGeneralDiagnosticsGenerated, 1, kGeneralDiagnosticsEvents, 1),
    VUMO_CLUSTER(0x003C, kAdministratorCommissioningAttributes, kAdministratorCommissioningAccepted, 2, nullptr,
                 0, nullptr, 0),
    VUMO_CLUSTER(0x003E, kOperationalCredentialsAttributes, kOperationalCredentialsAccepted, 8,
                 kOperationalCredentialsGenerated, 4, nullptr, 0),
    VUMO_CLUSTER(0x003F, kGroupKeyManagementAttributes, kGroupKeyManagementAccepted, 4,
                 kGroupKeyManagementGenerated, 2, nullptr, 0),
};

// Endpoint 1's clusters follow with indexes 8 through 11. Descriptor points at the same
// kDescriptorAttributes as endpoint 0, so both endpoints share one attribute table.
constexpr ClusterMetadata kEndpoint1Clusters[] = {
    VUMO_CLUSTER(0x0003, kIdentifyAttributes, kIdentifyAccepted, 2, nullptr, 0, nullptr, 0),
    VUMO_CLUSTER(0x0004, kGroupsAttributes, kGroupsAccepted, 6, kGroupsGenerated, 4, nullptr, 0),
    VUMO_CLUSTER(0x0006, kOnOffAttributes, kOnOffAccepted, 6, nullptr, 0, nullptr, 0),
    VUMO_CLUSTER(0x001D, kDescriptorAttributes, nullptr, 0, nullptr, 0, nullptr, 0),
};
#undef VUMO_CLUSTER

// The hand-written counts above must match the arrays they describe.
static_assert(count(kGeneralCommissioningAccepted) == 3 && count(kGeneralCommissioningGenerated) == 3);
static_assert(count(kGeneralDiagnosticsAccepted) == 2 && count(kGeneralDiagnosticsGenerated) == 1);
static_assert(count(kAdministratorCommissioningAccepted) == 2);
static_assert(count(kOperationalCredentialsAccepted) == 8 && count(kOperationalCredentialsGenerated) == 4);
static_assert(count(kGroupKeyManagementAccepted) == 4 && count(kGroupKeyManagementGenerated) == 2);
static_assert(count(kIdentifyAccepted) == 2 && count(kGroupsAccepted) == 6 && count(kGroupsGenerated) == 4);
static_assert(count(kOnOffAccepted) == 6);
static_assert(count(kAccessControlEvents) == 1 && count(kBasicInformationEvents) == 4 &&
              count(kGeneralDiagnosticsEvents) == 1);
// The attribute counts of the definition.
static_assert(count(kDescriptorAttributes) == 6 && count(kAccessControlAttributes) == 6);
// BasicInformation's 23 rows include FeatureMap and ClusterRevision. Adding or removing a row
// without changing this number stops the build.
static_assert(count(kBasicInformationAttributes) == 23 && count(kGeneralCommissioningAttributes) == 7);
static_assert(count(kGeneralDiagnosticsAttributes) == 6 && count(kAdministratorCommissioningAttributes) == 5);
static_assert(count(kOperationalCredentialsAttributes) == 8 && count(kGroupKeyManagementAttributes) == 6);
static_assert(count(kIdentifyAttributes) == 4 && count(kGroupsAttributes) == 3 && count(kOnOffAttributes) == 7);

// Each entry gives the endpoint id, a single device type entry with revision 1, and its cluster
// table with a derived count.
constexpr EndpointMetadata kEndpoints[] = {
    {0, {0x0016, 1}, kEndpoint0Clusters, count(kEndpoint0Clusters)},
    {1, {0x0100, 1}, kEndpoint1Clusters, count(kEndpoint1Clusters)},
};
// Ties the header's kEndpointCount to this table, because Endpoints() returns a bare pointer and
// callers need that constant as its length.
static_assert(count(kEndpoints) == kEndpointCount);
// 8 + 4 = 12 must equal kClusterInstanceCount, which bounds ClusterInstanceIndex results, so
// adding a cluster means raising that constant too.
static_assert(count(kEndpoint0Clusters) + count(kEndpoint1Clusters) == kClusterInstanceCount);

// Privileges that differ from the defaults.
struct PrivilegeEntry {
  ClusterId cluster;
  uint32_t id;  // attribute, command or event; kAnyId: every one of the cluster
  Access::Privilege privilege;
};
// Every bit is set, and no id in the shown tables equals it. Lookup treats it as matching any id
// of the entry's cluster.
constexpr uint32_t kAnyId = 0xFFFFFFFF;
using Access::Privilege;
namespace C = Clusters;

// Rows name clusters, not endpoints, so each applies on whichever endpoint hosts the cluster.
// Reads of unlisted attributes fall back to View.
constexpr PrivilegeEntry kReadPrivileges[] = {
    {C::AccessControl::Id, C::AccessControl::Attributes::Acl::Id, Privilege::kAdminister},
    {C::AccessControl::Id, C::AccessControl::Attributes::Extension::Id, Privilege::kAdminister},
    {C::OperationalCredentials::Id, C::OperationalCredentials::Attributes::NOCs::Id, Privilege::kAdminister},
};
// Unlisted attributes ask for Operate. OnTime (0x4001) on On/Off is one example.
constexpr PrivilegeEntry kWritePrivileges[] = {
    {C::OnOff::Id, C::OnOff::Attributes::StartUpOnOff::Id, Privilege::kManage},
    {C::BasicInformation::Id, C::BasicInformation::Attributes::NodeLabel::Id, Privilege::kManage},
    {C::BasicInformation::Id, C::BasicInformation::Attributes::LocalConfigDisabled::Id, Privilege::kManage},
    {C::GroupKeyManagement::Id, C::GroupKeyManagement::Attributes::GroupKeyMap::Id, Privilege::kManage},
    {C::AccessControl::Id, C::AccessControl::Attributes::Acl::Id, Privilege::kAdminister},
    {C::AccessControl::Id, C::AccessControl::Attributes::Extension::Id, Privilege::kAdminister},
    {C::BasicInformation::Id, C::BasicInformation::Attributes::Location::Id, Privilege::kAdminister},
    {C::GeneralCommissioning::Id, C::GeneralCommissioning::Attributes::Breadcrumb::Id, Privilege::kAdminister},
};
// Lookup returns the first match, so a kAnyId row placed ahead of a specific row of the same
// cluster would shadow it. As an example, GeneralCommissioning command 0x02 matches its kAnyId row
// and gets Administer.
constexpr PrivilegeEntry kInvokePrivileges[] = {
    {C::Identify::Id, C::Identify::Commands::Identify::Id, Privilege::kManage},
    {C::Identify::Id, C::Identify::Commands::TriggerEffect::Id, Privilege::kManage},
    {C::Groups::Id, C::Groups::Commands::AddGroup::Id, Privilege::kManage},
    {C::Groups::Id, C::Groups::Commands::RemoveGroup::Id, Privilege::kManage},
    {C::Groups::Id, C::Groups::Commands::RemoveAllGroups::Id, Privilege::kManage},
    {C::Groups::Id, C::Groups::Commands::AddGroupIfIdentifying::Id, Privilege::kManage},
    {C::GeneralDiagnostics::Id, C::GeneralDiagnostics::Commands::TestEventTrigger::Id, Privilege::kManage},
    {C::GeneralCommissioning::Id, kAnyId, Privilege::kAdminister},
    {C::AdministratorCommissioning::Id, kAnyId, Privilege::kAdminister},
    {C::OperationalCredentials::Id, kAnyId, Privilege::kAdminister},
    {C::GroupKeyManagement::Id, kAnyId, Privilege::kAdminister},
};
constexpr PrivilegeEntry kEventReadPrivileges[] = {
    {C::AccessControl::Id, kAnyId, Privilege::kAdminister},
};

// Scans the table in order, returns the first entry whose cluster matches and whose id is equal or
// kAnyId, and otherwise returns fallback. A write to (0x0006, 0x4003) hits the first write row and
// gets Manage, while (0x0006, 0x4001) matches nothing and gets Operate.
template <size_t K>
Privilege Lookup(const PrivilegeEntry (&table)[K], ClusterId cluster, uint32_t id, Privilege fallback) {
  for (const PrivilegeEntry& entry : table) {
    if (entry.cluster == cluster && (entry.id == id || entry.id == kAnyId)) return entry.privilege;
  }
  return fallback;
}

}  // namespace

// Linear search over attribute_count rows. It returns nullptr for ids not in the table, which
// includes the four global list attributes 0xFFF8 to 0xFFFB.
const AttributeMetadata* ClusterMetadata::FindAttribute(AttributeId attribute) const {
  for (uint8_t i = 0; i < attribute_count; i++) {
    if (attributes[i].id == attribute) return &attributes[i];
  }
  return nullptr;
}

// nullptr means the cluster does not accept the command. Callers read timed from the returned
// entry. Generated ids are never searched here.
const CommandMetadata* ClusterMetadata::FindAcceptedCommand(CommandId command) const {
  for (uint8_t i = 0; i < accepted_count; i++) {
    if (accepted[i].id == command) return &accepted[i];
  }
  return nullptr;
}

// Returns the first cluster with the id. No endpoint table lists a cluster twice, so the first
// match is the only one.
const ClusterMetadata* EndpointMetadata::FindCluster(ClusterId cluster) const {
  for (uint8_t i = 0; i < cluster_count; i++) {
    if (clusters[i].id == cluster) return &clusters[i];
  }
  return nullptr;
}

// The array has no terminator, so callers must bound their walk with kEndpointCount.
const EndpointMetadata* Endpoints() { return kEndpoints; }

// Returns nullptr for any endpoint other than 0 and 1.
const EndpointMetadata* FindEndpoint(EndpointId endpoint) {
  for (const EndpointMetadata& entry : kEndpoints) {
    if (entry.id == endpoint) return &entry;
  }
  return nullptr;
}

// index counts every cluster row passed, in table order and across all endpoints. For (1, 0x0006),
// endpoint 0 adds 8, Identify is 8 and Groups is 9, so the result is 10. (0, 0x001D) gives 0 and
// (1, 0x001D) gives 11.
int ClusterInstanceIndex(EndpointId endpoint, ClusterId cluster) {
  int index = 0;
  for (const EndpointMetadata& entry : kEndpoints) {
    for (uint8_t i = 0; i < entry.cluster_count; i++, index++) {
      if (entry.id == endpoint && entry.clusters[i].id == cluster) return index;
    }
  }
  return -1;
}

// Each of these wrappers passes its own table and its default privilege to Lookup. The id is
// compared as a uint32_t.
Privilege RequiredReadPrivilege(ClusterId cluster, AttributeId attribute) {
  return Lookup(kReadPrivileges, cluster, attribute, Privilege::kView);
}
Privilege RequiredWritePrivilege(ClusterId cluster, AttributeId attribute) {
  return Lookup(kWritePrivileges, cluster, attribute, Privilege::kOperate);
}
Privilege RequiredInvokePrivilege(ClusterId cluster, CommandId command) {
  return Lookup(kInvokePrivileges, cluster, command, Privilege::kOperate);
}
Privilege RequiredEventReadPrivilege(ClusterId cluster, EventId event) {
  return Lookup(kEventReadPrivileges, cluster, event, Privilege::kView);
}

}  // namespace app
}  // namespace chip
