// The console's QR code: the symbol libqrencode makes for a Matter
// onboarding payload, and its drawing with half blocks and a quiet zone.
#include "qr_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// UTF-8 characters in a line (each half block is one cell).
size_t cells(const std::string& line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// The 7 × 7 finder pattern at (row, col): a dark ring, a light ring, a dark
// 3 × 3 centre.
bool finder_at(const std::vector<std::vector<bool>>& m, size_t row, size_t col) {
  for (size_t y = 0; y < 7; y++) {
    for (size_t x = 0; x < 7; x++) {
      const bool ring = y == 0 || y == 6 || x == 0 || x == 6;
      const bool centre = y >= 2 && y <= 4 && x >= 2 && x <= 4;
      if (m[row + y][col + x] != (ring || centre)) return false;
    }
  }
  return true;
}

TEST(QrText, AnOnboardingPayloadIsAVersion2SymbolWithItsThreeFinders) {
  const std::string payload = "MT:-24J0AFN00KA0648G00";
  const auto modules = qr_modules(payload);
  ASSERT_EQ(modules.size(), 25u) << "22 bytes at level M need version 2 (25 × 25)";
  EXPECT_TRUE(finder_at(modules, 0, 0));
  EXPECT_TRUE(finder_at(modules, 0, 18));
  EXPECT_TRUE(finder_at(modules, 18, 0));
  EXPECT_FALSE(finder_at(modules, 18, 18)) << "the fourth corner holds data, not a finder";

  const auto lines = qr_text_lines(payload);
  ASSERT_EQ(lines.size(), 17u) << "25 modules and 2 × 4 of quiet zone, two rows per line";
  for (const std::string& line : lines) EXPECT_EQ(cells(line), 33u);
  std::string full_blocks;
  for (int i = 0; i < 33; i++) full_blocks += "\u2588";
  EXPECT_EQ(lines[0], full_blocks) << "the quiet zone's rows are light";
  EXPECT_EQ(lines[1], full_blocks);
  // Line 2 holds module rows 0 and 1: after 4 light cells of quiet zone,
  // the finder's corner is dark in both rows (a blank cell), then dark
  // above and light below (its top edge over its light ring).
  const std::string& top = lines[2];
  EXPECT_EQ(top.substr(0, 12), full_blocks.substr(0, 12));
  EXPECT_EQ(top.substr(12, 1), " ");
  EXPECT_EQ(top.substr(13, 3), "\u2584");
}

TEST(QrText, TextTooLongForAnyVersionDrawsNothing) {
  EXPECT_TRUE(qr_modules(std::string(3000, 'x')).empty());
  EXPECT_TRUE(qr_text_lines(std::string(3000, 'x')).empty());
}

}  // namespace
