// The store's calls: sizes and keys at their limits, replace, delete,
// counters, partial reads, enumeration, erase-all, and every refusal.
#include <gtest/gtest.h>

#include <vector>

#include "nvm3_fixture.h"

namespace nvm3_test {
namespace {

// Byte i is (seed + 7*i) mod 256, so seed 4 gives 4, 11, 18, ...; each case seeds with its own
// length, so a leftover value from an earlier case does not compare equal.
std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
  std::vector<uint8_t> v(len);
  for (size_t i = 0; i < len; i++) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Every case writes key 7, so each accepted write replaces the one before it, and the refused last
// case must leave the previous 4,092-byte value readable.
TEST_F(StoreTest, DataRoundTripsAtTheSizeLimitsAndAcrossRestarts) {
  struct Case {
    size_t len;
    Ecode_t expected;
  };
  // 4,056 bytes fill a page in one record; larger objects take two.
  const Case cases[] = {{0, ECODE_NVM3_OK},    {1, ECODE_NVM3_OK},    {118, ECODE_NVM3_OK},
                        {255, ECODE_NVM3_OK},  {256, ECODE_NVM3_OK},  {4056, ECODE_NVM3_OK},
                        {4057, ECODE_NVM3_OK}, {4092, ECODE_NVM3_OK}, {4093, ECODE_NVM3_ERR_WRITE_DATA_SIZE}};
  // Defaults: a 10-page area and a 200-entry cache.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    // The seed is the length mod 256, so the 256-byte case gets seed 0.
    std::vector<uint8_t> value = pattern(c.len, static_cast<uint8_t>(c.len));
    ASSERT_EQ(nvm3_writeData(&h_, 7, value.data(), value.size()), c.expected);
    if (c.expected != ECODE_NVM3_OK) continue;
    // The first pass checks the freshly written value and the second checks it after a restart;
    // the reopen at the end of the second pass means the next case also begins on a restarted
    // store.
    for (int restart = 0; restart < 2; restart++) {
      // One byte longer than the object and filled with 0xEE, so the trailing sentinel shows any
      // read past c.len; for length 0 the buffer is only the sentinel.
      std::vector<uint8_t> back(c.len + 1, 0xEE);
      ASSERT_EQ(nvm3_readData(&h_, 7, back.data(), c.len), ECODE_NVM3_OK);
      EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + static_cast<long>(c.len)), value);
      EXPECT_EQ(back[c.len], 0xEE) << "read past the object";
      uint32_t type = 9;
      size_t len = 0;
      ASSERT_EQ(nvm3_getObjectInfo(&h_, 7, &type, &len), ECODE_NVM3_OK);
      EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
      EXPECT_EQ(len, c.len);
      ASSERT_EQ(reopen(), ECODE_NVM3_OK);
    }
  }
  // The refused 4,093 bytes left the 4,092 in place.
  std::vector<uint8_t> back(4092);
  // readData asks for exactly the stored length.
  EXPECT_EQ(nvm3_readData(&h_, 7, back.data(), back.size()), ECODE_NVM3_OK);
  EXPECT_EQ(back, pattern(4092, static_cast<uint8_t>(4092)));
}

TEST_F(StoreTest, KeysAreTwentyBits) {
  open();
  const uint8_t v = 0x5A;
  EXPECT_EQ(nvm3_writeData(&h_, 0, &v, 1), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_writeData(&h_, NVM3_KEY_MAX, &v, 1), ECODE_NVM3_OK);
  // A counter next to the top key, so both object types are tried at the high end.
  EXPECT_EQ(nvm3_writeCounter(&h_, NVM3_KEY_MAX - 1, 5), ECODE_NVM3_OK);
  const nvm3_ObjectKey_t too_large = NVM3_KEY_MAX + 1;
  uint8_t byte = 0;
  uint32_t value = 0, type = 0;
  size_t len = 0;
  EXPECT_EQ(nvm3_writeData(&h_, too_large, &v, 1), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_readData(&h_, too_large, &byte, 1), ECODE_NVM3_ERR_KEY_INVALID);
  // Offset 0, length 1: in range for any real object, so only the key can cause the refusal.
  EXPECT_EQ(nvm3_readPartialData(&h_, too_large, &byte, 0, 1), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_getObjectInfo(&h_, too_large, &type, &len), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_deleteObject(&h_, too_large), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_writeCounter(&h_, too_large, 1), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_readCounter(&h_, too_large, &value), ECODE_NVM3_ERR_KEY_INVALID);
  EXPECT_EQ(nvm3_incrementCounter(&h_, too_large, &value), ECODE_NVM3_ERR_KEY_INVALID);
  // 0x100000 is not key 0 in disguise.
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  // After the restart the store holds exactly these three objects, with key 0 still at its single
  // byte, so none of the refused calls left a record behind.
  Contents expected{{0, Object{false, {0x5A}, 0}}, {NVM3_KEY_MAX - 1, Object{true, {}, 5}},
                    {NVM3_KEY_MAX, Object{false, {0x5A}, 0}}};
  EXPECT_EQ(read_store(&h_), expected);
}

TEST_F(StoreTest, ReplaceAndDeleteSurviveRestarts) {
  open();
  std::vector<uint8_t> bond = pattern(118, 1);
  // The key is written three times below: replaced by a shorter value, deleted and written again.
  ASSERT_EQ(nvm3_writeData(&h_, 0x4000, bond.data(), bond.size()), ECODE_NVM3_OK);
  std::vector<uint8_t> shorter = pattern(20, 2);
  // A shorter replacement must read back as only its 20 bytes, with no tail left from the 118-byte
  // value.
  ASSERT_EQ(nvm3_writeData(&h_, 0x4000, shorter.data(), shorter.size()), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_writeData(&h_, 0x4001, bond.data(), bond.size()), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_deleteObject(&h_, 0x4001), ECODE_NVM3_OK);
  // A second delete of the same key and a delete of a key never written give the same refusal.
  EXPECT_EQ(nvm3_deleteObject(&h_, 0x4001), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(nvm3_deleteObject(&h_, 0x4002), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  // As used here, Object holds a counter flag, the data bytes and the counter value.
  Contents expected{{0x4000, Object{false, shorter, 0}}};
  EXPECT_EQ(read_store(&h_), expected);
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  EXPECT_EQ(read_store(&h_), expected);
  // A deleted key can be written again, as either type.
  ASSERT_EQ(nvm3_writeCounter(&h_, 0x4001, 3), ECODE_NVM3_OK);
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  expected[0x4001] = Object{true, {}, 3};
  EXPECT_EQ(read_store(&h_), expected);
}

TEST_F(StoreTest, CountersSetIncrementWrapAndRefuseDataObjects) {
  open();
  uint32_t value = 0;
  // Incrementing does not create a counter; the key has to exist first.
  EXPECT_EQ(nvm3_incrementCounter(&h_, 1, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
  // 0xFFFFFFFE plus one gives 0xFFFFFFFF, and one more wraps to 0; the second increment passes
  // nullptr because the caller does not need the new value.
  ASSERT_EQ(nvm3_writeCounter(&h_, 1, 0xFFFFFFFEu), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_incrementCounter(&h_, 1, &value), ECODE_NVM3_OK);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  ASSERT_EQ(nvm3_incrementCounter(&h_, 1, nullptr), ECODE_NVM3_OK);
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  ASSERT_EQ(nvm3_readCounter(&h_, 1, &value), ECODE_NVM3_OK);
  EXPECT_EQ(value, 0u) << "counters wrap";
  uint32_t type = 9;
  size_t len = 0;
  ASSERT_EQ(nvm3_getObjectInfo(&h_, 1, &type, &len), ECODE_NVM3_OK);
  EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
  // A counter reports 4 bytes, the size of its 32-bit value.
  EXPECT_EQ(len, 4u);
  uint8_t bytes[4];
  // The type check works both ways: data reads refuse counters, and counter calls refuse data
  // objects.
  EXPECT_EQ(nvm3_readData(&h_, 1, bytes, 4), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA);
  ASSERT_EQ(nvm3_writeData(&h_, 2, bytes, 4), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_readCounter(&h_, 2, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
  EXPECT_EQ(nvm3_incrementCounter(&h_, 2, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
}

TEST_F(StoreTest, ReadsCheckTheirSizeAndRange) {
  open();
  std::vector<uint8_t> big = pattern(4092, 3);  // two fragments: partial reads across them
  ASSERT_EQ(nvm3_writeData(&h_, 9, big.data(), big.size()), ECODE_NVM3_OK);
  struct Case {
    size_t ofs, len;
    Ecode_t expected;
  };
  // 4050+20 crosses the fragment boundary at 4,056 and 4000+92 reads the last 92 bytes. Zero bytes
  // at offset 4092 are allowed, but one byte there is not. 1+4092 ends one byte past the end.
  // SIZE_MAX+2 wraps to 1 in size_t and is still refused.
  const Case cases[] = {{0, 4092, ECODE_NVM3_OK},      {4000, 92, ECODE_NVM3_OK},
                        {4050, 20, ECODE_NVM3_OK},     {4092, 0, ECODE_NVM3_OK},
                        {4092, 1, ECODE_NVM3_ERR_READ_DATA_SIZE}, {1, 4092, ECODE_NVM3_ERR_READ_DATA_SIZE},
                        {SIZE_MAX, 2, ECODE_NVM3_ERR_READ_DATA_SIZE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ofs << "+" << c.len);
    // The sentinel is one byte past the requested length, as in the round-trip test.
    std::vector<uint8_t> out(c.len + 1, 0xEE);
    ASSERT_EQ(nvm3_readPartialData(&h_, 9, out.data(), c.ofs, c.len), c.expected);
    if (c.expected != ECODE_NVM3_OK) continue;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(c.len), big.begin() + static_cast<long>(c.ofs)));
    EXPECT_EQ(out[c.len], 0xEE);
  }
  std::vector<uint8_t> out(4093);
  // Unlike partial reads, readData needs the exact length: 4,091 and 4,093 are both refused.
  EXPECT_EQ(nvm3_readData(&h_, 9, out.data(), 4091), ECODE_NVM3_ERR_READ_DATA_SIZE);
  EXPECT_EQ(nvm3_readData(&h_, 9, out.data(), 4093), ECODE_NVM3_ERR_READ_DATA_SIZE);
  // Key 10 was never written.
  EXPECT_EQ(nvm3_readData(&h_, 10, out.data(), 1), ECODE_NVM3_ERR_KEY_NOT_FOUND);
}

TEST_F(StoreTest, EnumeratesKeysInOrderWithinARange) {
  open();
  // Written out of order, with each counter's value equal to its key.
  for (nvm3_ObjectKey_t key : {50u, 3u, 0xFFFFFu, 20u, 7u}) ASSERT_EQ(nvm3_writeCounter(&h_, key, key), ECODE_NVM3_OK);
  nvm3_ObjectKey_t keys[8] = {};
  EXPECT_EQ(nvm3_countObjects(&h_), 5u);
  // With no list and a capacity of 0, the call still returns how many keys fall in [5, 50]: 7, 20
  // and 50, so the upper bound is inclusive and 3 is below the range.
  EXPECT_EQ(nvm3_enumObjects(&h_, nullptr, 0, 5, 50), 3u);
  ASSERT_EQ(nvm3_enumObjects(&h_, keys, 8, 5, 50), 3u);
  EXPECT_EQ(std::vector<nvm3_ObjectKey_t>(keys, keys + 3), (std::vector<nvm3_ObjectKey_t>{7, 20, 50}));
  // With room for only 2 over the whole key range, the two smallest keys come back and the return
  // is 2, not 5.
  ASSERT_EQ(nvm3_enumObjects(&h_, keys, 2, 0, NVM3_KEY_MAX), 2u) << "no more than the list holds";
  EXPECT_EQ(std::vector<nvm3_ObjectKey_t>(keys, keys + 2), (std::vector<nvm3_ObjectKey_t>{3, 7}));
}

TEST_F(StoreTest, EraseAllEmptiesTheStoreForGood) {
  open();
  // 30 objects of 300 bytes, about 9,000 bytes of data, so several pages hold records when
  // eraseAll runs.
  for (uint32_t key = 0; key < 30; key++) {
    std::vector<uint8_t> v = pattern(300, static_cast<uint8_t>(key));
    ASSERT_EQ(nvm3_writeData(&h_, key, v.data(), v.size()), ECODE_NVM3_OK);
  }
  ASSERT_EQ(nvm3_eraseAll(&h_), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_countObjects(&h_), 0u);
  // Still empty after a restart, so the erase reached the flash and not only the cache.
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  EXPECT_EQ(nvm3_countObjects(&h_), 0u);
  // The store takes new objects after eraseAll.
  ASSERT_EQ(nvm3_writeCounter(&h_, 4, 4), ECODE_NVM3_OK);
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  EXPECT_EQ(read_store(&h_), (Contents{{4, Object{true, {}, 4}}}));
}

TEST_F(StoreTest, RefusesMoreObjectsThanTheCacheAndMoreDataThanTheArea) {
  open(6, 3);  // an area of 6 pages holds one page of live data
  for (uint32_t key = 0; key < 3; key++) ASSERT_EQ(nvm3_writeCounter(&h_, key, key), ECODE_NVM3_OK);
  // A fourth distinct key needs a fourth cache entry and is refused.
  EXPECT_EQ(nvm3_writeCounter(&h_, 3, 3), ECODE_NVM3_ERR_CACHE_FULL);
  EXPECT_EQ(nvm3_writeCounter(&h_, 2, 20), ECODE_NVM3_OK) << "replacing needs no new entry";
  // The delete frees key 0's entry, so key 0 can return as a data object.
  ASSERT_EQ(nvm3_deleteObject(&h_, 0), ECODE_NVM3_OK);
  std::vector<uint8_t> big = pattern(3800, 1);
  ASSERT_EQ(nvm3_writeData(&h_, 0, big.data(), big.size()), ECODE_NVM3_OK);
  // This is a storage refusal, not a size error: 4,000 bytes is under the 4,092-byte limit tested
  // above.
  EXPECT_EQ(nvm3_writeData(&h_, 0, big.data(), 4000), ECODE_NVM3_ERR_STORAGE_FULL);
  // Replacing the big object over and over needs repacks, and works.
  for (int i = 0; i < 20; i++) {
    // Each write is a new value; after 20 rounds big[0] is 19, which read_store then checks.
    big[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(nvm3_writeData(&h_, 0, big.data(), big.size()), ECODE_NVM3_OK) << i;
  }
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  // Key 2 holds the 20 from the replacement, and key 1 is untouched.
  EXPECT_EQ(read_store(&h_), (Contents{{0, Object{false, big, 0}}, {1, Object{true, {}, 1}}, {2, Object{true, {}, 20}}}));
}

TEST_F(StoreTest, OpenChecksItsParametersAndCallsNeedAnOpenHandle) {
  // The area exists but h_ is never opened, as the NOT_OPENED checks further down need.
  hal_ = std::make_unique<NorFlashHal>(10, rail_);
  struct Case {
    const char* name;
    void (*change)(nvm3_Init_t&);
  };
  const Case cases[] = {
      {"area not on a page", [](nvm3_Init_t& i) { i.nvmAdr += 4; }},
      {"size not whole pages", [](nvm3_Init_t& i) { i.nvmSize -= 4; }},
      {"fewer than 6 pages", [](nvm3_Init_t& i) { i.nvmSize = 5 * NVM3_PAGE_BYTES; }},
      {"area beyond the flash", [](nvm3_Init_t& i) { i.nvmSize += NVM3_PAGE_BYTES; }},
      {"no cache", [](nvm3_Init_t& i) { i.cacheEntryCount = 0; }},
      {"objects too large", [](nvm3_Init_t& i) { i.maxObjectSize = NVM3_MAX_OBJECT_SIZE + 1; }},
      {"no HAL", [](nvm3_Init_t& i) { i.halHandle = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a valid init and changes one field, so the refusal comes from that
    // field alone; for example, one extra page asks for 11 pages of a 10-page flash.
    nvm3_Init_t init = hal_->init();
    c.change(init);
    nvm3_Handle_t h{};
    EXPECT_EQ(nvm3_open(&h, &init), ECODE_NVM3_ERR_PARAMETER);
    // A refused open leaves the handle marked not opened.
    EXPECT_FALSE(h.opened);
  }
  EXPECT_EQ(nvm3_open(nullptr, nullptr), ECODE_NVM3_ERR_PARAMETER);
  uint32_t value;
  EXPECT_EQ(nvm3_writeCounter(&h_, 1, 1), ECODE_NVM3_ERR_NOT_OPENED);
  EXPECT_EQ(nvm3_readCounter(&h_, 1, &value), ECODE_NVM3_ERR_NOT_OPENED);
  EXPECT_EQ(nvm3_eraseAll(&h_), ECODE_NVM3_ERR_NOT_OPENED);
  // countObjects returns a count rather than an error code, and it is 0 on a handle that is not
  // open.
  EXPECT_EQ(nvm3_countObjects(&h_), 0u);
  init_ = hal_->init();
  ASSERT_EQ(nvm3_open(&h_, &init_), ECODE_NVM3_OK);
  // Opening an open handle again is accepted with identical parameters and refused once any field
  // differs.
  EXPECT_EQ(nvm3_open(&h_, &init_), ECODE_NVM3_OK) << "the same parameters again";
  nvm3_Init_t other = init_;
  other.cacheEntryCount = 5;
  EXPECT_EQ(nvm3_open(&h_, &other), ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS);
}

}  // namespace
}  // namespace nvm3_test
