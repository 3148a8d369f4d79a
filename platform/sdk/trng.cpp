// The TRNG calls of the crypto accelerator.
#include "chip/nwp_commands.h"
#include "crypto_command.h"
#include "sl_si91x_trng.h"

namespace {

// Every TRNG call goes through here, so all of them share SL_SI91X_TRNG_TIMEOUT_MS.
sl_status_t crypto_command(uint16_t command, const void* request, uint16_t request_length, const void* data,
                           uint16_t data_length, void* response, uint16_t response_capacity) {
  return sl_crypto_command(command, request, request_length, data, data_length, response, response_capacity,
                           SL_SI91X_TRNG_TIMEOUT_MS);
}

}  // namespace

sl_status_t sl_si91x_trng_entropy() { return crypto_command(NwpCommandTrngEntropy, nullptr, 0, nullptr, 0, nullptr, 0); }

// The key must be exactly SL_SI91X_TRNG_KEY_WORDS words long. It is sent as data of words × 4
// bytes after the request header.
sl_status_t sl_si91x_trng_program_key(uint32_t* key, uint16_t words) {
  if (key == nullptr) return SL_STATUS_NULL_POINTER;
  if (words != SL_SI91X_TRNG_KEY_WORDS) return SL_STATUS_INVALID_PARAMETER;
  NwpTrngKeyRequest request{words, 0};
  return crypto_command(NwpCommandTrngProgramKey, &request, sizeof request, key,
                        static_cast<uint16_t>(words * sizeof(uint32_t)), nullptr, 0);
}

sl_status_t sl_si91x_trng_get_random_num(uint32_t* buf, uint16_t bytes) {
  if (buf == nullptr) return SL_STATUS_NULL_POINTER;
  // Accepts 1 to SL_SI91X_TRNG_MAX_BYTES. The response capacity is `bytes`, so `buf` must hold
  // that many bytes even though it is typed as words.
  if (bytes == 0 || bytes > SL_SI91X_TRNG_MAX_BYTES) return SL_STATUS_INVALID_PARAMETER;
  NwpTrngRandomRequest request{bytes, 0};
  return crypto_command(NwpCommandTrngGetRandom, &request, sizeof request, nullptr, 0, buf, bytes);
}
