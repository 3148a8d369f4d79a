// CRC-32 against published check values and a bit-at-a-time reference.
#include "toolbox/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One check vector: the data and its expected CRC-32. name is used only to print the test
// parameter.
struct CrcCase {
  const char* name;
  std::string data;
  uint32_t crc;
};

void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.name; }

class Crc32Check : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc32Check, MatchesThePublishedValue) {
  // A starting value of 0 begins a fresh checksum. The empty case shows that with no data the
  // result is 0.
  EXPECT_EQ(crc32_calc_buffer(0, GetParam().data.data(), GetParam().data.size()), GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(Toolbox, Crc32Check,
                         ::testing::Values(CrcCase{"empty", "", 0x00000000u}, CrcCase{"a", "a", 0xE8B7BE43u},
                                           CrcCase{"abc", "abc", 0x352441C2u},
                                           CrcCase{"digits", "123456789", 0xCBF43926u},
                                           CrcCase{"message_digest", "message digest", 0x20159D7Fu},
                                           CrcCase{"alphabet", "abcdefghijklmnopqrstuvwxyz", 0x4C2750BDu},
                                           CrcCase{"quick_fox", "The quick brown fox jumps over the lazy dog",
                                                   0x414FA339u},
                                           CrcCase{"32_zero_bytes", std::string(32, '\0'), 0x190A55ADu},
                                           CrcCase{"32_ff_bytes", std::string(32, '\xFF'), 0xFF6CAB0Bu}));

TEST(Crc32, ContinuingAfterTheFirstFourDigitsGivesTheCheckValue) {
  const char* digits = "123456789";
  uint32_t first = crc32_calc_buffer(0, digits, 4);
  // The result for the first four bytes is passed as the starting value for the remaining five,
  // and the total must equal the checksum of all nine bytes taken at once.
  EXPECT_EQ(crc32_calc_buffer(first, digits + 4, 5), 0xCBF43926u);
}

// The textbook form: one bit at a time, no table.
uint32_t reference_crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  // The final inversion pairs with the all-ones starting register.
  return ~crc;
}

TEST(Crc32, AgreesWithTheBitwiseFormAndChainsAtEverySplit) {
  // A stored key is checksummed as a 24-byte header and 996 bytes of data.
  std::vector<uint8_t> data(24 + 996);
  uint32_t seed = 12345;
  for (uint8_t& b : data) {
    // A linear congruential generator with a fixed seed gives bytes that look random but are the
    // same on every run. Shifting right by 16 takes the middle bits.
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
  EXPECT_EQ(whole, reference_crc32(data));
  // The split points run from 0 to 1020 in steps of 17. Since 1020 = 60 * 17, both an empty head
  // and an empty tail are covered.
  for (size_t split = 0; split <= data.size(); split += 17) {
    uint32_t head = crc32_calc_buffer(0, data.data(), split);
    ASSERT_EQ(crc32_calc_buffer(head, data.data() + split, data.size() - split), whole) << "split at " << split;
  }
}

TEST(Crc32, EveryByteValueAloneMatchesTheBitwiseForm) {
  for (int value = 0; value < 256; value++) {
    uint8_t byte = uint8_t(value);
    // reference_crc32({byte}) builds a one-element vector, so all 256 single bytes are compared
    // with the bitwise form.
    ASSERT_EQ(crc32_calc_buffer(0, &byte, 1), reference_crc32({byte})) << "byte " << value;
  }
}

}  // namespace
