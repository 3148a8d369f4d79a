// The identifiers of the clusters, attributes, commands and events this
// device's data model names, grouped by cluster as the firmware spells them
// (Clusters::OnOff::Attributes::StartUpOnOff::Id).
#pragma once

#include <cstddef>  // DataModelTypes.h uses size_t

#include <lib/core/DataModelTypes.h>

namespace chip {
namespace app {
namespace Clusters {

// Every cluster has these; the last four are produced from the tables.
namespace Globals {
namespace Attributes {
namespace GeneratedCommandList { constexpr AttributeId Id = 0xFFF8; }
namespace AcceptedCommandList { constexpr AttributeId Id = 0xFFF9; }
namespace EventList { constexpr AttributeId Id = 0xFFFA; }
namespace AttributeList { constexpr AttributeId Id = 0xFFFB; }
namespace FeatureMap { constexpr AttributeId Id = 0xFFFC; }
namespace ClusterRevision { constexpr AttributeId Id = 0xFFFD; }
}  // namespace Attributes
}  // namespace Globals

namespace Identify {
// Identify is cluster 0x0003 on endpoint 1. Both of its command ids appear in kIdentifyAccepted
// and in kInvokePrivileges, where each asks for Manage. IdentifyTime is writable and has a
// uint16_t accessor.
constexpr ClusterId Id = 0x0003;
namespace Attributes {
namespace IdentifyTime { constexpr AttributeId Id = 0x0000; }
namespace IdentifyType { constexpr AttributeId Id = 0x0001; }
}  // namespace Attributes
namespace Commands {
namespace Identify { constexpr CommandId Id = 0x00; }
namespace TriggerEffect { constexpr CommandId Id = 0x40; }
}  // namespace Commands
}  // namespace Identify

namespace Groups {
// The response ids 0x00 to 0x03 equal the request ids of AddGroup through RemoveGroup. They never
// clash, because responses sit in kGroupsGenerated and requests in kGroupsAccepted, and each id
// has its own namespace.
constexpr ClusterId Id = 0x0004;
namespace Attributes {
namespace NameSupport { constexpr AttributeId Id = 0x0000; }
}  // namespace Attributes
namespace Commands {
namespace AddGroup { constexpr CommandId Id = 0x00; }
namespace ViewGroup { constexpr CommandId Id = 0x01; }
namespace GetGroupMembership { constexpr CommandId Id = 0x02; }
namespace RemoveGroup { constexpr CommandId Id = 0x03; }
namespace RemoveAllGroups { constexpr CommandId Id = 0x04; }
namespace AddGroupIfIdentifying { constexpr CommandId Id = 0x05; }
// Generated (responses).
namespace AddGroupResponse { constexpr CommandId Id = 0x00; }
namespace ViewGroupResponse { constexpr CommandId Id = 0x01; }
namespace GetGroupMembershipResponse { constexpr CommandId Id = 0x02; }
namespace RemoveGroupResponse { constexpr CommandId Id = 0x03; }
}  // namespace Commands
}  // namespace Groups

namespace OnOff {
// These attribute ids key the rows of kOnOffAttributes. StartUpOnOff (0x4003) is the only one that
// is writable, persisted, bounded and nullable, which is why accessors.h gives it a Get with
// is_null and a SetNull.
constexpr ClusterId Id = 0x0006;
namespace Attributes {
namespace OnOff { constexpr AttributeId Id = 0x0000; }
namespace GlobalSceneControl { constexpr AttributeId Id = 0x4000; }
namespace OnTime { constexpr AttributeId Id = 0x4001; }
namespace OffWaitTime { constexpr AttributeId Id = 0x4002; }
namespace StartUpOnOff { constexpr AttributeId Id = 0x4003; }
}  // namespace Attributes
namespace Commands {
namespace Off { constexpr CommandId Id = 0x00; }
namespace On { constexpr CommandId Id = 0x01; }
namespace Toggle { constexpr CommandId Id = 0x02; }
namespace OffWithEffect { constexpr CommandId Id = 0x40; }
namespace OnWithRecallGlobalScene { constexpr CommandId Id = 0x41; }
namespace OnWithTimedOff { constexpr CommandId Id = 0x42; }
}  // namespace Commands
}  // namespace OnOff

namespace Descriptor {
// Descriptor sits on both endpoints with one shared table. Its four list attributes are external
// there, so the cluster's server serves them.
constexpr ClusterId Id = 0x001D;
namespace Attributes {
namespace DeviceTypeList { constexpr AttributeId Id = 0x0000; }
namespace ServerList { constexpr AttributeId Id = 0x0001; }
namespace ClientList { constexpr AttributeId Id = 0x0002; }
namespace PartsList { constexpr AttributeId Id = 0x0003; }
}  // namespace Attributes
}  // namespace Descriptor

namespace AccessControl {
// Acl and Extension ask for Administer on both reads and writes. The single event asks for
// Administer to read, through kAnyId.
constexpr ClusterId Id = 0x001F;
namespace Attributes {
namespace Acl { constexpr AttributeId Id = 0x0000; }
namespace Extension { constexpr AttributeId Id = 0x0001; }
namespace SubjectsPerAccessControlEntry { constexpr AttributeId Id = 0x0002; }
namespace TargetsPerAccessControlEntry { constexpr AttributeId Id = 0x0003; }
namespace AccessControlEntriesPerFabric { constexpr AttributeId Id = 0x0004; }
}  // namespace Attributes
namespace Events {
namespace AccessControlEntryChanged { constexpr EventId Id = 0x00; }
}  // namespace Events
}  // namespace AccessControl

namespace BasicInformation {
// Location (0x0006) takes 3 bytes, which is 2 characters plus the length prefix. NodeLabel and
// LocalConfigDisabled ask for Manage to write, and Location asks for Administer. The four event
// ids fill kBasicInformationEvents in id order.
constexpr ClusterId Id = 0x0028;
namespace Attributes {
namespace DataModelRevision { constexpr AttributeId Id = 0x0000; }
namespace VendorName { constexpr AttributeId Id = 0x0001; }
namespace VendorID { constexpr AttributeId Id = 0x0002; }
namespace ProductName { constexpr AttributeId Id = 0x0003; }
namespace ProductID { constexpr AttributeId Id = 0x0004; }
namespace NodeLabel { constexpr AttributeId Id = 0x0005; }
namespace Location { constexpr AttributeId Id = 0x0006; }
namespace HardwareVersion { constexpr AttributeId Id = 0x0007; }
namespace HardwareVersionString { constexpr AttributeId Id = 0x0008; }
namespace SoftwareVersion { constexpr AttributeId Id = 0x0009; }
namespace SoftwareVersionString { constexpr AttributeId Id = 0x000A; }
namespace ManufacturingDate { constexpr AttributeId Id = 0x000B; }
namespace PartNumber { constexpr AttributeId Id = 0x000C; }
namespace ProductURL { constexpr AttributeId Id = 0x000D; }
namespace ProductLabel { constexpr AttributeId Id = 0x000E; }
namespace SerialNumber { constexpr AttributeId Id = 0x000F; }
namespace LocalConfigDisabled { constexpr AttributeId Id = 0x0010; }
namespace UniqueID { constexpr AttributeId Id = 0x0012; }
namespace CapabilityMinima { constexpr AttributeId Id = 0x0013; }
namespace SpecificationVersion { constexpr AttributeId Id = 0x0015; }
namespace MaxPathsPerInvoke { constexpr AttributeId Id = 0x0016; }
}  // namespace Attributes
namespace Events {
namespace StartUp { constexpr EventId Id = 0x00; }
namespace ShutDown { constexpr EventId Id = 0x01; }
namespace Leave { constexpr EventId Id = 0x02; }
namespace ReachableChanged { constexpr EventId Id = 0x03; }
}  // namespace Events
}  // namespace BasicInformation

namespace GeneralCommissioning {
// Breadcrumb has its own uint64_t accessor and asks for Administer to write. Every command of this
// cluster asks for Administer through kAnyId, so no command ids are named here.
constexpr ClusterId Id = 0x0030;
namespace Attributes {
namespace Breadcrumb { constexpr AttributeId Id = 0x0000; }
namespace BasicCommissioningInfo { constexpr AttributeId Id = 0x0001; }
namespace RegulatoryConfig { constexpr AttributeId Id = 0x0002; }
namespace LocationCapability { constexpr AttributeId Id = 0x0003; }
namespace SupportsConcurrentConnection { constexpr AttributeId Id = 0x0004; }
}  // namespace Attributes
}  // namespace GeneralCommissioning

namespace GeneralDiagnostics {
// TimeSnapshotResponse is the only generated id, held in kGeneralDiagnosticsGenerated.
// TestEventTrigger alone asks for Manage, while TimeSnapshot stays at Operate.
constexpr ClusterId Id = 0x0033;
namespace Attributes {
namespace NetworkInterfaces { constexpr AttributeId Id = 0x0000; }
namespace RebootCount { constexpr AttributeId Id = 0x0001; }
namespace UpTime { constexpr AttributeId Id = 0x0002; }
namespace TestEventTriggersEnabled { constexpr AttributeId Id = 0x0008; }
}  // namespace Attributes
namespace Commands {
namespace TestEventTrigger { constexpr CommandId Id = 0x00; }
namespace TimeSnapshot { constexpr CommandId Id = 0x01; }
namespace TimeSnapshotResponse { constexpr CommandId Id = 0x02; }
}  // namespace Commands
namespace Events {
namespace BootReason { constexpr EventId Id = 0x03; }
}  // namespace Events
}  // namespace GeneralDiagnostics

namespace AdministratorCommissioning {
// Only the cluster id is named. Its tables use raw ids, and kAnyId gives every one of its commands
// Administer.
constexpr ClusterId Id = 0x003C;
}  // namespace AdministratorCommissioning

namespace OperationalCredentials {
// NOCs asks for Administer to read, through kReadPrivileges. The other rows of this cluster use
// raw ids.
constexpr ClusterId Id = 0x003E;
namespace Attributes {
namespace NOCs { constexpr AttributeId Id = 0x0000; }
}  // namespace Attributes
}  // namespace OperationalCredentials

namespace GroupKeyManagement {
// GroupKeyMap asks for Manage to write. Every command of this cluster asks for Administer through
// kAnyId.
constexpr ClusterId Id = 0x003F;
namespace Attributes {
namespace GroupKeyMap { constexpr AttributeId Id = 0x0000; }
}  // namespace Attributes
}  // namespace GroupKeyManagement

}  // namespace Clusters
}  // namespace app
}  // namespace chip
