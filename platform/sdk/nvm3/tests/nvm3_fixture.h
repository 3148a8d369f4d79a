// A store on a fresh NorFlash area for each test, opened through the fast
// HAL; reopen() is a restart of the chip (the flash keeps its bytes).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "nor_flash_hal.h"
#include "nvm3.h"
#include "nvm3_model.h"

namespace nvm3_test {

class StoreTest : public ::testing::Test {
 public:
  // Opens an area of `pages` pages (10, the firmware's area, by default).
  void open(uint32_t pages = 10, size_t cache_entries = 200) {
    hal_ = std::make_unique<NorFlashHal>(pages, rail_);
    init_ = hal_->init(cache_entries);
    ASSERT_EQ(nvm3_open(&h_, &init_), ECODE_NVM3_OK);
  }
  // Closes and opens again; returns what nvm3_open said.
  Ecode_t reopen() {
    EXPECT_EQ(nvm3_close(&h_), ECODE_NVM3_OK);
    return nvm3_open(&h_, &init_);
  }
  void TearDown() override { nvm3_close(&h_); }

  chip_sim::PowerRail rail_;
  std::unique_ptr<NorFlashHal> hal_;
  nvm3_Init_t init_{};
  nvm3_Handle_t h_{};
};

}  // namespace nvm3_test
