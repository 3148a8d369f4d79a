// Access control: who is granted what on which cluster instance, the
// entries' validation as a write of the Acl attribute makes them, their TLV
// form, the change listener, and persistence across a new instance.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "AccessControlImpl.h"
#include "lib/support/TestPersistentStorageDelegate.h"
#include "lib/support/logging.h"

namespace chip {
namespace Access {

namespace {

// Node IDs used as CASE subjects; neither is in the group or CAT form built below.
constexpr NodeId kAdmin = 0x1111;
constexpr NodeId kOperator = 0x2222;
constexpr uint16_t kCatId = 0xABCD;
// Builds a CAT in node-ID form: the fixed upper 32 bits, the identifier in bits 16 to 31 and the
// version in the low 16. For example, CatSubject(0xABCD, 2) is 0xFFFFFFFDABCD0002.
constexpr NodeId CatSubject(uint16_t id, uint16_t version) { return 0xFFFFFFFD00000000ull | uint32_t(id) << 16 | version; }
// Packs the same identifier and version without the prefix, as a session carries them. For
// example, Cat(0xABCD, 2) is 0xABCD0002.
constexpr CASEAuthTag Cat(uint16_t id, uint16_t version) { return uint32_t(id) << 16 | version; }

// Copies subjects and targets in order and sets their counts. Callers pass at most kMaxSubjects
// (4) subjects and kMaxTargets (3) targets, the sizes of the arrays. The fabric index is left
// undefined; CreateEntry and ReplaceEntries receive the fabric separately.
AccessControlEntry Entry(Privilege privilege, AuthMode mode, std::vector<NodeId> subjects,
                         std::vector<AclTarget> targets = {}) {
  AccessControlEntry e;
  e.privilege = privilege;
  e.auth_mode = mode;
  for (NodeId s : subjects) e.subjects[e.subject_count++] = s;
  for (const AclTarget& t : targets) e.targets[e.target_count++] = t;
  return e;
}

// Sets both cluster and endpoint, so it targets one cluster instance, such as On/Off (6) on
// endpoint 1.
AclTarget ClusterOn(ClusterId cluster, EndpointId endpoint) {
  AclTarget t;
  t.has_cluster = t.has_endpoint = true;
  t.cluster = cluster;
  t.endpoint = endpoint;
  return t;
}
AclTarget Endpoint(EndpointId endpoint) {
  AclTarget t;
  t.has_endpoint = true;
  t.endpoint = endpoint;
  return t;
}
AclTarget DeviceType(uint32_t type) {
  AclTarget t;
  t.has_device_type = true;
  t.device_type = type;
  return t;
}

// Endpoint 1 is an On/Off Light (0x0100).
bool Resolver(EndpointId endpoint, uint32_t type) { return endpoint == 1 && type == 0x0100; }

// CATs fill s.cats from slot 0 in the order given. The node ID goes in subject.
SubjectDescriptor Case(FabricIndex fabric, NodeId node, std::vector<CASEAuthTag> cats = {}) {
  SubjectDescriptor s;
  s.fabric_index = fabric;
  s.auth_mode = AuthMode::kCase;
  s.subject = node;
  for (size_t i = 0; i < cats.size(); i++) s.cats[i] = cats[i];
  return s;
}
// The group ID is widened into the subject field. "a group ID is no node ID" relies on the same
// number, 0x0101, failing as a CASE subject.
SubjectDescriptor Group(FabricIndex fabric, GroupId group) {
  SubjectDescriptor s;
  s.fabric_index = fabric;
  s.auth_mode = AuthMode::kGroup;
  s.subject = group;
  return s;
}

// Reads at most kMaxEntriesPerFabric entries. EXPECT rather than ASSERT lets the helper still
// return a vector, which the tests compare with operator==.
std::vector<AccessControlEntry> Entries(const AccessControlImpl& acl, FabricIndex fabric) {
  AccessControlEntry out[AccessControlImpl::kMaxEntriesPerFabric];
  size_t count = 0;
  EXPECT_EQ(acl.ReadEntries(fabric, out, AccessControlImpl::kMaxEntriesPerFabric, count), CHIP_NO_ERROR);
  return std::vector<AccessControlEntry>(out, out + count);
}

// The stack's log lines, for the tests that expect one.
std::string g_log;
// vsnprintf truncates lines longer than the 256-byte buffer. Each line is appended as "module:
// text\n" so tests can search g_log by substring.
void CaptureLog(const char* module, Logging::LogCategory, const char* format, va_list args) {
  char line[256];
  vsnprintf(line, sizeof line, format, args);
  g_log += std::string(module) + ": " + line + "\n";
}

class AccessControlTest : public ::testing::Test {
 protected:
  // The log is cleared and the sink installed before Init, so anything Init logs is captured for
  // this test only. Resolver makes endpoint 1 satisfy device type 0x0100.
  void SetUp() override {
    g_log.clear();
    Logging::SetLogSink(CaptureLog);
    ASSERT_EQ(acl.Init(&storage, Resolver), CHIP_NO_ERROR);
  }
  void TearDown() override { Logging::SetLogSink(nullptr); }

  // Fabric 1: an administrator, operators by CAT on the light's On/Off, a
  // group that views endpoint 1. Fabric 2: anyone views the On/Off Lights.
  void Populate() {
    // Fabric 1, position 0: an entry without targets, so kAdmin administers every path on fabric
    // 1.
    ASSERT_EQ(acl.CreateEntry(1, Entry(Privilege::kAdminister, AuthMode::kCase, {kAdmin})), CHIP_NO_ERROR);
    // Position 1: the CAT subject at version 2, limited to On/Off on endpoint 1.
    ASSERT_EQ(acl.CreateEntry(1, Entry(Privilege::kOperate, AuthMode::kCase, {CatSubject(kCatId, 2)},
                                       {ClusterOn(6, 1)})),
              CHIP_NO_ERROR);
    // Position 2: group 0x0101 under the group auth mode, viewing anything on endpoint 1.
    ASSERT_EQ(acl.CreateEntry(1, Entry(Privilege::kView, AuthMode::kGroup, {0x0101}, {Endpoint(1)})), CHIP_NO_ERROR);
    // No subjects, so every CASE subject of fabric 2 qualifies, wherever the resolver reports
    // device type 0x0100.
    ASSERT_EQ(acl.CreateEntry(2, Entry(Privilege::kView, AuthMode::kCase, {}, {DeviceType(0x0100)})), CHIP_NO_ERROR);
  }

  // The storage is shared with any instance a test creates over it, so records written by `acl`
  // are what a restarted instance reloads.
  TestPersistentStorageDelegate storage;
  AccessControlImpl acl;
};

TEST_F(AccessControlTest, CheckGrantsWhatAnEntryOfTheSubjectsFabricCovers) {
  Populate();
  using P = Privilege;
  // Only the auth mode is set; no fabric and no entry are involved.
  SubjectDescriptor pase;
  pase.auth_mode = AuthMode::kPase;
  // Default-constructed, standing for a session without CASE, PASE or group auth.
  SubjectDescriptor unsecured;
  struct Case_ {
    const char* what;
    SubjectDescriptor subject;
    RequestPath path;
    P requested;
    bool granted;
  };
  // Each path is {cluster, endpoint}. For example, "CAT at a later version" presents 0xABCD0003
  // against the entry's 0xABCD0002 and is granted, while version 1 is refused. A session version
  // at or above the entry's version satisfies it.
  const Case_ cases[] = {
      {"administrator", Case(1, kAdmin), {0x1F, 0}, P::kAdminister, true},
      {"administrator: ProxyView too", Case(1, kAdmin), {0x1F, 0}, P::kProxyView, true},
      {"a node that is no administrator", Case(1, kOperator), {0x1F, 0}, P::kAdminister, false},
      {"administrator of another fabric", Case(2, kAdmin), {0x1F, 0}, P::kView, false},
      {"CAT at the entry's version", Case(1, kOperator, {Cat(kCatId, 2)}), {6, 1}, P::kOperate, true},
      {"CAT at a later version", Case(1, kOperator, {Cat(0x1234, 1), Cat(kCatId, 3)}), {6, 1}, P::kOperate, true},
      {"CAT at an older version", Case(1, kOperator, {Cat(kCatId, 1)}), {6, 1}, P::kOperate, false},
      {"another CAT identifier", Case(1, kOperator, {Cat(kCatId + 1, 2)}), {6, 1}, P::kOperate, false},
      {"Operate includes View", Case(1, kOperator, {Cat(kCatId, 2)}), {6, 1}, P::kView, true},
      {"Operate is not Manage", Case(1, kOperator, {Cat(kCatId, 2)}), {6, 1}, P::kManage, false},
      {"Operate is not ProxyView", Case(1, kOperator, {Cat(kCatId, 2)}), {6, 1}, P::kProxyView, false},
      {"other cluster", Case(1, kOperator, {Cat(kCatId, 2)}), {8, 1}, P::kOperate, false},
      {"other endpoint", Case(1, kOperator, {Cat(kCatId, 2)}), {6, 2}, P::kOperate, false},
      {"group on its endpoint", Group(1, 0x0101), {6, 1}, P::kView, true},
      {"group beyond its privilege", Group(1, 0x0101), {6, 1}, P::kOperate, false},
      {"group off its endpoint", Group(1, 0x0101), {6, 0}, P::kView, false},
      {"another group", Group(1, 0x0102), {6, 1}, P::kView, false},
      {"a group ID is no node ID", Case(1, 0x0101), {6, 1}, P::kView, false},
      {"any subject, device type present", Case(2, kOperator), {6, 1}, P::kView, true},
      {"any subject, device type absent", Case(2, kOperator), {6, 0}, P::kView, false},
      {"PASE administers", pase, {0x3E, 0}, P::kAdminister, true},
      {"an unsecured session gets nothing", unsecured, {6, 1}, P::kView, false},
      {"a fabric without entries", Case(3, kAdmin), {6, 1}, P::kView, false},
  };
  // The streamed `what` names each failing case, and EXPECT keeps the remaining cases running.
  for (const Case_& c : cases) {
    EXPECT_EQ(acl.Check(c.subject, c.path, c.requested), c.granted ? CHIP_NO_ERROR : CHIP_ERROR_ACCESS_DENIED) << c.what;
  }
}

TEST_F(AccessControlTest, ADeviceTypeTargetNeverMatchesWithoutAResolver) {
  // The fixture's storage is still empty here, so `plain` starts with no entries. Only the missing
  // resolver distinguishes it from `acl`.
  AccessControlImpl plain;
  ASSERT_EQ(plain.Init(&storage), CHIP_NO_ERROR);
  ASSERT_EQ(plain.CreateEntry(2, Entry(Privilege::kView, AuthMode::kCase, {}, {DeviceType(0x0100)})), CHIP_NO_ERROR);
  // Endpoint 1 would resolve to 0x0100 with Resolver, yet access is denied.
  EXPECT_EQ(plain.Check(Case(2, kOperator), {6, 1}, Privilege::kView), CHIP_ERROR_ACCESS_DENIED);
}

// Records each event as "fabric/index change pPrivilege". For example, "1/2 2 p1" is fabric 1,
// position 2, kRemoved, privilege value 1.
struct Recorder : AclChangeListener {
  void OnEntryChanged(FabricIndex fabric, size_t index, const AccessControlEntry& entry, AclChangeType change) override {
    events.push_back(std::to_string(fabric) + "/" + std::to_string(index) + " " +
                     std::to_string(static_cast<int>(change)) + " p" + std::to_string(static_cast<int>(entry.privilege)));
  }
  std::vector<std::string> events;
};

TEST_F(AccessControlTest, AReplacementIsValidatedWholeAndReportedEntryByEntry) {
  Recorder recorder;
  acl.SetChangeListener(&recorder);
  Populate();
  const std::vector<AccessControlEntry> fabric1 = Entries(acl, 1);
  ASSERT_EQ(fabric1.size(), 3u);
  // A snapshot of the records after Populate, used to prove that no refused call wrote anything.
  const auto stored = storage.values();

  const AccessControlEntry good = Entry(Privilege::kManage, AuthMode::kCase, {kOperator});
  AccessControlEntry tooManySubjects = good;
  // The count exceeds kMaxSubjects (4); the array itself is untouched.
  tooManySubjects.subject_count = 5;
  AccessControlEntry noPrivilege = good;
  noPrivilege.privilege = static_cast<Privilege>(0);
  // No field is set, which the target rule in the header forbids.
  AclTarget empty;
  AclTarget typeAndCluster = DeviceType(0x100);
  typeAndCluster.has_cluster = true;
  struct Refused {
    const char* what;
    AccessControlEntry entry;
    CHIP_ERROR error;
  };
  const Refused refused[] = {
      {"group administrator", Entry(Privilege::kAdminister, AuthMode::kGroup, {0x0101}), CHIP_ERROR_INVALID_ARGUMENT},
      {"PASE entry", Entry(Privilege::kView, AuthMode::kPase, {}), CHIP_ERROR_INVALID_ARGUMENT},
      {"no auth mode", Entry(Privilege::kView, AuthMode::kNone, {}), CHIP_ERROR_INVALID_ARGUMENT},
      {"privilege 0", noPrivilege, CHIP_ERROR_INVALID_ARGUMENT},
      {"node ID 0", Entry(Privilege::kView, AuthMode::kCase, {0}), CHIP_ERROR_INVALID_ARGUMENT},
      {"a group ID as CASE subject of the group range", Entry(Privilege::kView, AuthMode::kCase, {0xFFFFFFFFFFFF0101ull}),
       CHIP_ERROR_INVALID_ARGUMENT},
      {"CAT version 0", Entry(Privilege::kView, AuthMode::kCase, {CatSubject(kCatId, 0)}), CHIP_ERROR_INVALID_ARGUMENT},
      {"group ID 0", Entry(Privilege::kView, AuthMode::kGroup, {0}), CHIP_ERROR_INVALID_ARGUMENT},
      {"five subjects", tooManySubjects, CHIP_ERROR_INVALID_ARGUMENT},
      {"an empty target", Entry(Privilege::kView, AuthMode::kCase, {}, {empty}), CHIP_ERROR_INVALID_ARGUMENT},
      {"device type with cluster", Entry(Privilege::kView, AuthMode::kCase, {}, {typeAndCluster}),
       CHIP_ERROR_INVALID_ARGUMENT},
  };
  for (const Refused& r : refused) {
    // The bad entry follows a valid one, so ReplaceEntries must refuse the whole list rather than
    // keep the first entry. CreateEntry is checked on fabric 2 with the same entry.
    const AccessControlEntry list[2] = {good, r.entry};
    EXPECT_EQ(acl.ReplaceEntries(1, list, 2), r.error) << r.what;
    EXPECT_EQ(acl.CreateEntry(2, r.entry), r.error) << r.what;
  }
  // Five entries, one more than a fabric may hold.
  const AccessControlEntry five[5] = {good, good, good, good, good};
  EXPECT_EQ(acl.ReplaceEntries(1, five, 5), CHIP_ERROR_NO_MEMORY) << "four entries a fabric";
  // The next write fails, so a valid replacement must return the storage error and leave both
  // memory and records unchanged.
  storage.FailNextWrites(1);
  EXPECT_EQ(acl.ReplaceEntries(1, &good, 1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
  EXPECT_EQ(Entries(acl, 1), fabric1) << "every refusal left the table as it was";
  EXPECT_EQ(storage.values(), stored) << "and the storage";
  // Three entries on fabric 1 and one on fabric 2, with no events for any refusal.
  EXPECT_EQ(recorder.events.size(), 4u) << "only Populate's four additions were reported";

  recorder.events.clear();
  const AccessControlEntry two[2] = {good, Entry(Privilege::kView, AuthMode::kCase, {kAdmin})};
  // Three entries become two, reported by position. Positions 0 and 1 are kChanged with their new
  // privileges (Manage 4, View 1). Position 2 is kRemoved with the old group entry's View (1).
  ASSERT_EQ(acl.ReplaceEntries(1, two, 2), CHIP_NO_ERROR);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"1/0 0 p4", "1/1 0 p1", "1/2 2 p1"}))
      << "two changed, the third removed";
  // kAdmin now holds only View on fabric 1.
  EXPECT_EQ(acl.Check(Case(1, kAdmin), {0x1F, 0}, Privilege::kAdminister), CHIP_ERROR_ACCESS_DENIED)
      << "the administrator entry was replaced";
  EXPECT_EQ(acl.Check(Case(1, kOperator), {0x1F, 0}, Privilege::kManage), CHIP_NO_ERROR);
  ASSERT_EQ(Entries(acl, 1).size(), 2u);
  // Entries built by Entry() carry an undefined fabric index; stored, they read back as 1.
  EXPECT_EQ(Entries(acl, 1)[0].fabric_index, 1) << "the written fabric index is the accessing fabric's";

  recorder.events.clear();
  // Each remaining entry is reported as removed, in position order, and the record is deleted.
  ASSERT_EQ(acl.DeleteAllEntriesForFabric(1), CHIP_NO_ERROR);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"1/0 2 p4", "1/1 2 p1"}));
  EXPECT_EQ(acl.EntryCount(1), 0u);
  EXPECT_FALSE(storage.has("f/1/acl"));
  EXPECT_EQ(acl.EntryCount(2), 1u) << "another fabric's entries stay";
}

TEST_F(AccessControlTest, TheTableHoldsFourEntriesAFabricAndFiveFabrics) {
  const AccessControlEntry e = Entry(Privilege::kView, AuthMode::kCase, {kAdmin});
  // Identical entries are accepted; only the count is limited.
  for (int i = 0; i < 4; i++) ASSERT_EQ(acl.CreateEntry(1, e), CHIP_NO_ERROR);
  EXPECT_EQ(acl.CreateEntry(1, e), CHIP_ERROR_NO_MEMORY);
  for (FabricIndex f = 2; f <= 5; f++) ASSERT_EQ(acl.CreateEntry(f, e), CHIP_NO_ERROR);
  // All five rows are taken by fabrics 1 to 5, so fabric 6 has none.
  EXPECT_EQ(acl.CreateEntry(6, e), CHIP_ERROR_NO_MEMORY);
  EXPECT_EQ(acl.ReplaceEntries(6, &e, 1), CHIP_ERROR_NO_MEMORY);
  // Index 0 gets its own error even though the table is also full.
  EXPECT_EQ(acl.ReplaceEntries(0, &e, 1), CHIP_ERROR_INVALID_FABRIC_INDEX);
  ASSERT_EQ(acl.DeleteAllEntriesForFabric(3), CHIP_NO_ERROR);
  EXPECT_EQ(acl.CreateEntry(6, e), CHIP_NO_ERROR) << "the removed fabric's row is free again";
}

TEST_F(AccessControlTest, EntriesHaveTheirTlvFormAndDecodeBack) {
  // The lambda sets fabric_index while keeping `admin` const.
  const AccessControlEntry admin = [] {
    AccessControlEntry e = Entry(Privilege::kAdminister, AuthMode::kCase, {kAdmin});
    e.fabric_index = 1;
    return e;
  }();
  uint8_t buf[200];
  TLV::TLVWriter writer;
  writer.Init(buf, sizeof buf);
  ASSERT_EQ(EncodeAccessControlEntry(writer, TLV::AnonymousTag(), admin), CHIP_NO_ERROR);
  const std::vector<uint8_t> expected = {0x15, 0x24, 0x01, 0x05, 0x24, 0x02, 0x02, 0x36, 0x03, 0x05, 0x11, 0x11,
                                         0x18, 0x34, 0x04, 0x24, 0xFE, 0x01, 0x18};
  // Only the written length is compared, not the rest of the 200-byte buffer.
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + writer.GetLengthWritten()), expected)
      << "{1 privilege, 2 authMode, 3 [subjects], 4 null, 0xFE fabric}";

  // Covers two subjects, a CAT subject, and each of the three target shapes.
  AccessControlEntry full = Entry(Privilege::kOperate, AuthMode::kCase, {kAdmin, CatSubject(kCatId, 7)},
                                  {ClusterOn(6, 1), Endpoint(2), DeviceType(0x0100)});
  full.fabric_index = 4;
  for (const AccessControlEntry& e : {admin, full}) {
    writer.Init(buf, sizeof buf);
    ASSERT_EQ(EncodeAccessControlEntry(writer, TLV::AnonymousTag(), e), CHIP_NO_ERROR);
    TLV::TLVReader reader;
    reader.Init(buf, writer.GetLengthWritten());
    // Next() positions the reader on the structure, which Decode requires.
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    AccessControlEntry back;
    ASSERT_EQ(DecodeAccessControlEntry(reader, back), CHIP_NO_ERROR);
    // Compared with operator==, under which a target's absent fields do not count.
    EXPECT_EQ(back, e);
  }

  // Five subjects, as a peer might send them, are refused.
  writer.Init(buf, sizeof buf);
  // Written by hand because an AccessControlEntry cannot hold five subjects for the encoder to
  // write.
  TLV::TLVType outer, list;
  ASSERT_EQ(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
  ASSERT_EQ(writer.Put(TLV::ContextTag(1), uint8_t(1)), CHIP_NO_ERROR);
  ASSERT_EQ(writer.Put(TLV::ContextTag(2), uint8_t(2)), CHIP_NO_ERROR);
  ASSERT_EQ(writer.StartContainer(TLV::ContextTag(3), TLV::kTLVType_Array, list), CHIP_NO_ERROR);
  // Five anonymous node IDs, one more than kMaxSubjects.
  for (NodeId n = 1; n <= 5; n++) ASSERT_EQ(writer.Put(TLV::AnonymousTag(), n), CHIP_NO_ERROR);
  ASSERT_EQ(writer.EndContainer(list), CHIP_NO_ERROR);
  ASSERT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
  TLV::TLVReader reader;
  reader.Init(buf, writer.GetLengthWritten());
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  AccessControlEntry back;
  EXPECT_EQ(DecodeAccessControlEntry(reader, back), CHIP_ERROR_INVALID_ARGUMENT);
}

TEST_F(AccessControlTest, EntriesSurviveANewInstanceAndDamagedRecordsAreSkipped) {
  Populate();
  // Stored under fabric 3's key, where Init must fail to decode it.
  const uint8_t garbage[] = {0x16, 0x15, 0x24, 0x01};  // an array cut short
  ASSERT_EQ(storage.SyncSetKeyValue("f/3/acl", garbage, sizeof garbage), CHIP_NO_ERROR);
  // A well-formed record with an entry no write could have made.
  {
    // A separate instance and scratch storage produce a record through the real encoder, which is
    // then altered.
    AccessControlImpl other;
    TestPersistentStorageDelegate scratch;
    ASSERT_EQ(other.Init(&scratch), CHIP_NO_ERROR);
    AccessControlEntry groupView = Entry(Privilege::kView, AuthMode::kGroup, {0x0101});
    ASSERT_EQ(other.CreateEntry(4, groupView), CHIP_NO_ERROR);
    std::vector<uint8_t> record = scratch.values().at("f/4/acl");
    // privilege View (1) becomes Administer (5): a group may not administer.
    bool patched = false;
    // Only the first match of the three-byte pattern is changed. The ASSERT below fails the test
    // if no match exists.
    for (size_t i = 0; i + 2 < record.size() && !patched; i++) {
      if (record[i] == 0x24 && record[i + 1] == 0x01 && record[i + 2] == 0x01) {
        record[i + 2] = 0x05;
        patched = true;
      }
    }
    ASSERT_TRUE(patched);
    // SyncSetKeyValue takes a 16-bit length, hence the cast.
    ASSERT_EQ(storage.SyncSetKeyValue("f/4/acl", record.data(), static_cast<uint16_t>(record.size())), CHIP_NO_ERROR);
  }

  // A new instance over the same storage, so every entry it holds comes from the records.
  AccessControlImpl restarted;
  ASSERT_EQ(restarted.Init(&storage, Resolver), CHIP_NO_ERROR);
  EXPECT_EQ(Entries(restarted, 1), Entries(acl, 1));
  EXPECT_EQ(Entries(restarted, 2), Entries(acl, 2));
  // Fabric 3's record does not decode. Fabric 4's decodes, but its entry fails validation (a group
  // administering). Both fabrics end up with no entries.
  EXPECT_EQ(restarted.EntryCount(3), 0u);
  EXPECT_EQ(restarted.EntryCount(4), 0u);
  EXPECT_NE(g_log.find("Access control record of fabric 3 is damaged"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("Access control record of fabric 4 is damaged"), std::string::npos) << g_log;
  // The reloaded CAT entry still grants on its target.
  EXPECT_EQ(restarted.Check(Case(1, kOperator, {Cat(kCatId, 2)}), {6, 1}, Privilege::kOperate), CHIP_NO_ERROR);
  // Without the CAT, the same node is refused, so the reload restored the subject limits as well
  // as the grant.
  EXPECT_EQ(restarted.Check(Case(1, kOperator), {6, 1}, Privilege::kOperate), CHIP_ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace Access
}  // namespace chip
