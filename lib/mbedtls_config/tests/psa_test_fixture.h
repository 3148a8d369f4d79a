// Test fixture for PSA Crypto: initialises it before each test and releases
// every key and the random generator afterwards, so leaks show up in the
// sanitizer build.
#pragma once

#include <gtest/gtest.h>
#include <psa/crypto.h>

namespace vumo_test {

class PsaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS); }
  void TearDown() override { mbedtls_psa_crypto_free(); }
};

}  // namespace vumo_test
