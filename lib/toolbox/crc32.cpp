#include "toolbox/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// The CRC of each 4-bit value, built at compile time.
constexpr std::array<uint32_t, 16> make_nibble_table() {
  std::array<uint32_t, 16> table{};
  for (uint32_t nibble = 0; nibble < table.size(); nibble++) {
    uint32_t crc = nibble;
    for (int bit = 0; bit < 4; bit++) crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
    table[nibble] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 16> kNibbleTable = make_nibble_table();

constexpr uint32_t feed_nibble(uint32_t crc, uint32_t nibble) { return (crc >> 4) ^ kNibbleTable[(crc ^ nibble) & 0xF]; }

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // The register is kept inverted between calls, so chaining needs no state.
  crc = ~crc;
  for (size_t i = 0; i < size; i++) {
    crc = feed_nibble(crc, bytes[i]);
    crc = feed_nibble(crc, bytes[i] >> 4);
  }
  return ~crc;
}
