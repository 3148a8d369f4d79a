// What the Matter fuzz targets around passcode sessions share: a random
// source that counts (every input replays alike) and the device's passcode
// setup for 20202021, made once per process.
#pragma once

#include <cstdint>
#include <cstring>

#include "PASESession.h"
#include "fuzz_check.h"

namespace pase_fuzz {

inline bool counter_drbg(uint8_t* out, size_t len) {
  static uint8_t next = 1;
  for (size_t i = 0; i < len; i++) out[i] = next++;
  return true;
}

inline const chip::PasscodeSetup& setup() {
  static chip::PasscodeSetup s = [] {
    chip::PasscodeSetup made;
    made.iterations = 1000;
    made.salt_length = 16;
    std::memset(made.salt, 0x5a, made.salt_length);
    FUZZ_CHECK(
        made.verifier.Generate(made.iterations, chip::ByteSpan(made.salt, made.salt_length), 20202021).IsSuccess());
    return made;
  }();
  return s;
}

}  // namespace pase_fuzz
