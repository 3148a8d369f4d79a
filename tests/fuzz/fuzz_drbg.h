// The random source of the Matter fuzz targets: a byte counter, so that
// crypto draws cost nothing and no input depends on the machine.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool FuzzCounterDrbg(uint8_t* out, size_t len) {
  static uint8_t next = 1;
  for (size_t i = 0; i < len; i++) out[i] = next++;
  return true;
}
