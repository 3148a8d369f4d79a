// Temporary state directories (and device registry) for the device tests,
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/identity.h"

// Each test has its own device registry too.
class StateDirs : public ::testing::Test {
 protected:
  void SetUp() override { device::set_registry_dir(make_dir()); }
  std::string make_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vumo-device-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    dirs_.push_back(pattern);
    return pattern;
  }
  void TearDown() override {
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
  }

 private:
  std::vector<std::string> dirs_;
};
