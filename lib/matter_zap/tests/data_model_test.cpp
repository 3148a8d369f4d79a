// The data model's tables and attribute storage: the facts a controller
// sees (device types, feature map), the bounds of StartUpOnOff, persistence
// across a restart, data versions and the privilege table.
#include <gtest/gtest.h>

#include <lib/support/TestPersistentStorageDelegate.h>

#include "attribute_storage.h"
#include "matter_test_support.h"
#include "zap-generated/accessors.h"

using namespace chip;
using namespace chip::app;
using Access::Privilege;

namespace {

// Paths shared by several tests: OnOff and StartUpOnOff on endpoint 1, NodeLabel on endpoint 0.
const ConcreteAttributePath kStartUpOnOff{1, Clusters::OnOff::Id, Clusters::OnOff::Attributes::StartUpOnOff::Id};
const ConcreteAttributePath kOnOff{1, Clusters::OnOff::Id, Clusters::OnOff::Attributes::OnOff::Id};
const ConcreteAttributePath kNodeLabel{0, Clusters::BasicInformation::Id,
                                       Clusters::BasicInformation::Attributes::NodeLabel::Id};

// Each test gets fresh storage and a fresh store; Init in SetUp makes store_ the instance the
// typed accessors use.
class DataModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init draws the data versions from the DRBG, so the test DRBG goes in first.
    vumo_test::TestDrbg::Install();
    ASSERT_EQ(store_.Init(&storage_), CHIP_NO_ERROR);
  }
  TestPersistentStorageDelegate storage_;
  AttributeStore store_;
};

// Reads the tables directly; no store is needed.
TEST(DataModelTables, EndpointsDeviceTypesAndClusters) {
  const EndpointMetadata* root = FindEndpoint(0);
  const EndpointMetadata* light = FindEndpoint(1);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(FindEndpoint(2), nullptr);
  EXPECT_EQ(root->device_type.device_type, 0x0016u);
  EXPECT_EQ(light->device_type.device_type, 0x0100u);
  EXPECT_EQ(light->device_type.revision, 1u);
  EXPECT_EQ(root->cluster_count, 8u);
  EXPECT_EQ(light->cluster_count, 4u);
  EXPECT_NE(light->FindCluster(Clusters::OnOff::Id)->FindAcceptedCommand(0x42), nullptr);
  EXPECT_EQ(light->FindCluster(Clusters::OnOff::Id)->FindAcceptedCommand(0x03), nullptr);
  // OpenBasicCommissioningWindow (0x01) is not offered to controllers.
  EXPECT_EQ(root->FindCluster(Clusters::AdministratorCommissioning::Id)->FindAcceptedCommand(0x01), nullptr);
  EXPECT_TRUE(root->FindCluster(Clusters::AdministratorCommissioning::Id)->FindAcceptedCommand(0x00)->timed);
  // The index lookup gives -1 for a cluster the endpoint does not have.
  EXPECT_EQ(ClusterInstanceIndex(1, Clusters::Descriptor::Id), 11);
  EXPECT_EQ(ClusterInstanceIndex(1, Clusters::BasicInformation::Id), -1);
}

// Each case carries its name into the failure message, since the loop alone would not show which
// entry failed.
TEST(DataModelTables, PrivilegesThatDifferFromTheDefaults) {
  struct Case {
    const char* what;
    Privilege got;
    Privilege expected;
  } cases[] = {
      {"read OnOff", RequiredReadPrivilege(0x0006, 0x0000), Privilege::kView},
      {"read ACL", RequiredReadPrivilege(0x001F, 0x0000), Privilege::kAdminister},
      {"read NOCs", RequiredReadPrivilege(0x003E, 0x0000), Privilege::kAdminister},
      {"read Fabrics", RequiredReadPrivilege(0x003E, 0x0001), Privilege::kView},
      {"write OnTime", RequiredWritePrivilege(0x0006, 0x4001), Privilege::kOperate},
      {"write StartUpOnOff", RequiredWritePrivilege(0x0006, 0x4003), Privilege::kManage},
      {"write Location", RequiredWritePrivilege(0x0028, 0x0006), Privilege::kAdminister},
      {"write Breadcrumb", RequiredWritePrivilege(0x0030, 0x0000), Privilege::kAdminister},
      {"invoke Toggle", RequiredInvokePrivilege(0x0006, 0x02), Privilege::kOperate},
      {"invoke Identify", RequiredInvokePrivilege(0x0003, 0x00), Privilege::kManage},
      {"invoke ViewGroup", RequiredInvokePrivilege(0x0004, 0x01), Privilege::kOperate},
      {"invoke AddNOC", RequiredInvokePrivilege(0x003E, 0x06), Privilege::kAdminister},
      {"invoke ArmFailSafe", RequiredInvokePrivilege(0x0030, 0x00), Privilege::kAdminister},
      {"invoke TimeSnapshot", RequiredInvokePrivilege(0x0033, 0x01), Privilege::kOperate},
      {"ACL events", RequiredEventReadPrivilege(0x001F, 0x00), Privilege::kAdminister},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(DataModelTest, DefaultsFromTheTables) {
  uint32_t feature_map = 0;
  // The accessors reach the store through Instance(), set by the Init in SetUp.
  EXPECT_EQ(Clusters::OnOff::Attributes::FeatureMap::Get(1, &feature_map), Status::Success);
  EXPECT_EQ(feature_map, 1u);
  bool global_scene = false;
  EXPECT_EQ(Clusters::OnOff::Attributes::GlobalSceneControl::Get(1, &global_scene), Status::Success);
  EXPECT_TRUE(global_scene);
  uint64_t revision = 0;
  bool is_null = true;
  // Read by path straight from the store, with no typed accessor.
  EXPECT_EQ(store_.ReadScalar({1, Clusters::Identify::Id, 0xFFFD}, revision, is_null), Status::Success);
  EXPECT_EQ(revision, 5u);
  EXPECT_FALSE(is_null);
  CharSpan label;
  EXPECT_EQ(store_.ReadString(kNodeLabel, label), Status::Success);
  // Empty, since Init zeroes every length byte and copies no string defaults.
  EXPECT_EQ(label.size(), 0u);
}

TEST_F(DataModelTest, WhatTheStoreRefuses) {
  uint64_t value = 0;
  bool is_null = false;
  // Each path misses at a different level: endpoint, cluster, attribute.
  EXPECT_EQ(store_.ReadScalar({2, 0x0006, 0}, value, is_null), Status::UnsupportedEndpoint);
  EXPECT_EQ(store_.ReadScalar({1, 0x0028, 0}, value, is_null), Status::UnsupportedCluster);
  EXPECT_EQ(store_.ReadScalar({1, 0x0006, 0x4004}, value, is_null), Status::UnsupportedAttribute);
  // External: its server answers, not the store.
  EXPECT_EQ(store_.ReadScalar({0, 0x0028, 0x0002}, value, is_null), Status::UnsupportedRead);
  // The write side reports the same refusal as UnsupportedWrite.
  EXPECT_EQ(store_.WriteScalar({0, 0x0028, 0x0002}, 1), Status::UnsupportedWrite);
  // Out of the type's range, null where not nullable, too long a text.
  EXPECT_EQ(store_.WriteScalar({1, 0x0006, 0x4001}, 0x10000), Status::ConstraintError);
  EXPECT_EQ(store_.WriteNull({1, 0x0006, 0x4001}), Status::ConstraintError);
  // 34 characters plus the length byte overflow the slot; 32 characters fit.
  EXPECT_EQ(store_.WriteString(kNodeLabel, CharSpanFromCString("0123456789012345678901234567890123")),
            Status::ConstraintError);
  EXPECT_EQ(store_.WriteString(kNodeLabel, CharSpanFromCString("01234567890123456789012345678901")),
            Status::Success);
}

TEST_F(DataModelTest, StartUpOnOffBoundsAndNull) {
  struct Case {
    uint8_t value;
    Status expected;
  } cases[] = {{0, Status::Success}, {2, Status::Success}, {3, Status::ConstraintError}, {0xFF, Status::ConstraintError}};
  // The unary plus makes the failure message print the value as a number.
  for (const Case& c : cases) EXPECT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::Set(1, c.value), c.expected) << +c.value;
  // Accepted because StartUpOnOff is nullable.
  EXPECT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::SetNull(1), Status::Success);
  uint8_t value = 9;
  bool is_null = false;
  EXPECT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::Get(1, &value, &is_null), Status::Success);
  EXPECT_TRUE(is_null);
}

TEST_F(DataModelTest, PersistedValuesSurviveARestart) {
  ASSERT_EQ(Clusters::OnOff::Attributes::OnOff::Set(1, true), Status::Success);
  ASSERT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::SetNull(1), Status::Success);
  ASSERT_EQ(store_.WriteString(kNodeLabel, CharSpanFromCString("desk")), Status::Success);
  // OnTime is kept in RAM only, so the restart below must bring back its default.
  ASSERT_EQ(Clusters::OnOff::Attributes::OnTime::Set(1, 30), Status::Success);  // not persisted

  // The copy keeps the saved records; the new store's Init makes it the instance, so the accessors
  // below read it.
  TestPersistentStorageDelegate kept = storage_;
  AttributeStore restarted;
  ASSERT_EQ(restarted.Init(&kept), CHIP_NO_ERROR);
  bool on = false;
  EXPECT_EQ(Clusters::OnOff::Attributes::OnOff::Get(1, &on), Status::Success);
  EXPECT_TRUE(on);
  uint8_t start_up = 0;
  bool is_null = false;
  EXPECT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::Get(1, &start_up, &is_null), Status::Success);
  EXPECT_TRUE(is_null);
  CharSpan label;
  ASSERT_EQ(restarted.ReadString(kNodeLabel, label), Status::Success);
  EXPECT_EQ(std::string(label.data(), label.size()), "desk");
  uint16_t on_time = 1;
  EXPECT_EQ(Clusters::OnOff::Attributes::OnTime::Get(1, &on_time), Status::Success);
  // OnTime is back at its default 0.
  EXPECT_EQ(on_time, 0u);
}

TEST_F(DataModelTest, AStoredValueOutOfRangeIsNotLoaded) {
  char key[PersistentStorageDelegate::kKeyLengthMax + 1];
  PersistedAttributeKey(kStartUpOnOff, key);
  // three is a 9-byte record holding 3, above StartUpOnOff's max of 2; short_value is 3 bytes, not
  // 9, so it is unreadable.
  const uint8_t three[9] = {0, 3};
  const uint8_t short_value[3] = {0, 1, 0};
  for (const auto& [bytes, size] : {std::pair{three, sizeof(three)}, std::pair{short_value, sizeof(short_value)}}) {
    ASSERT_EQ(storage_.SyncSetKeyValue(key, bytes, static_cast<uint16_t>(size)), CHIP_NO_ERROR);
    AttributeStore restarted;
    // Each pass overwrites the same key and starts a new store; both must keep the default 0, not
    // null.
    ASSERT_EQ(restarted.Init(&storage_), CHIP_NO_ERROR);
    uint8_t value = 9;
    bool is_null = true;
    EXPECT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::Get(1, &value, &is_null), Status::Success);
    EXPECT_FALSE(is_null);
    EXPECT_EQ(value, 0u);
  }
}

TEST_F(DataModelTest, DataVersionMovesOnChangesOnly) {
  struct Recorder : AttributeChangeListener {
    int changes = 0;
    ConcreteAttributePath last;
    void OnAttributeChanged(const ConcreteAttributePath& path) override {
      changes++;
      last = path;
    }
  } recorder;
  // The recorder counts change notices and keeps the last path.
  ASSERT_TRUE(store_.AddListener(&recorder));
  const DataVersion before = store_.GetDataVersion(1, Clusters::OnOff::Id);
  const DataVersion identify_before = store_.GetDataVersion(1, Clusters::Identify::Id);
  EXPECT_EQ(store_.WriteScalar(kOnOff, 1), Status::Success);
  // The same value again returns Success but changes nothing.
  EXPECT_EQ(store_.WriteScalar(kOnOff, 1), Status::Success);  // the same value
  // Two writes, one change: the version moves by exactly one.
  EXPECT_EQ(store_.GetDataVersion(1, Clusters::OnOff::Id), before + 1);
  // A write to OnOff leaves other clusters' versions alone.
  EXPECT_EQ(store_.GetDataVersion(1, Clusters::Identify::Id), identify_before);
  EXPECT_EQ(recorder.changes, 1);
  EXPECT_EQ(recorder.last, kOnOff);
  // MarkChanged notifies the listener like a stored change does.
  store_.MarkChanged({0, Clusters::Descriptor::Id, 0});
  EXPECT_EQ(recorder.changes, 2);
  // Unregistered before the recorder goes out of scope, so the store keeps no pointer to it.
  store_.RemoveListener(&recorder);
}

TEST_F(DataModelTest, AFailedSaveKeepsTheOldValue) {
  const DataVersion before = store_.GetDataVersion(1, Clusters::OnOff::Id);
  // The next save is made to fail, and StartUpOnOff is persisted.
  storage_.FailNextWrites(1);
  EXPECT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::Set(1, 1), Status::Failure);
  uint8_t value = 9;
  bool is_null = true;
  EXPECT_EQ(Clusters::OnOff::Attributes::StartUpOnOff::Get(1, &value, &is_null), Status::Success);
  // The default 0 stays and the version does not move, since WriteScalar returns before updating
  // RAM or calling Changed.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(store_.GetDataVersion(1, Clusters::OnOff::Id), before);
}

}  // namespace
