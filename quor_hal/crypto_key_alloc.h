// The crypto engine's internals shared by its source files.
#pragma once

#include "quor_hal/crypto.h"

// A zero-filled key record on the heap (the heap never fails: exhaustion
// stops the firmware).
QuorHalCryptoKey* quor_hal_crypto_key_alloc();

// The log tag of the crypto engine.
constexpr const char* QuorHalCryptoLogTag = "Crypto";
