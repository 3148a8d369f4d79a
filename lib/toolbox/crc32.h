// CRC-32 as in IEEE 802.3 and zlib (reflected, polynomial 0xEDB88320),
// computed a nibble at a time through a 16-entry table to keep flash small.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Continues a CRC from `crc`, the result of the previous call (0 to start):
// one call over a buffer equals any chain of calls over its pieces.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
