// Long runs of changes: the area rewritten many times over by repacks, the
// store compared with a model after every step and after restarts, and the
// pages worn evenly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "nvm3_fixture.h"

namespace nvm3_test {
namespace {

TEST_F(StoreTest, ChurnRewritesTheAreaManyTimesAndKeepsEveryObject) {
  open(10);
  std::mt19937_64 rng(42);
  Contents model;
  const uint64_t area_programs_to_fill = 10 * 4096 / 256;
  for (int i = 0; i < 6000; i++) {
    Step step{Step::Write, static_cast<uint32_t>(rng() % 60), {}, 0};
    uint32_t pick = static_cast<uint32_t>(rng() % 10);
    if (pick == 0 && model.count(step.key)) {
      step.kind = Step::Delete;
    } else if (pick == 1) {
      step.kind = Step::SetCounter;
      step.value = static_cast<uint32_t>(rng());
    } else {
      // Mostly small settings, now and then a large one.
      step.data.resize(rng() % 8 == 0 ? rng() % 2000 : rng() % 120);
      for (uint8_t& b : step.data) b = static_cast<uint8_t>(rng());
    }
    Ecode_t rc = apply_to_store(&h_, step);
    if (rc == ECODE_NVM3_ERR_STORAGE_FULL) {
      // Full of live data: free some and go on (the model is unchanged).
      ASSERT_EQ(step.kind, Step::Write);
      ASSERT_EQ(nvm3_deleteObject(&h_, model.begin()->first), ECODE_NVM3_OK);
      model.erase(model.begin());
      continue;
    }
    ASSERT_EQ(rc, ECODE_NVM3_OK) << "step " << i << ": " << testing::PrintToString(step);
    apply_to_model(model, step);
    if (i % 50 == 0) {
      ASSERT_EQ(read_store(&h_), model) << "step " << i;
    }
    if (i % 500 == 0) {
      ASSERT_EQ(reopen(), ECODE_NVM3_OK) << "step " << i;
      ASSERT_EQ(read_store(&h_), model) << "after restarting at step " << i;
    }
  }
  ASSERT_EQ(reopen(), ECODE_NVM3_OK);
  EXPECT_EQ(read_store(&h_), model);
  // The area was rewritten many times, every page about as often.
  const auto& erases = hal_->erases_per_page();
  auto [least, most] = std::minmax_element(erases.begin(), erases.end());
  EXPECT_GE(*least, 20u) << "every page erased many times";
  EXPECT_LE(*most - *least, 2u) << "the pages wear evenly";
  EXPECT_GT(hal_->flash().programs(), 20 * area_programs_to_fill);
}

TEST_F(StoreTest, RepackOnRequestKeepsWritesFromRepacking) {
  for (size_t headroom : {size_t{0}, size_t{16384}}) {
    SCOPED_TRACE(headroom);
    hal_ = std::make_unique<NorFlashHal>(10, rail_);
    init_ = hal_->init(200, NVM3_MAX_OBJECT_SIZE, headroom);
    nvm3_close(&h_);
    ASSERT_EQ(nvm3_open(&h_, &init_), ECODE_NVM3_OK);
    std::vector<uint8_t> value(500, 0x11);
    int first_needed = -1;
    for (int i = 0; i < 400; i++) {
      value[0] = static_cast<uint8_t>(i);
      const uint64_t erases = hal_->flash().erases();
      ASSERT_EQ(nvm3_writeData(&h_, static_cast<uint32_t>(i % 4), value.data(), value.size()), ECODE_NVM3_OK);
      if (first_needed >= 0) {
        EXPECT_EQ(hal_->flash().erases(), erases) << "write " << i << " repacked";
      }
      if (nvm3_repackNeeded(&h_)) {
        if (first_needed < 0) first_needed = i;
        ASSERT_EQ(nvm3_repack(&h_), ECODE_NVM3_OK);
        EXPECT_EQ(hal_->flash().erases(), erases + 1) << "one page per call";
      }
    }
    EXPECT_GE(first_needed, 0);
    // A larger headroom asks for repacks earlier.
    if (headroom == 0) {
      EXPECT_GT(first_needed, 40);
    } else {
      EXPECT_LT(first_needed, 40);
    }
    ASSERT_EQ(reopen(), ECODE_NVM3_OK);
    EXPECT_EQ(nvm3_countObjects(&h_), 4u);
  }
}

}  // namespace
}  // namespace nvm3_test
