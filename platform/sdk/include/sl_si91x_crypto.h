/* The crypto accelerator of the NWP: AES, ECDSA signing and key wrapping.
 * Every call takes a plain ("transparent") key or one wrapped by
 * sl_si91x_wrap on this device under the same wrap IV; only this device's
 * NWP can use a wrapped key. The caller blocks until the accelerator
 * answers.
 *
 * Statuses (sl_status.h): SL_STATUS_NULL_POINTER for a missing pointer,
 * SL_STATUS_INVALID_PARAMETER for a mode, size or length outside the limits
 * below; from the NWP: SL_STATUS_SI91X_CRYPTO_FAILED (the engine failed),
 * SL_STATUS_SI91X_INVALID_KEY (a private key out of range, or a wrapped key
 * this device cannot unwrap), SL_STATUS_SI91X_NO_KEY_WRAPPING (0x1CCA1:
 * the device cannot wrap, nor use wrapped keys), and the command path's
 * statuses (sl_nwp_host.h). */
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_CRYPTO_TIMEOUT_MS 1000u
#define SL_SI91X_WRAP_IV_SIZE 16u
/* A wrapped AES or ECDSA key's size. */
#define SL_SI91X_WRAPPED_KEY_SIZE 32u

/* ---- Key configuration, shared by the three operations ---- */

typedef enum {
  SL_SI91X_TRANSPARENT_KEY = 0, /* the key bytes in the clear */
  SL_SI91X_WRAPPED_KEY = 1,     /* a key sl_si91x_wrap made */
} sl_si91x_crypto_key_type_t;

typedef enum {
  SL_SI91X_WRAP_IV_ECB_MODE = 0, /* not served by this accelerator: SL_STATUS_INVALID_PARAMETER */
  SL_SI91X_WRAP_IV_CBC_MODE = 1, /* wrap_iv is used */
} sl_si91x_wrap_iv_mode_t;

typedef struct {
  uint32_t key_type;     /* sl_si91x_crypto_key_type_t */
  uint32_t key_size;     /* the plain key's size in bytes */
  uint32_t key_slot;     /* 0: the key comes in key_buffer (no key slots are served) */
  uint32_t wrap_iv_mode; /* sl_si91x_wrap_iv_mode_t; used with wrapped keys */
  uint32_t reserved;
  uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
  uint8_t key_buffer[32]; /* the key (plain: key_size bytes; wrapped: SL_SI91X_WRAPPED_KEY_SIZE) */
} sl_si91x_key_descriptor_t;

typedef struct {
  sl_si91x_key_descriptor_t b0;
} sl_si91x_key_config_t;

/* ---- AES ---- */

typedef enum {
  SL_SI91X_AES_CBC = 1,
  SL_SI91X_AES_ECB = 2,
  SL_SI91X_AES_CTR = 3,
} sl_si91x_aes_mode_t;

typedef enum {
  SL_SI91X_AES_ENCRYPT = 1,
  SL_SI91X_AES_DECRYPT = 2,
} sl_si91x_aes_type_t;

/* The most message bytes one call takes. */
#define SL_SI91X_AES_MAX_MSG_LENGTH 1400u

typedef struct {
  uint8_t aes_mode;        /* sl_si91x_aes_mode_t */
  uint8_t encrypt_decrypt; /* sl_si91x_aes_type_t */
  uint16_t msg_length;     /* a multiple of 16, at most SL_SI91X_AES_MAX_MSG_LENGTH (0: nothing to do) */
  const uint8_t* msg;
  const uint8_t* iv;       /* 16 bytes: CBC's IV, CTR's first counter block; ignored (may be null) in ECB */
  sl_si91x_key_config_t key_config; /* b0: key_size 16, 24 or 32 */
} sl_si91x_aes_config_t;

/* Encrypts or decrypts config->msg into `output` (msg_length bytes). The
 * SDK hands the accelerator at most 960 bytes a command and chains CBC
 * and CTR across the pieces, so the result equals one pass over the whole
 * message. */
sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output);

/* ---- ECDSA ---- */

typedef enum {
  SL_SI91X_ECDSA_GENERATE_SIGN = 1, /* the only operation served */
} sl_si91x_ecdsa_operation_t;

typedef enum {
  SL_SI91X_ECC_SECP224R1 = 1,
  SL_SI91X_ECC_SECP256R1 = 2,
} sl_si91x_ecc_curve_t;

typedef enum {
  SL_SI91X_ECDSA_SHA_256 = 1,
  SL_SI91X_ECDSA_SHA_384 = 2,
  SL_SI91X_ECDSA_SHA_512 = 3,
} sl_si91x_ecdsa_sha_mode_t;

/* The most message bytes one signature covers. */
#define SL_SI91X_ECDSA_MAX_MSG_LENGTH 960u
/* The longest DER signature: P-256's (P-224's is at most 64). */
#define SL_SI91X_ECDSA_MAX_SIGNATURE_LENGTH 72u

typedef struct {
  uint8_t ecdsa_operation; /* sl_si91x_ecdsa_operation_t */
  uint8_t curve_id;        /* sl_si91x_ecc_curve_t */
  uint8_t sha_mode;        /* sl_si91x_ecdsa_sha_mode_t */
  uint8_t signature_length; /* in: room at the output (0: SL_SI91X_ECDSA_MAX_SIGNATURE_LENGTH); out: the signature's length */
  const uint8_t* private_key; /* plain: 28 (P-224) or 32 bytes; wrapped: SL_SI91X_WRAPPED_KEY_SIZE */
  uint32_t private_key_length;
  const uint8_t* public_key;  /* unused in signing */
  uint32_t public_key_length;
  const uint8_t* signature;   /* unused in signing: the signature goes to the call's output */
  const uint8_t* msg;
  uint32_t msg_length;        /* at most SL_SI91X_ECDSA_MAX_MSG_LENGTH */
  sl_si91x_key_config_t key_config; /* b0.key_type, and for a wrapped key wrap_iv_mode and wrap_iv; key_buffer unused */
} sl_si91x_ecdsa_config_t;

/* Hashes config->msg with sha_mode and signs the hash with the private key;
 * writes the DER signature (SEQUENCE of INTEGER r, INTEGER s) to `output`
 * and its length to config->signature_length. A signature_length below the
 * curve's longest signature (64 for P-224, 72 for P-256) is
 * SL_STATUS_INVALID_PARAMETER. */
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output);

/* ---- Key wrapping ---- */

typedef enum {
  SL_SI91X_HMAC_SHA_1 = 1,
  SL_SI91X_HMAC_SHA_256 = 2,
  SL_SI91X_HMAC_SHA_384 = 3,
  SL_SI91X_HMAC_SHA_512 = 4,
} sl_si91x_hmac_sha_mode_t;

/* The longest key one call wraps (padded HMAC keys; others at most 32). */
#define SL_SI91X_WRAP_MAX_KEY_SIZE 992u

typedef struct {
  uint32_t key_type;      /* 0: the key in key_buffer is plain */
  uint32_t key_size;      /* in: the key's size; out, for a padded key: the wrapped key's size */
  uint32_t wrap_iv_mode;  /* SL_SI91X_WRAP_IV_CBC_MODE */
  uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
  uint8_t padding;        /* 1 for an HMAC key (any size, padded to a multiple of 16); 0 for a key of at most 32 bytes */
  uint8_t hmac_sha_mode;  /* sl_si91x_hmac_sha_mode_t when padding, else 0 */
  const uint8_t* key_buffer;
} sl_si91x_wrap_config_t;

/* Wraps the key into `output`: SL_SI91X_WRAPPED_KEY_SIZE bytes unpadded;
 * padded, key_size rounded up to the next multiple of 16 (left in
 * config->key_size). `output` must have room for that. */
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);

#ifdef __cplusplus
}
#endif
