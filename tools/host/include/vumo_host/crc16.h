// The host link's frame checksum: CRC-16, polynomial 0x0007, initial value 0,
// most significant bit first, no reflection, no final XOR.
#pragma once

#include <cstdint>
#include <span>

namespace vumo_host {

uint16_t crc16(std::span<const uint8_t> bytes);

}  // namespace vumo_host
