/* Types of the radio SDK's Wi-Fi interface that the firmware uses. */
#pragma once

#include <stdint.h>

#include "chip/nwp_commands.h"
#include "sl_status.h"

/* Interfaces, as bits: a client or access point, on a band. */
typedef enum {
  SL_WIFI_CLIENT_INTERFACE = (1 << 0),
  SL_WIFI_AP_INTERFACE = (1 << 1),
  SL_WIFI_2_4GHZ_INTERFACE = (1 << 2),
  SL_WIFI_5GHZ_INTERFACE = (1 << 3),
  SL_WIFI_CLIENT_2_4GHZ_INTERFACE = SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
  SL_WIFI_AP_2_4GHZ_INTERFACE = SL_WIFI_AP_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
} sl_wifi_interface_t;

typedef struct {
  uint8_t octet[6]; /* first byte first on the air */
} sl_mac_address_t;

/* The radio firmware's version, one byte each: chip_id, rom_id, major,
 * minor, security_version, patch_num, customer_id, build_num, as the NWP
 * answers it. */
typedef NwpFirmwareVersion sl_wifi_firmware_version_t;

typedef enum {
  SL_WIFI_BAND_MODE_2_4GHZ = 1,
  SL_WIFI_BAND_MODE_5GHZ = 2,
  SL_WIFI_BAND_MODE_DUAL = 3,
} sl_wifi_band_mode_t;

typedef enum {
  SL_WIFI_DEFAULT_REGION = 0,
  SL_WIFI_REGION_US = 1,
  SL_WIFI_REGION_EU = 2,
  SL_WIFI_REGION_JP = 3,
  SL_WIFI_REGION_WORLD_DOMAIN = 4,
} sl_wifi_region_code_t;

/* The NWP's operating mode and feature bitmaps; the bits' meaning is the
 * radio firmware's. */
typedef struct {
  uint32_t oper_mode;
  uint32_t coex_mode;
  uint32_t feature_bit_map;
  uint32_t tcp_ip_feature_bit_map;
  uint32_t custom_feature_bit_map;
  uint32_t ext_custom_feature_bit_map;
  uint32_t bt_feature_bit_map;
  uint32_t ext_tcp_ip_feature_bit_map;
  uint32_t ble_feature_bit_map;
  uint32_t ble_ext_feature_bit_map;
  uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
  uint8_t tx_ratio_in_buffer_pool;
  uint8_t rx_ratio_in_buffer_pool;
  uint8_t global_ratio_in_buffer_pool;
} sl_wifi_buffer_pool_ratio_t;

typedef struct {
  uint8_t boot_option;              /* how the NWP starts, e.g. 0x31: load its firmware */
  const sl_mac_address_t* mac_address; /* null: the NWP's own MAC */
  sl_wifi_band_mode_t band;
  sl_wifi_region_code_t region_code;
  sl_wifi_boot_configuration_t boot_config;
  sl_wifi_buffer_pool_ratio_t ta_pool;
} sl_wifi_device_configuration_t;

/* An event from the NWP as the SDK hands it to an event handler. */
typedef uint32_t sl_wifi_event_t;
typedef struct {
  uint16_t length;
  const uint8_t* data; /* valid during the handler only */
} sl_wifi_buffer_t;
/* Runs on the SDK's event thread. */
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);
