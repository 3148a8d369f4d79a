// What the Matter fuzz targets around passcode sessions share: the device's
// passcode setup for 20202021, made once per process (their random source
// is fuzz_drbg.h's counter, so every input replays alike).
#pragma once

#include <cstdint>
#include <cstring>

#include "PASESession.h"
#include "fuzz_check.h"
#include "fuzz_drbg.h"

namespace pase_fuzz {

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
