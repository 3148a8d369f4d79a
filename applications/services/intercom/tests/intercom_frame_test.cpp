// The host link's frame: its checksum against reference values and a
// bit-by-bit CRC, validity at the payload's edge, building, and the dump of
// a corrupt frame.
#include "intercom_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime_fixture.h"

namespace intercom_test {
namespace {

// The textbook definition, one bit at a time, to check the bytewise form.
uint16_t crc16_bitwise(const uint8_t* data, size_t size) {
  // Each byte is XORed into the top of the register, then eight shifts follow, each XORing in
  // 0x0007 when the bit shifted out was set. There is no reflection and no final XOR, so an
  // all-zero input leaves the register at 0.
  uint16_t crc = 0;
  for (size_t i = 0; i < size; i++) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x0007) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

struct CrcCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint16_t expected;
};

class IntercomCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(IntercomCrc, MatchesTheReferenceValue) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(intercom_checksum_calc(c.bytes.data(), c.bytes.size()), c.expected);
  // The bitwise form must hit the same constant, so a wrong expected value in a case fails too,
  // not only a wrong implementation.
  EXPECT_EQ(crc16_bitwise(c.bytes.data(), c.bytes.size()), c.expected) << "the reference itself";
}

INSTANTIATE_TEST_SUITE_P(
    Frame, IntercomCrc,
    ::testing::Values(CrcCase{"ascii_123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xEF6F},
                      CrcCase{"heartbeat_frame_header_and_payload", {11, 2, 0, 1, 0}, 0x2EE5},
                      CrcCase{"three_zero_bytes", {0, 0, 0}, 0x0000}),
    [](const ::testing::TestParamInfo<CrcCase>& info) { return info.param.name; });

TEST(IntercomFrame, BytewiseChecksumEqualsTheBitwiseCrcOnRandomData) {
  std::mt19937 random(1234);
  // 1022 bytes is the most the checksum ever covers: 3 header bytes plus 1019 payload bytes. Sizes
  // are drawn from 0 to 1022 inclusive, so both the empty and the full span occur.
  std::vector<uint8_t> data(1022);
  for (int round = 0; round < 50; round++) {
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    size_t size = random() % (data.size() + 1);
    ASSERT_EQ(intercom_checksum_calc(data.data(), size), crc16_bitwise(data.data(), size)) << "size " << size;
  }
}

TEST(IntercomFrame, BuiltHeartbeatCarriesItsReferenceChecksum) {
  IntercomFrame frame{};
  const uint8_t payload[] = {1, 0};
  // Only the two payload bytes are taken, and the stored check must equal the heartbeat reference
  // above.
  EXPECT_EQ(intercom_build_frame(&frame, 11, payload, sizeof payload), 2u);
  EXPECT_EQ(frame.check, 0x2EE5);
  const auto* wire = reinterpret_cast<const uint8_t*>(&frame);
  // Offset 1022 holds the check's low byte (0xE5 of 0x2EE5) first, then the high byte.
  EXPECT_EQ(wire[1022], 0xE5) << "little-endian on the wire";
  EXPECT_EQ(wire[1023], 0x2E);
}

struct ValidityCase {
  const char* name;
  uint16_t data_size;
  bool correct_check;
  bool valid;
};

class IntercomFrameValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(IntercomFrameValidity, NeedsASizeWithinThePayloadAndTheRightChecksum) {
  const ValidityCase& c = GetParam();
  IntercomFrame frame;
  // The 0x5A fill makes every payload byte non-zero. For sizes 1020 and 65535, get_checksum clamps
  // to the payload, so the computed check is correct, yet is_valid must still refuse the size.
  memset(&frame, 0x5A, sizeof frame);
  frame.channel_id = 3;
  frame.data_size = c.data_size;
  frame.check = intercom_frame_get_checksum(&frame);
  // Flipping one bit of the high byte leaves everything else intact, so only the checksum can
  // cause the rejection.
  if (!c.correct_check) frame.check ^= 0x0100;
  EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Frame, IntercomFrameValidity,
                         ::testing::Values(ValidityCase{"size_0", 0, true, true},
                                           ValidityCase{"size_1019", 1019, true, true},
                                           ValidityCase{"size_1019_wrong_check", 1019, false, false},
                                           ValidityCase{"size_1020_whatever_the_check", 1020, true, false},
                                           ValidityCase{"size_65535", 0xFFFF, true, false}),
                         [](const ::testing::TestParamInfo<ValidityCase>& info) { return info.param.name; });

TEST(IntercomFrame, BuildingFrom1500BytesTakes1019) {
  std::vector<uint8_t> data(1500);
  // The i * 13 + 1 pattern makes neighbouring bytes differ, so a shifted or truncated copy would
  // fail the memcmp.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + 1);
  IntercomFrame frame{};
  EXPECT_EQ(intercom_build_frame(&frame, 4, data.data(), data.size()), 1019u);
  EXPECT_EQ(frame.channel_id, 4);
  EXPECT_EQ(frame.data_size, 1019);
  EXPECT_EQ(memcmp(frame.data, data.data(), 1019), 0);
  EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, ChecksumCoversHeaderAndUsedPayloadOnly) {
  IntercomFrame a;
  memset(&a, 0, sizeof a);
  const uint8_t payload[] = {'a', 'b', 'c', 'd'};
  intercom_build_frame(&a, 7, payload, sizeof payload);
  IntercomFrame b = a;
  // Every byte behind data_size is changed to 0xEE, so the checksum must ignore the unused
  // payload.
  memset(b.data + sizeof payload, 0xEE, sizeof b.data - sizeof payload);
  EXPECT_EQ(intercom_frame_get_checksum(&a), intercom_frame_get_checksum(&b)) << "bytes behind data_size";
  // Flipping the low bit of byte 3, the last used one, proves the covered range reaches
  // data[data_size - 1] and not one short of it.
  b.data[sizeof payload - 1] ^= 1;
  EXPECT_NE(intercom_frame_get_checksum(&a), intercom_frame_get_checksum(&b)) << "the last used byte counts";

  IntercomFrame empty;
  // The 0x77 fill shows that building with nullptr data and size 0 still writes the channel, the
  // size and the check. The check must then be the CRC of the header bytes 9, 0, 0.
  memset(&empty, 0x77, sizeof empty);
  intercom_build_frame(&empty, 9, nullptr, 0);
  const uint8_t header[] = {9, 0, 0};
  EXPECT_EQ(empty.check, intercom_checksum_calc(header, sizeof header)) << "size 0: the three header bytes";
}

class IntercomFrameDump : public runtime_test::RuntimeTest {};

TEST_F(IntercomFrameDump, WritesEveryPayloadByteThirtyTwoALineAndTheCheck) {
  // The frame is static because the lambda handed to run_in_thread captures nothing.
  static IntercomFrame frame;
  // All 1019 bytes are filled although data_size is 5, because the dump prints the whole payload
  // and not only the used bytes.
  for (size_t i = 0; i < sizeof frame.data; i++) frame.data[i] = static_cast<uint8_t>(i);
  frame.channel_id = 3;
  frame.data_size = 5;
  frame.check = 0xBEEF;
  run_in_thread([] { intercom_dump_frame(&frame); });

  std::string expected = "chan : 3\nsize : 5\ndata : \n";
  char hex[4];
  // A newline goes before every 32nd byte, so byte 32 starts the second line. i & 0xFF repeats
  // 00..FF across the 1019 bytes.
  for (size_t i = 0; i < 1019; i++) {
    if (i != 0 && i % 32 == 0) expected += "\n";
    snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned>(i & 0xFF));
    expected += hex;
  }
  // The check is printed as 0x followed by four uppercase hex digits.
  expected += "\ncheck: 0xBEEF\n";
  EXPECT_EQ(log_text(), expected);
}

}  // namespace
}  // namespace intercom_test
