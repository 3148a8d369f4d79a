// The privilege order that every access check relies on.
#include <gtest/gtest.h>

#include "access/AccessControl.h"
#include "lib/support/TestPersistentStorageDelegate.h"

namespace chip {
namespace Access {
namespace {

// Checks PrivilegeCovers in both directions from a table. Each step of view, operate, manage and
// administer covers the step below and not the step above. Proxy view covers view only, and of
// operate, manage and administer only administer covers it.
TEST(Privilege, CoversFollowTheChainWithProxyViewBeside) {
  using P = Privilege;
  struct Case {
    P held, requested;
    bool covers;
  };
  const Case cases[] = {
      {P::kView, P::kView, true},           {P::kView, P::kOperate, false},
      {P::kOperate, P::kView, true},        {P::kOperate, P::kManage, false},
      {P::kManage, P::kOperate, true},      {P::kManage, P::kAdminister, false},
      {P::kAdminister, P::kManage, true},   {P::kAdminister, P::kProxyView, true},
      {P::kProxyView, P::kView, true},      {P::kProxyView, P::kOperate, false},
      {P::kManage, P::kProxyView, false},   {P::kOperate, P::kProxyView, false},
  };
  for (const Case& c : cases) {
    // The streamed message names the failing pair as integers.
    EXPECT_EQ(PrivilegeCovers(c.held, c.requested), c.covers)
        << "held " << int(c.held) << " requested " << int(c.requested);
  }
}

// Exercises the error paths of the test storage delegate.
TEST(TestPersistentStorage, ReportsMissingShortAndFailingValues) {
  TestPersistentStorageDelegate storage;
  uint8_t buffer[4] = {};
  uint16_t size = sizeof buffer;
  EXPECT_EQ(storage.SyncGetKeyValue("g/a", buffer, size), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
  const uint8_t value[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(storage.SyncSetKeyValue("g/a", value, sizeof value), CHIP_NO_ERROR);
  size = sizeof buffer;
  // A 6-byte value read into 4 bytes gives BUFFER_TOO_SMALL, cuts size to 4 and still copies the
  // first 4 bytes, as buffer[3] == 4 shows.
  EXPECT_EQ(storage.SyncGetKeyValue("g/a", buffer, size), CHIP_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_TRUE(storage.SyncDoesKeyExist("g/a"));
  // The next single write fails and leaves no key behind.
  storage.FailNextWrites(1);
  EXPECT_EQ(storage.SyncSetKeyValue("g/b", value, 1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
  EXPECT_FALSE(storage.SyncDoesKeyExist("g/b"));
  EXPECT_EQ(storage.SyncDeleteKeyValue("g/a"), CHIP_NO_ERROR);
  // A second delete of the same key reports not found.
  EXPECT_EQ(storage.SyncDeleteKeyValue("g/a"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
}

}  // namespace
}  // namespace Access
}  // namespace chip
