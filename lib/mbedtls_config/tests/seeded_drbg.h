// A CTR_DRBG seeded from mbedTLS's entropy pool (and so from
// mbedtls_hardware_poll), for the mbedTLS calls that take an f_rng.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstring>

namespace vumo_test {

class SeededDrbg {
 public:
  SeededDrbg() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
  }
  ~SeededDrbg() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  SeededDrbg(const SeededDrbg&) = delete;
  SeededDrbg& operator=(const SeededDrbg&) = delete;

  // Returns the mbedTLS result of seeding.
  int seed(const char* personalisation = "vumo-test") {
    return mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                 reinterpret_cast<const unsigned char*>(personalisation), std::strlen(personalisation));
  }

  // The f_rng/p_rng pair mbedTLS calls take.
  static int random(void* self, unsigned char* out, size_t len) {
    return mbedtls_ctr_drbg_random(&static_cast<SeededDrbg*>(self)->drbg_, out, len);
  }

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
};

}  // namespace vumo_test
