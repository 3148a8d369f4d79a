/* The radio SDK's Bluetooth calls common to both controllers. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The BLE public address, 6 bytes, least significant byte first. Returns 0
 * on success, else an sl_status_t value (sl_status.h), e.g.
 * SL_STATUS_NOT_INITIALIZED before sl_wifi_init. */
int32_t rsi_bt_get_local_device_address(uint8_t* addr);

#ifdef __cplusplus
}
#endif
