/* Status codes of the radio SDK and of the network processor (NWP) behind
 * it. 0 is success; the firmware logs any other value in hexadecimal.
 *
 * The generic codes keep the vendor's usual numbers. Codes the NWP itself
 * answers with are 0x10000 + the radio firmware's own error number, except
 * the TRNG's request to repeat a draw, which the vendor reports as the bare
 * 0xB62. */
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

/* Generic. */
#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)                /* an error with no better code */
#define SL_STATUS_INVALID_STATE ((sl_status_t)0x0002)       /* the call does not fit the current state (e.g. a join while associated) */
#define SL_STATUS_NOT_READY ((sl_status_t)0x0003)           /* the NWP is (re)booting: try again once it is up */
#define SL_STATUS_BUSY ((sl_status_t)0x0004)                /* an earlier command of the same queue is still held by the NWP (it timed out unanswered); a join while the station scans */
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)         /* started (or already running, e.g. a scan); the result comes later as an event */
#define SL_STATUS_ABORT ((sl_status_t)0x0006)               /* the NWP was reset while the command ran: it did not happen */
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)             /* no answer within the command's time limit */
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x000C)           /* no such object: e.g. a network profile never stored */
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)       /* the interface or option is not served (access-point mode, 5 GHz, enterprise security) */
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)     /* sl_wifi_init has not run (or sl_wifi_deinit did) */
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012) /* sl_wifi_init called twice */
#define SL_STATUS_ALLOCATION_FAILED ((sl_status_t)0x0019)   /* the SDK's memory could not be allocated */
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)   /* a length of 0 or above the documented limit, an unknown option */
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)        /* a required pointer is null */

/* Answered by the NWP. */
#define SL_STATUS_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0x0B62) /* the TRNG's draw repeated an earlier one: draw again */
/* The Wi-Fi station (sl_wifi.h, sl_net.h). */
#define SL_STATUS_SI91X_SCAN_WHILE_ASSOCIATED ((sl_status_t)0x10002) /* a scan while the station is associated (or rejoining): disconnect first */
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)     /* a join found no network with the profile's SSID on any channel */
#define SL_STATUS_SI91X_WRONG_PASSPHRASE ((sl_status_t)0x10008) /* authentication failed: the AP refused the passphrase (or none was stored) */
#define SL_STATUS_SI91X_SECURITY_MISMATCH ((sl_status_t)0x10028) /* authentication failed: the network does not offer the profile's security mode */
#define SL_STATUS_SI91X_NOT_ASSOCIATED ((sl_status_t)0x10041)  /* a frame, interface info or RSSI asked for while the station has no link */
#define SL_STATUS_SI91X_STATION_NOT_STARTED ((sl_status_t)0x10042) /* a Wi-Fi command before the station's start (sl_wifi_init), e.g. after an NWP reset */
#define SL_STATUS_SI91X_MALFORMED_PACKET ((sl_status_t)0x10021)     /* the command packet's header or payload size is wrong */
#define SL_STATUS_SI91X_COMMAND_NOT_SUPPORTED ((sl_status_t)0x10022) /* the radio firmware serves no such command */
#define SL_STATUS_SI91X_TRNG_NOT_STARTED ((sl_status_t)0x10031)      /* a TRNG key or draw before sl_si91x_trng_entropy */
#define SL_STATUS_SI91X_TRNG_KEY_NOT_PROGRAMMED ((sl_status_t)0x10032) /* a draw before sl_si91x_trng_program_key */
#define SL_STATUS_SI91X_FLASH_OUT_OF_RANGE ((sl_status_t)0x1004A)    /* the range leaves the common flash */
#define SL_STATUS_SI91X_FLASH_WRITE_FAILED ((sl_status_t)0x1004B)    /* the flash refused the program or erase (power lost) */
#define SL_STATUS_SI91X_CRYPTO_FAILED ((sl_status_t)0x10060)         /* the crypto accelerator failed the operation (hardware fault): nothing was produced */
#define SL_STATUS_SI91X_INVALID_KEY ((sl_status_t)0x10061)           /* the key is not a valid key of its kind: a private key out of the curve's range, or a wrapped key whose padding does not unwrap (made by another device or under another wrap IV) */
#define SL_STATUS_SI91X_NO_KEY_WRAPPING ((sl_status_t)0x1CCA1)       /* this device's accelerator has no key wrapping: neither wraps nor uses wrapped keys */
