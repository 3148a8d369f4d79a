/*
 * Keeps a node's access control list: a table of rows, one per fabric, each holding up to
 * kMaxEntriesPerFabric entries, mirrored to persistent storage as one TLV record per fabric. Init
 * loads every fabric's record into the table. CreateEntry, ReplaceEntries and
 * DeleteAllEntriesForFabric validate the new entries, write the record first and only then change
 * the table and tell the listener, so a failed write leaves the table as it was. Check walks the
 * caller's fabric row and grants access on the first entry that Matches the subject, path and
 * privilege.
 */
#include "AccessControlImpl.h"

#include <cstdio>

#include "lib/support/CodeUtils.h"
#include "lib/support/logging.h"

namespace chip {
namespace Access {

namespace {

using TLV::ContextTag;

// Context tags of the TLV encoding; an entry's fabric index is written under tag 0xFE, and a
// target's cluster, endpoint and device type under 0, 1 and 2.
constexpr uint8_t kTagPrivilege = 1;
constexpr uint8_t kTagAuthMode = 2;
constexpr uint8_t kTagSubjects = 3;
constexpr uint8_t kTagTargets = 4;
constexpr uint8_t kTagFabricIndex = 0xFE;
constexpr uint8_t kTagTargetCluster = 0;
constexpr uint8_t kTagTargetEndpoint = 1;
constexpr uint8_t kTagTargetDeviceType = 2;

// A CAT subject: 0xFFFFFFFD in the upper half, identifier and version below.
constexpr uint16_t CatIdentifier(uint32_t cat) { return static_cast<uint16_t>(cat >> 16); }
// The CAT sits in the low 32 bits of the subject: 0xFFFFFFFD00010002 cast to uint32_t gives
// 0x00010002, so identifier 1 and version 2.
constexpr uint16_t CatVersion(uint32_t cat) { return static_cast<uint16_t>(cat); }

// Storage key of a fabric's record.
void RecordKey(FabricIndex fabric, char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1]) {
  // The fabric index is written in hex, so fabric 10 is stored under "f/a/acl".
  snprintf(key, sizeof key, "f/%x/acl", static_cast<unsigned>(fabric));
}

// Writes an absent field as TLV null rather than leaving it out, so the decoder sees every field.
CHIP_ERROR PutNullable(TLV::TLVWriter& writer, uint8_t tag, bool present, uint64_t value) {
  return present ? writer.PutUnsigned(ContextTag(tag), value) : writer.PutNull(ContextTag(tag));
}

// A nullable unsigned field: `present` false for null.
template <typename T>
CHIP_ERROR GetNullable(TLV::TLVReader& reader, bool& present, T& value) {
  // On null, `value` is left untouched and only `present` becomes false.
  present = reader.GetType() != TLV::kTLVType_Null;
  return present ? reader.Get(value) : CHIP_NO_ERROR;
}

// Fields the structure does not carry keep whatever `target` held; DecodeAccessControlEntry resets
// the whole entry first, so they read as absent. Non-context and unknown tags are skipped.
CHIP_ERROR DecodeTarget(TLV::TLVReader& reader, AclTarget& target) {
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
  TLV::TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
    if (!TLV::IsContextTag(reader.GetTag())) continue;
    switch (TLV::TagNumFromTag(reader.GetTag())) {
      case kTagTargetCluster: ReturnErrorOnFailure(GetNullable(reader, target.has_cluster, target.cluster)); break;
      case kTagTargetEndpoint: ReturnErrorOnFailure(GetNullable(reader, target.has_endpoint, target.endpoint)); break;
      case kTagTargetDeviceType:
        ReturnErrorOnFailure(GetNullable(reader, target.has_device_type, target.device_type));
        break;
      default: break;
    }
  }
  // Next() ending with CHIP_END_OF_TLV means the container was read to its end; any other error is
  // passed on.
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  return reader.ExitContainer(outer);
}

// Decodes each element of the list or array the reader is on with
// decode(index); more than `max` elements: CHIP_ERROR_INVALID_ARGUMENT.
template <typename F>
CHIP_ERROR DecodeList(TLV::TLVReader& reader, size_t max, uint8_t& count, F&& decode) {
  // `count` is not reset here: callers pass a zeroed counter, and it is both the running index and
  // the result. The bound is checked before each decode, so at most `max` slots are written.
  TLV::TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
    VerifyOrReturnError(count < max, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(decode(count++));
  }
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  return reader.ExitContainer(outer);
}

// Group subjects are group ids, 1 through 0xFFFF. A CAT subject needs a non-zero version; any
// other subject must be an operational node id.
bool IsValidSubject(AuthMode mode, NodeId subject) {
  if (mode == AuthMode::kGroup) return subject != 0 && subject <= 0xFFFF;
  if (IsCASEAuthTagNodeId(subject)) return CatVersion(static_cast<uint32_t>(subject)) != 0;
  return IsOperationalNodeId(subject);
}

// A target needs at least one field, and a device type cannot be combined with a cluster or
// endpoint: {cluster 6} and {cluster 6, endpoint 1} pass, {device type 0x100, endpoint 1} fails.
bool IsValidTarget(const AclTarget& target) {
  if (!target.has_cluster && !target.has_endpoint && !target.has_device_type) return false;
  return !(target.has_device_type && (target.has_cluster || target.has_endpoint));
}

}  // namespace

// Values are compared only where the field is present, so whatever lies behind an absent field
// does not matter.
bool operator==(const AclTarget& a, const AclTarget& b) {
  return a.has_cluster == b.has_cluster && (!a.has_cluster || a.cluster == b.cluster) &&
         a.has_endpoint == b.has_endpoint && (!a.has_endpoint || a.endpoint == b.endpoint) &&
         a.has_device_type == b.has_device_type && (!a.has_device_type || a.device_type == b.device_type);
}

// The loops are capped at the array sizes as well, so a count larger than the arrays never reads
// past them.
bool operator==(const AccessControlEntry& a, const AccessControlEntry& b) {
  if (a.fabric_index != b.fabric_index || a.privilege != b.privilege || a.auth_mode != b.auth_mode ||
      a.subject_count != b.subject_count || a.target_count != b.target_count) {
    return false;
  }
  for (size_t i = 0; i < a.subject_count && i < AccessControlEntry::kMaxSubjects; i++) {
    if (a.subjects[i] != b.subjects[i]) return false;
  }
  for (size_t i = 0; i < a.target_count && i < AccessControlEntry::kMaxTargets; i++) {
    if (!(a.targets[i] == b.targets[i])) return false;
  }
  return true;
}

// Empty subject and target lists are written as null, which DecodeAccessControlEntry reads back as
// a count of 0.
CHIP_ERROR EncodeAccessControlEntry(TLV::TLVWriter& writer, TLV::Tag tag, const AccessControlEntry& entry) {
  TLV::TLVType outer, list;
  ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
  ReturnErrorOnFailure(writer.Put(ContextTag(kTagPrivilege), static_cast<uint8_t>(entry.privilege)));
  ReturnErrorOnFailure(writer.Put(ContextTag(kTagAuthMode), static_cast<uint8_t>(entry.auth_mode)));
  if (entry.subject_count == 0) {
    ReturnErrorOnFailure(writer.PutNull(ContextTag(kTagSubjects)));
  } else {
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(kTagSubjects), TLV::kTLVType_Array, list));
    for (size_t i = 0; i < entry.subject_count; i++) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), entry.subjects[i]));
    ReturnErrorOnFailure(writer.EndContainer(list));
  }
  if (entry.target_count == 0) {
    ReturnErrorOnFailure(writer.PutNull(ContextTag(kTagTargets)));
  } else {
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(kTagTargets), TLV::kTLVType_Array, list));
    for (size_t i = 0; i < entry.target_count; i++) {
      const AclTarget& t = entry.targets[i];
      TLV::TLVType target;
      ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, target));
      ReturnErrorOnFailure(PutNullable(writer, kTagTargetCluster, t.has_cluster, t.cluster));
      ReturnErrorOnFailure(PutNullable(writer, kTagTargetEndpoint, t.has_endpoint, t.endpoint));
      ReturnErrorOnFailure(PutNullable(writer, kTagTargetDeviceType, t.has_device_type, t.device_type));
      ReturnErrorOnFailure(writer.EndContainer(target));
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
  }
  ReturnErrorOnFailure(writer.Put(ContextTag(kTagFabricIndex), entry.fabric_index));
  return writer.EndContainer(outer);
}

// Privilege and auth mode are required; missing subjects, targets or fabric index leave the reset
// defaults. The entry is not checked for validity here: callers run IsValidAccessControlEntry.
CHIP_ERROR DecodeAccessControlEntry(TLV::TLVReader& reader, AccessControlEntry& entry) {
  VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
  // Starting from a fresh entry makes the subject and target counters start at 0 for DecodeList
  // and clears fields the record leaves out.
  entry = AccessControlEntry{};
  bool havePrivilege = false, haveAuthMode = false;
  TLV::TLVType outer;
  ReturnErrorOnFailure(reader.EnterContainer(outer));
  CHIP_ERROR err;
  while ((err = reader.Next()) == CHIP_NO_ERROR) {
    if (!TLV::IsContextTag(reader.GetTag())) continue;
    uint8_t byte = 0;
    switch (TLV::TagNumFromTag(reader.GetTag())) {
      case kTagPrivilege:
        ReturnErrorOnFailure(reader.Get(byte));
        entry.privilege = static_cast<Privilege>(byte);
        havePrivilege = true;
        break;
      case kTagAuthMode:
        ReturnErrorOnFailure(reader.Get(byte));
        entry.auth_mode = static_cast<AuthMode>(byte);
        haveAuthMode = true;
        break;
      case kTagSubjects:
        if (reader.GetType() == TLV::kTLVType_Null) break;
        ReturnErrorOnFailure(DecodeList(reader, AccessControlEntry::kMaxSubjects, entry.subject_count,
                                        [&](size_t i) { return reader.Get(entry.subjects[i]); }));
        break;
      case kTagTargets:
        if (reader.GetType() == TLV::kTLVType_Null) break;
        ReturnErrorOnFailure(DecodeList(reader, AccessControlEntry::kMaxTargets, entry.target_count,
                                        [&](size_t i) { return DecodeTarget(reader, entry.targets[i]); }));
        break;
      case kTagFabricIndex: ReturnErrorOnFailure(reader.Get(entry.fabric_index)); break;
      default: break;
    }
  }
  VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
  // Both required fields are checked only after the whole structure has been read, since they may
  // appear in any order.
  VerifyOrReturnError(havePrivilege && haveAuthMode, CHIP_ERROR_INVALID_ARGUMENT);
  return reader.ExitContainer(outer);
}

// Checks the fabric index, a privilege within kView through kAdminister, and each subject and
// target; the counts are checked before the loops, so the loops stay within the arrays.
bool IsValidAccessControlEntry(const AccessControlEntry& entry) {
  if (!IsValidFabricIndex(entry.fabric_index)) return false;
  const uint8_t privilege = static_cast<uint8_t>(entry.privilege);
  if (privilege < static_cast<uint8_t>(Privilege::kView) || privilege > static_cast<uint8_t>(Privilege::kAdminister)) {
    return false;
  }
  // Entries are for CASE and groups; PASE needs none. A group may not administer.
  if (entry.auth_mode != AuthMode::kCase && entry.auth_mode != AuthMode::kGroup) return false;
  if (entry.auth_mode == AuthMode::kGroup && entry.privilege == Privilege::kAdminister) return false;
  if (entry.subject_count > AccessControlEntry::kMaxSubjects || entry.target_count > AccessControlEntry::kMaxTargets) {
    return false;
  }
  for (size_t i = 0; i < entry.subject_count; i++) {
    if (!IsValidSubject(entry.auth_mode, entry.subjects[i])) return false;
  }
  for (size_t i = 0; i < entry.target_count; i++) {
    if (!IsValidTarget(entry.targets[i])) return false;
  }
  return true;
}

// A missing or damaged record is not an error: the fabric simply starts with no entries, and Init
// still returns success. Damaged records are left in storage untouched.
CHIP_ERROR AccessControlImpl::Init(PersistentStorageDelegate* storage, DeviceTypeResolver resolver) {
  VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  storage_ = storage;
  resolver_ = resolver;
  // Clears every row before loading, so calling Init again drops whatever the table held before.
  for (FabricEntries& row : fabrics_) row = FabricEntries{};
  for (unsigned fabric = kMinValidFabricIndex; fabric <= kMaxValidFabricIndex; fabric++) {
    FabricEntries loaded;
    CHIP_ERROR err = Load(static_cast<FabricIndex>(fabric), loaded);
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) continue;
    if (!err.IsSuccess()) {
      ChipLogError(Access, "Access control record of fabric %u is damaged (%s): its entries are skipped", fabric,
                   ErrorStr(err));
      continue;
    }
    FabricEntries* row = FindOrAllocate(static_cast<FabricIndex>(fabric));
    if (row == nullptr) {
      ChipLogError(Access, "Access control record of fabric %u does not fit the table: skipped", fabric);
      continue;
    }
    *row = loaded;
  }
  return CHIP_NO_ERROR;
}

// Fills `row` only from a record that decodes completely; on any error the caller discards it, so
// one bad entry drops the whole fabric.
CHIP_ERROR AccessControlImpl::Load(FabricIndex fabric, FabricEntries& row) {
  char key[PersistentStorageDelegate::kKeyLengthMax + 1];
  RecordKey(fabric, key);
  uint8_t buffer[kRecordBufferSize];
  uint16_t size = sizeof buffer;
  // `size` goes in as the buffer's capacity and comes back as the stored length, which bounds the
  // reader.
  ReturnErrorOnFailure(storage_->SyncGetKeyValue(key, buffer, size));
  TLV::TLVReader reader;
  reader.Init(buffer, size);
  // The record must start with an anonymous array, as Store writes it.
  ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
  row = FabricEntries{};
  row.fabric = fabric;
  return DecodeList(reader, kMaxEntriesPerFabric, row.count, [&](size_t i) {
    AccessControlEntry& entry = row.entries[i];
    ReturnErrorOnFailure(DecodeAccessControlEntry(reader, entry));
    // Only what a write could have stored: anything else is damage.
    VerifyOrReturnError(entry.fabric_index == fabric && IsValidAccessControlEntry(entry), CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
  });
}

// Writes the given entries as one anonymous TLV array of entry structures under the fabric's key,
// replacing any earlier record.
CHIP_ERROR AccessControlImpl::Store(FabricIndex fabric, const AccessControlEntry* entries, size_t count) {
  VerifyOrReturnError(storage_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
  char key[PersistentStorageDelegate::kKeyLengthMax + 1];
  RecordKey(fabric, key);
  // An empty list deletes the record instead of storing an empty array; a record that was already
  // absent counts as success.
  if (count == 0) {
    CHIP_ERROR err = storage_->SyncDeleteKeyValue(key);
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
  }
  uint8_t buffer[kRecordBufferSize];
  TLV::TLVWriter writer;
  writer.Init(buffer, sizeof buffer);
  TLV::TLVType outer;
  ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, outer));
  for (size_t i = 0; i < count; i++) ReturnErrorOnFailure(EncodeAccessControlEntry(writer, TLV::AnonymousTag(), entries[i]));
  ReturnErrorOnFailure(writer.EndContainer(outer));
  ReturnErrorOnFailure(writer.Finalize());
  return storage_->SyncSetKeyValue(key, buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Linear search over the fixed table; a row whose fabric is kUndefinedFabricIndex counts as free.
AccessControlImpl::FabricEntries* AccessControlImpl::Find(FabricIndex fabric) {
  for (FabricEntries& row : fabrics_) {
    if (row.fabric == fabric) return &row;
  }
  return nullptr;
}

// The const overload reuses the mutable search; nothing is written through the pointer.
const AccessControlImpl::FabricEntries* AccessControlImpl::Find(FabricIndex fabric) const {
  return const_cast<AccessControlImpl*>(this)->Find(fabric);
}

// Returns the fabric's own row or claims a free one after clearing it; null only when the fabric
// has no row and none is free.
AccessControlImpl::FabricEntries* AccessControlImpl::FindOrAllocate(FabricIndex fabric) {
  if (FabricEntries* row = Find(fabric)) return row;
  FabricEntries* row = Find(kUndefinedFabricIndex);
  if (row != nullptr) {
    *row = FabricEntries{};
    row->fabric = fabric;
  }
  return row;
}

// The listener is optional; with none set, changes happen silently.
void AccessControlImpl::Notify(FabricIndex fabric, size_t index, const AccessControlEntry& entry,
                               AclChangeType change) {
  if (listener_ != nullptr) listener_->OnEntryChanged(fabric, index, entry, change);
}

// Appends one entry to the fabric's list, taking the fabric index from the argument rather than
// from the entry.
CHIP_ERROR AccessControlImpl::CreateEntry(FabricIndex fabric, const AccessControlEntry& entry) {
  AccessControlEntry added = entry;
  added.fabric_index = fabric;
  VerifyOrReturnError(IsValidAccessControlEntry(added), CHIP_ERROR_INVALID_ARGUMENT);
  const FabricEntries* existing = Find(fabric);
  FabricEntries updated = existing != nullptr ? *existing : FabricEntries{};
  VerifyOrReturnError(updated.count < kMaxEntriesPerFabric, CHIP_ERROR_NO_MEMORY);
  // Makes sure a row exists or can be claimed before the record is written, so the FindOrAllocate
  // below cannot return null.
  VerifyOrReturnError(existing != nullptr || Find(kUndefinedFabricIndex) != nullptr, CHIP_ERROR_NO_MEMORY);
  updated.fabric = fabric;
  updated.entries[updated.count++] = added;
  // The record is written before the table changes: if storage fails, the table and the listener
  // see nothing.
  ReturnErrorOnFailure(Store(fabric, updated.entries, updated.count));
  *FindOrAllocate(fabric) = updated;
  Notify(fabric, updated.count - 1, added, AclChangeType::kAdded);
  return CHIP_NO_ERROR;
}

// Copies at most `capacity` entries; when the fabric holds more, the first `capacity` are still
// copied and CHIP_ERROR_BUFFER_TOO_SMALL is returned with `count` equal to `capacity`. A fabric
// with no row yields 0 entries and success.
CHIP_ERROR AccessControlImpl::ReadEntries(FabricIndex fabric, AccessControlEntry* out, size_t capacity,
                                          size_t& count) const {
  count = 0;
  const FabricEntries* row = Find(fabric);
  if (row == nullptr) return CHIP_NO_ERROR;
  for (; count < row->count && count < capacity; count++) out[count] = row->entries[count];
  return count < row->count ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

size_t AccessControlImpl::EntryCount(FabricIndex fabric) const {
  const FabricEntries* row = Find(fabric);
  return row != nullptr ? row->count : 0;
}

// Replaces the fabric's whole list. Every entry is stamped with the fabric and validated before
// anything is written, so one invalid entry refuses the lot.
CHIP_ERROR AccessControlImpl::ReplaceEntries(FabricIndex fabric, const AccessControlEntry* entries, size_t count) {
  VerifyOrReturnError(IsValidFabricIndex(fabric), CHIP_ERROR_INVALID_FABRIC_INDEX);
  VerifyOrReturnError(count <= kMaxEntriesPerFabric, CHIP_ERROR_NO_MEMORY);
  VerifyOrReturnError(entries != nullptr || count == 0, CHIP_ERROR_INVALID_ARGUMENT);
  FabricEntries updated;
  updated.fabric = fabric;
  for (size_t i = 0; i < count; i++) {
    updated.entries[i] = entries[i];
    updated.entries[i].fabric_index = fabric;
    if (!IsValidAccessControlEntry(updated.entries[i])) {
      ChipLogError(Access, "Access control entry %u for fabric %u refused: invalid privilege, auth mode, subject or target",
                   static_cast<unsigned>(i), static_cast<unsigned>(fabric));
      return CHIP_ERROR_INVALID_ARGUMENT;
    }
  }
  updated.count = static_cast<uint8_t>(count);
  const FabricEntries* existing = Find(fabric);
  // An empty list needs no row, so it succeeds even when the table is full.
  VerifyOrReturnError(existing != nullptr || count == 0 || Find(kUndefinedFabricIndex) != nullptr,
                      CHIP_ERROR_NO_MEMORY);
  // As in CreateEntry, storage is written first; on failure the table keeps the old list.
  ReturnErrorOnFailure(Store(fabric, updated.entries, updated.count));
  const FabricEntries before = existing != nullptr ? *existing : FabricEntries{};
  if (count == 0) {
    if (FabricEntries* row = Find(fabric)) *row = FabricEntries{};
  } else {
    *FindOrAllocate(fabric) = updated;
  }
  // Slots present before and after count as changed, new slots as added, dropped slots as removed:
  // going from 3 entries to 1 reports index 0 changed and indices 1 and 2 removed.
  for (size_t i = 0; i < count; i++) Notify(fabric, i, updated.entries[i], i < before.count ? AclChangeType::kChanged : AclChangeType::kAdded);
  for (size_t i = count; i < before.count; i++) Notify(fabric, i, before.entries[i], AclChangeType::kRemoved);
  return CHIP_NO_ERROR;
}

// Replacing with nothing deletes the record, frees the row and reports each old entry as removed.
CHIP_ERROR AccessControlImpl::DeleteAllEntriesForFabric(FabricIndex fabric) { return ReplaceEntries(fabric, nullptr, 0); }

// An entry applies when its auth mode equals the subject's, its privilege covers the one
// requested, a subject matches (or the entry lists none) and a target matches (or it lists none).
bool AccessControlImpl::Matches(const AccessControlEntry& entry, const SubjectDescriptor& subject,
                                const RequestPath& path, Privilege requested) const {
  if (entry.auth_mode != subject.auth_mode || !PrivilegeCovers(entry.privilege, requested)) return false;
  // No subjects in the entry means any subject of that auth mode.
  bool subjectMatches = entry.subject_count == 0;
  for (size_t i = 0; !subjectMatches && i < entry.subject_count; i++) {
    const NodeId granted = entry.subjects[i];
    if (granted == subject.subject) {
      subjectMatches = true;
    } else if (entry.auth_mode == AuthMode::kCase && IsCASEAuthTagNodeId(granted)) {
      const uint32_t grantedCat = static_cast<uint32_t>(granted);
      for (CASEAuthTag cat : subject.cats) {
        // A CAT in the session matches a granted CAT with the same identifier and an equal or
        // higher version: a grant of identifier 1 version 2 is matched by 0x00010003 but not by
        // 0x00010001. Zero entries in the session's CAT list are skipped.
        if (cat != 0 && CatIdentifier(cat) == CatIdentifier(grantedCat) && CatVersion(cat) >= CatVersion(grantedCat)) {
          subjectMatches = true;
        }
      }
    }
  }
  if (!subjectMatches) return false;
  // No targets means every path.
  if (entry.target_count == 0) return true;
  for (size_t i = 0; i < entry.target_count; i++) {
    const AclTarget& t = entry.targets[i];
    if (t.has_cluster && t.cluster != path.cluster) continue;
    if (t.has_endpoint && t.endpoint != path.endpoint) continue;
    // Without a resolver, a device-type target never matches.
    if (t.has_device_type && (resolver_ == nullptr || !resolver_(path.endpoint, t.device_type))) continue;
    return true;
  }
  return false;
}

// The caller's fabric alone decides: only entries in the row of the subject's fabric index are
// consulted.
CHIP_ERROR AccessControlImpl::Check(const SubjectDescriptor& subject, const RequestPath& path,
                                    Privilege requested) const {
  // Commissioning over PASE administers the node without entries.
  if (subject.auth_mode == AuthMode::kPase) return CHIP_NO_ERROR;
  if (subject.auth_mode == AuthMode::kNone || !IsValidFabricIndex(subject.fabric_index)) return CHIP_ERROR_ACCESS_DENIED;
  const FabricEntries* row = Find(subject.fabric_index);
  if (row == nullptr) return CHIP_ERROR_ACCESS_DENIED;
  // Entries are tried in stored order, and the first match grants access; only one match is
  // needed.
  for (size_t i = 0; i < row->count; i++) {
    if (Matches(row->entries[i], subject, path, requested)) return CHIP_NO_ERROR;
  }
  return CHIP_ERROR_ACCESS_DENIED;
}

}  // namespace Access
}  // namespace chip
