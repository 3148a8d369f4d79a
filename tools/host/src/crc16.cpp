#include "vumo_host/crc16.h"

namespace vumo_host {

// Bit by bit, the textbook long division: deliberately not the byte-wise
// shortcut the chip uses, so that the two agree only if both are right.
uint16_t crc16(std::span<const uint8_t> bytes) {
  constexpr uint16_t kPoly = 0x0007;
  uint16_t crc = 0;
  for (uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; bit++) {
      bool top = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= kPoly;
    }
  }
  return crc;
}

}  // namespace vumo_host
