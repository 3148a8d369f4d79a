// The node's access control list: entries per fabric, each granting one
// privilege to subjects (node IDs and CATs for CASE, group IDs for group
// sessions; none listed: every subject of that auth mode on the fabric) on
// targets (a cluster, an endpoint, a device type, or combinations; none
// listed: everything). PASE sessions are Administer without entries.
//
// Entries live in memory (at most kMaxEntriesPerFabric per fabric,
// kMaxFabrics fabrics) and in the persistent storage, one record per fabric
// ("f/<index hex>/acl": a TLV array of AccessControlEntryStruct), reloaded
// by Init. A record that does not decode is skipped with a log line, so a
// damaged flash costs that fabric's entries, never the node.
//
// Context: the Matter thread, under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/AccessControl.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/TLV.h"

namespace chip {
namespace Access {

// One target: each field is either set or absent (null on the wire). A
// valid target has at least one field, and a device type never together
// with a cluster or an endpoint.
struct AclTarget {
  bool has_cluster = false;
  ClusterId cluster = 0;
  bool has_endpoint = false;
  EndpointId endpoint = 0;
  bool has_device_type = false;
  uint32_t device_type = 0;
};

struct AccessControlEntry {
  static constexpr size_t kMaxSubjects = 4;
  static constexpr size_t kMaxTargets = 3;

  FabricIndex fabric_index = kUndefinedFabricIndex;
  Privilege privilege = Privilege::kView;
  AuthMode auth_mode = AuthMode::kCase;
  uint8_t subject_count = 0;
  NodeId subjects[kMaxSubjects] = {};
  uint8_t target_count = 0;
  AclTarget targets[kMaxTargets] = {};
};

// Equal fields (a target's absent fields compare equal whatever they hold):
// what a change report compares.
bool operator==(const AclTarget& a, const AclTarget& b);
bool operator==(const AccessControlEntry& a, const AccessControlEntry& b);

// The AccessControlEntryChanged event's change types.
enum class AclChangeType : uint8_t { kChanged = 0, kAdded = 1, kRemoved = 2 };

// Told of every entry added, changed or removed, after the change is stored.
class AclChangeListener {
 public:
  // `entry`: the entry as it is now (kRemoved: as it was). `index`: its
  // position among its fabric's entries.
  virtual void OnEntryChanged(FabricIndex fabric, size_t index, const AccessControlEntry& entry,
                              AclChangeType change) = 0;

 protected:
  ~AclChangeListener() = default;
};

// Whether `endpoint` has a device type (for device-type targets).
using DeviceTypeResolver = bool (*)(EndpointId endpoint, uint32_t device_type);

// AccessControlEntryStruct, fields {1 privilege, 2 authMode, 3 subjects or
// null, 4 targets or null, 0xFE fabricIndex}; targets {0 cluster, 1
// endpoint, 2 deviceType}, each possibly null. Decode takes the reader
// positioned on the structure, skips fields it does not know and refuses
// an entry over the subject or target limits (CHIP_ERROR_INVALID_ARGUMENT).
CHIP_ERROR EncodeAccessControlEntry(TLV::TLVWriter& writer, TLV::Tag tag, const AccessControlEntry& entry);
CHIP_ERROR DecodeAccessControlEntry(TLV::TLVReader& reader, AccessControlEntry& entry);

// Whether the entry may be stored (its fields, subjects and targets).
bool IsValidAccessControlEntry(const AccessControlEntry& entry);

class AccessControlImpl final : public AccessControl {
 public:
  static constexpr size_t kMaxEntriesPerFabric = 4;
  static constexpr size_t kMaxFabrics = 5;
  // Room for one fabric's record.
  static constexpr size_t kRecordBufferSize = 640;

  // Loads every fabric's record from `storage` (kept for the writes that
  // follow). A null `resolver`: device-type targets never match.
  CHIP_ERROR Init(PersistentStorageDelegate* storage, DeviceTypeResolver resolver = nullptr);
  void SetChangeListener(AclChangeListener* listener) { listener_ = listener; }

  CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege requested) const override;

  // Appends an entry to the entry's fabric (AddNOC's administrator entry).
  // An invalid entry: CHIP_ERROR_INVALID_ARGUMENT; a full fabric or table:
  // CHIP_ERROR_NO_MEMORY; a failed write leaves the table as it was.
  CHIP_ERROR CreateEntry(FabricIndex fabric, const AccessControlEntry& entry);
  // The fabric's entries in order; `count` the number copied (at most
  // `capacity`, CHIP_ERROR_BUFFER_TOO_SMALL when more exist).
  CHIP_ERROR ReadEntries(FabricIndex fabric, AccessControlEntry* out, size_t capacity, size_t& count) const;
  size_t EntryCount(FabricIndex fabric) const;
  // A write of the Acl attribute: the fabric's entries become `entries`
  // (their fabric index is taken to be `fabric`). Refused as a whole, with
  // the table unchanged, when any entry is invalid or there are too many.
  CHIP_ERROR ReplaceEntries(FabricIndex fabric, const AccessControlEntry* entries, size_t count);
  // The fabric was removed: its entries and its record go.
  CHIP_ERROR DeleteAllEntriesForFabric(FabricIndex fabric);

 private:
  struct FabricEntries {
    FabricIndex fabric = kUndefinedFabricIndex;  // undefined: a free row
    uint8_t count = 0;
    AccessControlEntry entries[kMaxEntriesPerFabric];
  };

  FabricEntries* Find(FabricIndex fabric);
  const FabricEntries* Find(FabricIndex fabric) const;
  FabricEntries* FindOrAllocate(FabricIndex fabric);
  // Stores the fabric's entries as given (deleting the record when none).
  CHIP_ERROR Store(FabricIndex fabric, const AccessControlEntry* entries, size_t count);
  CHIP_ERROR Load(FabricIndex fabric, FabricEntries& row);
  bool Matches(const AccessControlEntry& entry, const SubjectDescriptor& subject, const RequestPath& path,
               Privilege requested) const;
  void Notify(FabricIndex fabric, size_t index, const AccessControlEntry& entry, AclChangeType change);

  FabricEntries fabrics_[kMaxFabrics];
  PersistentStorageDelegate* storage_ = nullptr;
  DeviceTypeResolver resolver_ = nullptr;
  AclChangeListener* listener_ = nullptr;
};

}  // namespace Access
}  // namespace chip
