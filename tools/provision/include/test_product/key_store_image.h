// The test product's key store as a factory writes it: the radio's common
// flash 0x0000-0x4FFF in the key slot format (quor_hal/crypto_slot.h), the
// main partition holding every key the verifier requires, the user
// partition erased. Generated into the build (make_test_product.py); the
// simulator's devices start with it (sim/device).
#pragma once

#include <cstddef>
#include <cstdint>

namespace test_product {

constexpr size_t kKeyStoreImageBytes = 0x5000;
extern const uint8_t kKeyStoreImage[kKeyStoreImageBytes];

}  // namespace test_product
