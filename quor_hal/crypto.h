// The crypto engine: key records, AES encryption, ECDSA signing and key
// wrapping on the radio's crypto accelerator (sl_si91x_*), true random
// numbers from its TRNG, and through PSA Crypto the public key of a private
// key and a certificate signing request.
//
// Every operation takes a plain key or one wrapped by this chip. Bad
// arguments give InvalidParameter with nothing allocated; a failure of the
// accelerator or of PSA/mbedTLS gives DriverError after a log line (tag
// "Crypto") with its status; a device without key wrapping gives
// Unavailable. Missing pointers are programming errors (fatal checks). No
// failure leaves a key with the caller.
//
// No lock and no shared state: each call works on its own heap records; the
// SDK serialises the accelerator's commands. Call from threads, not from
// interrupts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor_hal/crypto_types.h"
#include "sl_si91x_crypto.h"

enum QuorHalCryptoAesMode : uint8_t {
  QuorHalCryptoAesModeCBC = 0,
  QuorHalCryptoAesModeECB = 1,
  QuorHalCryptoAesModeCTR = 2,
};

enum QuorHalCryptoEcdsaMode : uint8_t {
  QuorHalCryptoEcdsaModeSha256 = 0,
  QuorHalCryptoEcdsaModeSha384 = 1,
  QuorHalCryptoEcdsaModeSha512 = 2,
};

// An AES operation: exactly the accelerator's request, filled at init and
// completed per call. Holds a copy of the key (cleared at deinit).
typedef sl_si91x_aes_config_t QuorHalCryptoAes;
// An ECDSA signing operation: exactly the accelerator's request. Points
// into its key record, which must outlive it.
typedef sl_si91x_ecdsa_config_t QuorHalCryptoEcdsaSign;

// The most message bytes one AES call encrypts.
constexpr uint16_t QuorHalCryptoAesMaxInput = 1400;
// The most bytes one random draw gives.
constexpr size_t QuorHalCryptoRandomMaxBytes = 1024;
// The most bytes a key to be wrapped may have.
constexpr size_t QuorHalCryptoWrapMaxInput = 1400;

// ---- Key records ----

// A plain key (flags None) holding `length` bytes of `data`. InvalidParameter
// if the type has a fixed size that `length` differs from, or `length` is
// above 996. A type above 15 is a fatal check.
QuorHalCryptoStatus quor_hal_crypto_key_init_raw(QuorHalCryptoKey** out_key, QuorHalCryptoKeyType type,
                                                const uint8_t* data, size_t length);
// Clears all 996 data bytes (explicit_bzero: not optimised away), then frees
// the record. Null is a fatal check.
void quor_hal_crypto_key_free(QuorHalCryptoKey* key);
bool quor_hal_crypto_key_is_wrapped(const QuorHalCryptoKey* key);
// The fixed data size of `type`, or 0 when it has none.
size_t quor_hal_crypto_key_fixed_size(QuorHalCryptoKeyType type);

// ---- AES (encryption only) ----

QuorHalCryptoStatus quor_hal_crypto_aes_init(QuorHalCryptoAes** aes, QuorHalCryptoAesMode mode,
                                            const QuorHalCryptoKey* key);
void quor_hal_crypto_aes_deinit(QuorHalCryptoAes* handle);
// Encrypts `input_length` bytes (a multiple of 16, at most 1,400) into
// `output` (as long as the input). `iv` (16 bytes) is required except in ECB.
QuorHalCryptoStatus quor_hal_crypto_aes_encrypt(QuorHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                               uint16_t input_length, uint8_t* output);

// ---- ECDSA signing ----

// Only EcdsaPriv224 and EcdsaPriv256 keys (else InvalidParameter).
QuorHalCryptoStatus quor_hal_crypto_ecdsa_sign_init(QuorHalCryptoEcdsaSign** handle_out, QuorHalCryptoEcdsaMode mode,
                                                   const QuorHalCryptoKey* key);
void quor_hal_crypto_ecdsa_sign_deinit(QuorHalCryptoEcdsaSign* handle);
// Hashes and signs `input`; the DER signature goes to `output`.
// `*output_length`: on entry the room at `output` (72 for P-256; 0 means 72),
// on return the signature's length.
QuorHalCryptoStatus quor_hal_crypto_ecdsa_sign(QuorHalCryptoEcdsaSign* handle, const uint8_t* input,
                                              uint16_t input_length, uint8_t* output, size_t* output_length);

// ---- Key wrapping ----

// The key wrapped by this chip: the same type, the Wrap flag added, 32 bytes
// (HMAC keys: their length rounded up to the next multiple of 16).
// InvalidParameter for a wrapped key, a key above 1,400 bytes, or one whose
// wrapped form would not fit a key record (HMAC keys above 991 bytes).
QuorHalCryptoStatus quor_hal_crypto_wrap_key(const QuorHalCryptoKey* key, QuorHalCryptoKey** wrapped_key_out);

// ---- Random numbers (the accelerator's TRNG) ----

// `size` bytes (1..1,024; fatal check) from the TRNG; a draw the TRNG asks
// to repeat is tried again, up to 10 calls in all.
QuorHalCryptoStatus quor_hal_crypto_gen_random_buf(uint8_t* buf, size_t size);
// A new plain key of random bytes: AES, HMAC and private ECDSA types only
// (else InvalidParameter).
QuorHalCryptoStatus quor_hal_crypto_gen_random_key(QuorHalCryptoKey** key_out, QuorHalCryptoKeyType type);

// ---- PSA Crypto ----

// The public key (EcdsaPub224, 57 bytes, or EcdsaPub256, 65 bytes) of a
// plain EcdsaPriv224 or EcdsaPriv256 key.
QuorHalCryptoStatus quor_hal_crypto_gen_asymmetric_pub_key(const QuorHalCryptoKey* priv_key,
                                                          QuorHalCryptoKey** pub_key_out);
// A PKCS#10 signing request in DER for `subject_name` (mbedTLS's text form,
// e.g. "CN=Default Subject, O=Default Org, C=Default Country"), signed with a
// plain EcdsaPriv256 key, as a CsrDerEcdsa256 key. A request longer than a
// key record (996 bytes) gives InvalidParameter.
QuorHalCryptoStatus quor_hal_crypto_gen_csr_der_ecdsa256(const QuorHalCryptoKey* priv_key,
                                                        QuorHalCryptoKey** csr_der_key_out, const char* subject_name);
