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

/* ---- The station: security, networks, scans, events ------------------- */

/* Security modes, as a profile asks for them and as scans report them. */
typedef enum {
  SL_WIFI_OPEN = 0,
  SL_WIFI_WPA = 1,
  SL_WIFI_WPA2 = 2,
  SL_WIFI_WEP = 3,
  SL_WIFI_WPA_ENTERPRISE = 4,             /* not served: joins give SL_STATUS_NOT_SUPPORTED */
  SL_WIFI_WPA2_ENTERPRISE = 5,            /* not served */
  SL_WIFI_WPA_WPA2_MIXED = 6,             /* WPA or WPA2, whichever the network offers */
  SL_WIFI_WPA3 = 7,                       /* SAE */
  SL_WIFI_WPA3_TRANSITION = 8,            /* WPA3, or WPA2 where the network offers only that */
  SL_WIFI_WPA3_ENTERPRISE = 9,            /* not served */
  SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10 /* not served */
} sl_wifi_security_t;

typedef struct {
  uint8_t value[32]; /* not NUL-terminated */
  uint8_t length;    /* 1..32 */
} sl_wifi_ssid_t;

/* A credential's id (sl_net_set_credential); 0 is none. */
typedef uint32_t sl_wifi_credential_id_t;

/* What to join. Fields left zero are "any". */
typedef struct {
  sl_wifi_ssid_t ssid;
  sl_wifi_security_t security;
  sl_wifi_credential_id_t credential_id; /* the passphrase's; ignored for SL_WIFI_OPEN */
  uint16_t channel;                      /* reserved, 0 */
  sl_mac_address_t bssid;                /* reserved, zero */
} sl_wifi_client_configuration_t;

/* How the NWP rejoins a network it lost, by itself
 * (sl_wifi_set_advanced_client_configuration). */
typedef struct {
  uint32_t max_retry_attempts;      /* rejoin attempts before it gives up (module state 0x90, reason 3); 0xFFFFFFFF: no limit */
  uint32_t scan_interval;           /* seconds between two rejoin attempts */
  uint32_t beacon_missed_count;     /* beacons (102.4 ms apart) missed before the link counts as lost */
  uint32_t first_time_retry_enable; /* kept; this NWP never retries a first join (the caller does) */
} sl_wifi_advanced_client_configuration_t;
/* The NWP's rejoin until a configuration is set. */
#define SL_WIFI_DEFAULT_MAX_RETRY_ATTEMPTS 5u
#define SL_WIFI_DEFAULT_SCAN_INTERVAL_S 4u
#define SL_WIFI_DEFAULT_BEACON_MISSED_COUNT 40u

typedef enum {
  SL_WIFI_SCAN_TYPE_ACTIVE = 0,   /* probes each channel: 40 ms a channel */
  SL_WIFI_SCAN_TYPE_PASSIVE = 1,  /* listens for beacons: 110 ms a channel */
  SL_WIFI_SCAN_TYPE_EXTENDED = 2, /* active, keeping every network found for sl_wifi_get_stored_scan_results */
} sl_wifi_scan_type_t;

typedef struct {
  sl_wifi_scan_type_t type;
  uint32_t flags;              /* reserved, 0 */
  uint16_t channel_bitmap_2g4; /* bit n-1: channel n (1..13); 0: channels 1..11 */
  uint8_t lp_mode;             /* reserved, 0 */
} sl_wifi_scan_configuration_t;
/* An active scan of channels 1..11. */
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

/* The scan callback's data: on success how many networks the scan stored
 * (the entries: sl_wifi_get_stored_scan_results); on failure
 * (SL_WIFI_EVENT_FAIL_INDICATION) the word holds the sl_status_t. */
typedef struct {
  uint32_t scan_count;
} sl_wifi_scan_result_t;

/* One stored network: channel 1..13, security (sl_wifi_security_t), RSSI
 * as dBm below zero (45 is -45 dBm), network type (1: infrastructure), SSID
 * (NUL-padded, at most 32 characters), BSSID. */
typedef NwpWifiScanEntry sl_wifi_extended_scan_result_t;

/* sl_wifi_get_stored_scan_results: the caller's room and the count filled
 * in; the filters (null: none) keep only entries equal to them. */
typedef struct {
  sl_wifi_extended_scan_result_t* scan_results; /* room for array_length entries */
  uint16_t array_length;
  uint16_t* result_count;                       /* out: entries written, at most array_length */
  const uint8_t* channel_filter;
  const uint8_t* security_mode_filter;
  const uint8_t* rssi_filter;                   /* keeps entries at least this strong (rssi <= filter) */
  const uint8_t* network_type_filter;
} sl_wifi_extended_scan_result_parameters_t;

/* The link: state (0 not associated, 1 associated, 2 rejoining), security,
 * channel_number, bssid, the station's mac_address, ssid (NUL-terminated)
 * and ssid_length. */
typedef NwpWifiInterfaceInfo sl_wifi_interface_info_t;

/* Events the Wi-Fi callbacks get. A failure sets the top bit; the data is
 * then the sl_status_t that says why. */
#define SL_WIFI_EVENT_FAIL_INDICATION (1ul << 31)
#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)NwpEventWifiScanDone)
#define SL_WIFI_STATS_MODULE_STATE_EVENT ((sl_wifi_event_t)NwpEventWifiModuleState)
#define SL_WIFI_CHECK_IF_EVENT_FAILED(event) (((event) & SL_WIFI_EVENT_FAIL_INDICATION) != 0)

/* A module-state report (SL_WIFI_STATS_MODULE_STATE_EVENT): timestamp_ms
 * (NWP time), state_code (upper four bits: 0x10 scanning, 0x80 associated,
 * 0x90 not associated), reason_code (with 0x90: 1 beacons lost, 2 a rejoin's
 * authentication failed (credentials changed), 3 no such network, 6
 * disconnected by request, 16 the AP ended the association), channel, rssi
 * (dBm below zero), bssid. */
typedef NwpWifiModuleState sl_wifi_module_state_stats_response_t;
#define SL_WIFI_MODULE_STATE_SCANNING NWP_WIFI_STATE_SCANNING
#define SL_WIFI_MODULE_STATE_ASSOCIATED NWP_WIFI_STATE_ASSOCIATED
#define SL_WIFI_MODULE_STATE_UNASSOCIATED NWP_WIFI_STATE_UNASSOCIATED

/* Run on the SDK's event thread. `data` is valid during the call: on
 * success a sl_wifi_scan_result_t (scan) or a
 * sl_wifi_module_state_stats_response_t (module state), on failure the
 * sl_status_t. The return value tells the SDK whether the callback took the
 * event (SL_STATUS_OK) or reports it failed; the SDK logs the latter. */
typedef sl_status_t (*sl_wifi_scan_callback_t)(sl_wifi_event_t event, sl_wifi_scan_result_t* result,
                                               uint32_t result_length, void* arg);
typedef sl_status_t (*sl_wifi_stats_callback_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                void* arg);
