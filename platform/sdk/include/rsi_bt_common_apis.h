/* The radio SDK's Bluetooth calls and codes common to both controllers.
 *
 * Context of every rsi_bt_* and rsi_ble_* call (here and rsi_ble_apis.h):
 * any firmware thread may call, never an interrupt handler; the call sends
 * one command to the radio processor (NWP) on its BT queue and blocks the
 * caller until the NWP answers (a few tens of microseconds of simulated
 * time, more where a call says so). Calls from several threads are served
 * one at a time. Every call returns 0 on success, else a negative RSI_ERROR_*
 * code below or a positive sl_status_t value (sl_status.h): for example
 * SL_STATUS_NOT_INITIALIZED before sl_wifi_init (the NWP is not started),
 * SL_STATUS_NULL_POINTER for a required pointer that is null, SL_STATUS_ABORT
 * when the NWP reset while the call ran. Pointers passed in are read during
 * the call only; the caller keeps ownership. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A Bluetooth device address: 6 bytes, least significant byte first (the
 * order on the air). Text forms show byte 5 first. */
#define RSI_DEV_ADDR_LEN 6u

/* Address types (the "address type" arguments and fields). */
#define LE_PUBLIC_ADDRESS 0x00u
#define LE_RANDOM_ADDRESS 0x01u
#define LE_RESOLVABLE_PUBLIC_ADDRESS 0x02u /* a private address resolved to a public identity */
#define LE_RESOLVABLE_RANDOM_ADDRESS 0x03u /* a private address resolved to a static random identity */

/* Failures the BLE calls report besides sl_status_t values. */
#define RSI_ERROR_BLE_NOT_CONNECTED (-2)      /* no link with that peer address */
#define RSI_ERROR_BLE_INVALID_STATE (-3)      /* the call does not fit the radio's state (e.g. advertising twice, pairing while bonded keys missing) */
#define RSI_ERROR_BLE_INVALID_HANDLE (-4)     /* no attribute with that handle in the GATT database */
#define RSI_ERROR_BLE_INVALID_LENGTH (-5)     /* a length beyond the documented limit (e.g. a notification larger than MTU - 3) */
#define RSI_ERROR_BLE_DATABASE_FULL (-6)      /* no room for another service or attribute */
#define RSI_ERROR_BLE_NOT_ALLOWED (-7)        /* the attribute forbids it: notify without the notify property, a CCCD the peer did not enable */
#define RSI_ERROR_BLE_NO_PENDING_REQUEST (-8) /* a read or write response, or an indication confirmation, with no request from the peer waiting */
/* The radio's notification buffers (rsi_ble_set_wo_resp_notify_buf_info)
 * are full: the notification was not taken. The callback registered as
 * "more data request" (rsi_ble_gap_extended_register_callbacks) says when
 * there is room again. */
#define RSI_ERROR_BLE_BUFFER_FULL (-31)
/* An indication is still waiting for the peer's confirmation: one at a time
 * per link. Try again after the confirmation callback. */
#define RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS (-39)

/* The BLE public address, 6 bytes, least significant byte first. Returns 0
 * on success, else an sl_status_t value (sl_status.h), e.g.
 * SL_STATUS_NOT_INITIALIZED before sl_wifi_init. */
int32_t rsi_bt_get_local_device_address(uint8_t* addr);

#ifdef __cplusplus
}
#endif
