/* The commands and events the network processor (NWP) serves through its
 * host interface (chip/nwp.h), with their payloads. Encodings are ours;
 * every multi-byte field is little-endian, as both processors are.
 *
 * Each command belongs to one queue (NwpQueue). A response carries a
 * status (sl_status_t numbering, 0 = success); its payload is meaningful
 * only on success. */
#pragma once

#include <stdint.h>

enum NwpCommand {
  /* Management queue. */
  NwpCommandGetFirmwareVersion = 0x0010, /* -> NwpFirmwareVersion */
  NwpCommandGetMacAddress = 0x0011,      /* NwpMacRequest -> 6 bytes, first byte first on the air */
  NwpCommandFlashRead = 0x0020,          /* NwpFlashRequest -> `length` bytes */
  NwpCommandFlashWrite = 0x0021,         /* NwpFlashRequest + `length` data bytes (none when erasing) -> nothing */
  /* BT queue. */
  NwpCommandGetBtAddress = 0x0100,       /* -> 6 bytes, least significant byte first */
  /* Crypto queue. */
  NwpCommandTrngEntropy = 0x0200,        /* start the TRNG and check its entropy source -> nothing */
  NwpCommandTrngProgramKey = 0x0201,     /* NwpTrngKeyRequest + words x 4 bytes -> nothing */
  NwpCommandTrngGetRandom = 0x0202,      /* NwpTrngRandomRequest -> `bytes` bytes */
  /* Crypto accelerator (0x0210-0x02FF). */
  NwpCommandAes = 0x0210,                /* NwpAesRequest + message -> `message_length` bytes */
  NwpCommandEcdsaSign = 0x0211,          /* NwpEcdsaRequest + message -> DER signature (ASN.1 SEQUENCE of r, s) */
  NwpCommandWrapKey = 0x0212,            /* NwpWrapRequest + key -> the wrapped key */
};

/* The radio firmware's version, one byte each, in this order. */
typedef struct {
  uint8_t chip_id;
  uint8_t rom_id;
  uint8_t major;
  uint8_t minor;
  uint8_t security_version;
  uint8_t patch_num;
  uint8_t customer_id;
  uint8_t build_num;
} NwpFirmwareVersion;
static_assert(sizeof(NwpFirmwareVersion) == 8, "version is 8 bytes");

/* Which MAC: the Wi-Fi station's is the only one served. */
#define NWP_MAC_STATION 0u
typedef struct {
  uint8_t which; /* NWP_MAC_* */
  uint8_t reserved[3];
} NwpMacRequest;

/* Common flash: the radio's own flash region that the core may read, program
 * and erase, from address 0. */
#define NWP_FLASH_ERASE 1u
typedef struct {
  uint32_t address;
  uint32_t length; /* bytes read or programmed; for an erase, the bytes whose sectors are erased */
  uint8_t flags;   /* NWP_FLASH_ERASE on a write: erase, program nothing */
  uint8_t reserved[3];
} NwpFlashRequest;
static_assert(sizeof(NwpFlashRequest) == 12, "flash request is 12 bytes");

typedef struct {
  uint16_t words; /* key words that follow */
  uint16_t reserved;
} NwpTrngKeyRequest;

typedef struct {
  uint16_t bytes;
  uint16_t reserved;
} NwpTrngRandomRequest;

/* Crypto accelerator. A key travels either plain (NWP_KEY_PLAIN) or wrapped
 * (NWP_KEY_WRAPPED: as NwpCommandWrapKey gave it, under the same wrap IV);
 * only the NWP can unwrap. A plain AES or ECDSA key wraps to
 * NWP_WRAPPED_KEY_BYTES bytes; an HMAC key, padded, to its length rounded up
 * to the next multiple of 16 (always at least one byte more). */
#define NWP_KEY_PLAIN 0u
#define NWP_KEY_WRAPPED 1u
#define NWP_WRAPPED_KEY_BYTES 32u
#define NWP_WRAP_IV_BYTES 16u

#define NWP_AES_CBC 1u
#define NWP_AES_ECB 2u
#define NWP_AES_CTR 3u
#define NWP_AES_ENCRYPT 1u
#define NWP_AES_DECRYPT 2u
typedef struct {
  uint8_t mode;      /* NWP_AES_* */
  uint8_t direction; /* NWP_AES_ENCRYPT or NWP_AES_DECRYPT */
  uint8_t key_form;  /* NWP_KEY_* */
  uint8_t key_size;  /* the AES key's size: 16, 24 or 32 */
  uint16_t key_length;     /* bytes of `key` in use: key_size plain, NWP_WRAPPED_KEY_BYTES wrapped */
  uint16_t message_length; /* a multiple of 16 */
  uint8_t iv[16];          /* CBC: the IV; CTR: the first counter block; ECB: unused */
  uint8_t wrap_iv[NWP_WRAP_IV_BYTES];
  uint8_t key[32];
} NwpAesRequest;
static_assert(sizeof(NwpAesRequest) == 72, "AES request is 72 bytes");

#define NWP_ECC_SECP224R1 1u
#define NWP_ECC_SECP256R1 2u
#define NWP_SHA_256 1u
#define NWP_SHA_384 2u
#define NWP_SHA_512 3u
typedef struct {
  uint8_t curve;    /* NWP_ECC_* */
  uint8_t sha_mode; /* NWP_SHA_*: the hash of the message that is signed */
  uint8_t key_form; /* NWP_KEY_* */
  uint8_t reserved;
  uint16_t key_length;     /* bytes of `key` in use: the curve's size plain (28 or 32), NWP_WRAPPED_KEY_BYTES wrapped */
  uint16_t message_length;
  uint8_t wrap_iv[NWP_WRAP_IV_BYTES];
  uint8_t key[32];
} NwpEcdsaRequest;
static_assert(sizeof(NwpEcdsaRequest) == 56, "ECDSA request is 56 bytes");

#define NWP_HMAC_NONE 0u /* an AES or ECDSA key: no padding */
#define NWP_HMAC_SHA_1 1u
#define NWP_HMAC_SHA_256 2u
#define NWP_HMAC_SHA_384 3u
#define NWP_HMAC_SHA_512 4u
typedef struct {
  uint8_t padding;   /* 1: an HMAC key, padded to a multiple of 16; 0: a key of at most 32 bytes */
  uint8_t hmac_mode; /* NWP_HMAC_*: 0 unless padding */
  uint16_t key_length;
  uint8_t wrap_iv[NWP_WRAP_IV_BYTES];
} NwpWrapRequest;
static_assert(sizeof(NwpWrapRequest) == 20, "wrap request is 20 bytes");
