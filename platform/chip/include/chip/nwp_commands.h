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
