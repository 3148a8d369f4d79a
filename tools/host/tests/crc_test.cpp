// The frame checksum against its reference values and against the byte-wise
// form of the same polynomial.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vumo_host/crc16.h"

namespace {

struct CrcCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint16_t crc;
};

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Crc16, ReferenceValues) {
  const CrcCase cases[] = {
      {"check string", text("123456789"), 0xEF6F},
      {"heartbeat frame header and payload", {0x0B, 0x02, 0x00, 0x01, 0x00}, 0x2EE5},
      {"three zero bytes", {0, 0, 0}, 0x0000},
      {"nothing", {}, 0x0000},
      {"one byte 0x01 gives the polynomial itself", {0x01}, 0x0007},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vumo_host::crc16(c.bytes), c.crc) << c.name << ": wrong CRC";
  }
}

// The chip computes it byte-wise: t = byte ^ (crc >> 8);
// crc = (crc << 8) ^ t ^ (t << 1) ^ (t << 2). Both forms must agree on any input.
TEST(Crc16, AgreesWithTheByteWiseForm) {
  uint32_t seed = 12345;
  for (size_t length : {1u, 2u, 3u, 17u, 255u, 1022u}) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    uint16_t expected = 0;
    for (uint8_t b : bytes) {
      uint16_t t = static_cast<uint16_t>(b ^ (expected >> 8));
      expected = static_cast<uint16_t>((expected << 8) ^ t ^ (t << 1) ^ (t << 2));
    }
    EXPECT_EQ(vumo_host::crc16(bytes), expected) << "the two forms differ over " << length << " bytes";
  }
}

}  // namespace
