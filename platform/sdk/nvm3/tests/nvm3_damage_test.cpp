// Opening damaged areas: the store recovers what it can, reports damage no
// power cut leaves, never crashes or hangs, and works on afterwards. Every
// object it still shows holds a value once written to its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#include "nvm3_fixture.h"
#include "nvm3_format.h"

namespace nvm3_test {
namespace {

constexpr uint32_t kPages = 10;

class DamageTest : public StoreTest {
 public:
  // 40 keys, each written three times (so the area repacks), counters too.
  void fill() {
    open(kPages);
    std::mt19937_64 rng(5);
    for (int round = 0; round < 3; round++) {
      for (uint32_t key = 0; key < 40; key++) {
        std::vector<uint8_t> v(100 + rng() % 300);
        for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(nvm3_writeData(&h_, key, v.data(), v.size()), ECODE_NVM3_OK);
        history_[key].insert(v);
      }
    }
    ASSERT_EQ(nvm3_close(&h_), ECODE_NVM3_OK);
  }

  // The live pages, oldest first.
  std::vector<uint32_t> pages_by_age() {
    std::vector<std::pair<uint32_t, uint32_t>> seqs;
    for (uint32_t p = 0; p < kPages; p++) {
      nvm3_format::PageHeader header;
      if (nvm3_format::decode_page_header(hal_->flash().data() + p * 4096, &header)) seqs.push_back({header.seq, p});
    }
    std::sort(seqs.begin(), seqs.end());
    std::vector<uint32_t> pages;
    for (auto [seq, page] : seqs) pages.push_back(page);
    return pages;
  }

  // What a damaged open must still guarantee.
  void expect_sound_store() {
    for (const auto& [key, object] : read_store(&h_)) {
      EXPECT_FALSE(object.counter);
      EXPECT_TRUE(history_[key].count(object.data)) << "key " << key << " shows a value never written";
    }
    // It works on: a write, and a restart that keeps it.
    std::vector<uint8_t> v(500, 0x42);
    ASSERT_EQ(nvm3_writeData(&h_, 1000, v.data(), v.size()), ECODE_NVM3_OK);
    Contents now = read_store(&h_);
    Ecode_t rc = reopen();
    EXPECT_TRUE(rc == ECODE_NVM3_OK || rc == ECODE_NVM3_ERR_AREA_DAMAGED) << rc;
    EXPECT_EQ(read_store(&h_), now);
  }

  std::map<uint32_t, std::set<std::vector<uint8_t>>> history_;
};

TEST_F(DamageTest, DamagedAreasOpenWithWhatCanBeRecovered) {
  struct Case {
    const char* name;
    void (*damage)(DamageTest&);
    Ecode_t expected;
    size_t min_objects;  // objects that must survive
  };
  const Case cases[] = {
      {"random bytes everywhere",
       [](DamageTest& t) {
         std::mt19937_64 rng(9);
         std::vector<uint8_t> noise(t.hal_->size());
         for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
         t.hal_->flash().force_bytes(0, noise.data(), t.hal_->size());
       },
       ECODE_NVM3_ERR_AREA_DAMAGED, 0},
      {"an erased page in the middle of the log",
       [](DamageTest& t) {
         std::vector<uint8_t> blank(4096, 0xFF);
         std::vector<uint32_t> pages = t.pages_by_age();
         t.hal_->flash().force_bytes(pages[pages.size() / 2] * 4096, blank.data(), 4096);
       },
       ECODE_NVM3_ERR_AREA_DAMAGED, 20},
      {"a torn header on a page in the middle",
       [](DamageTest& t) {
         uint8_t zeros[6] = {};
         std::vector<uint32_t> pages = t.pages_by_age();
         t.hal_->flash().force_bytes(pages[pages.size() / 2] * 4096 + 2, zeros, sizeof zeros);
       },
       ECODE_NVM3_ERR_AREA_DAMAGED, 20},
      {"a torn header on the newest page (as a cut leaves it)",
       [](DamageTest& t) {
         uint8_t zeros[3] = {};
         t.hal_->flash().force_bytes(t.pages_by_age().back() * 4096 + 9, zeros, sizeof zeros);
       },
       ECODE_NVM3_OK, 30},
      {"a flipped bit in an object's data",
       [](DamageTest& t) {
         uint8_t byte = static_cast<uint8_t>(t.hal_->flash().data()[t.pages_by_age()[1] * 4096 + 100] ^ 0x10);
         t.hal_->flash().force_bytes(t.pages_by_age()[1] * 4096 + 100, &byte, 1);
       },
       ECODE_NVM3_OK, 39},
      {"a page numbered beyond any real history",
       [](DamageTest& t) {
         uint8_t header[nvm3_format::kPageHeaderBytes];
         nvm3_format::encode_page_header({nvm3_format::kSeqLimit - 2, 1}, header);
         t.hal_->flash().force_bytes(t.pages_by_age().back() * 4096, header, sizeof header);
       },
       ECODE_NVM3_ERR_AREA_DAMAGED, 30},
      {"two pages with the same number",
       [](DamageTest& t) {
         std::vector<uint32_t> pages = t.pages_by_age();
         t.hal_->flash().force_bytes(pages.back() * 4096, t.hal_->flash().data() + pages.front() * 4096,
                                     nvm3_format::kPageHeaderBytes);
       },
       ECODE_NVM3_ERR_AREA_DAMAGED, 20},
      {"garbage after the last record of the newest page",
       [](DamageTest& t) {
         uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         t.hal_->flash().force_bytes(t.pages_by_age().back() * 4096 + 4000, junk, sizeof junk);
       },
       ECODE_NVM3_OK, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history_.clear();
    fill();
    c.damage(*this);
    ASSERT_EQ(nvm3_open(&h_, &init_), c.expected);
    EXPECT_GE(nvm3_countObjects(&h_), c.min_objects);
    expect_sound_store();
    // The firmware's way out of reported damage: erase everything.
    ASSERT_EQ(nvm3_eraseAll(&h_), ECODE_NVM3_OK);
    EXPECT_EQ(reopen(), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_countObjects(&h_), 0u);
    nvm3_close(&h_);
  }
}

TEST_F(DamageTest, EraseAllEmptiesAStoreWithoutAFreePage) {
  // Every page in the log, none free (a state only a cut in a repack near
  // capacity leaves): erasing everything still works.
  open(6);
  ASSERT_EQ(nvm3_close(&h_), ECODE_NVM3_OK);
  for (uint32_t p = 0; p < 6; p++) {
    uint8_t header[nvm3_format::kPageHeaderBytes];
    nvm3_format::encode_page_header({p + 1, 0}, header);
    hal_->flash().force_bytes(p * 4096, header, sizeof header);
  }
  ASSERT_EQ(nvm3_open(&h_, &init_), ECODE_NVM3_OK);
  const uint8_t v[8] = {};
  ASSERT_EQ(nvm3_eraseAll(&h_), ECODE_NVM3_OK);
  EXPECT_EQ(hal_->flash().erases(), 6u) << "every page";
  ASSERT_EQ(nvm3_writeData(&h_, 1, v, sizeof v), ECODE_NVM3_OK);
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  EXPECT_EQ(read_store(&h_), (Contents{{1, Object{false, std::vector<uint8_t>(8, 0), 0}}}));
}

TEST_F(DamageTest, AShortFileOpensWithTheObjectsItStillHolds) {
  fill();
  char path[] = "/tmp/nvm3_short_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The first six pages made it to the file; the rest of the area is blank.
  ASSERT_EQ(write(fd, hal_->flash().data(), 6 * 4096), 6 * 4096);
  close(fd);
  std::string error;
  ASSERT_TRUE(hal_->flash().attach_file(path, error)) << error;
  EXPECT_TRUE(hal_->flash().file_was_short());
  Ecode_t rc = nvm3_open(&h_, &init_);
  EXPECT_TRUE(rc == ECODE_NVM3_OK || rc == ECODE_NVM3_ERR_AREA_DAMAGED) << rc;
  EXPECT_GT(nvm3_countObjects(&h_), 0u);
  expect_sound_store();
  nvm3_close(&h_);
  unlink(path);
}

}  // namespace
}  // namespace nvm3_test
