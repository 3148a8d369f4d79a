/* The radio SDK's Wi-Fi calls: bring the network processor (NWP) up, query
 * its identity, and run its station (scans, joins, frames). Each call runs
 * in the caller's thread and blocks until the NWP answers (see
 * sl_nwp_host.h for time limits); results that come later (a scan's end, a
 * lost link) arrive as events on the SDK's thread through the callbacks
 * registered here.
 *
 * Interfaces: the station is SL_WIFI_CLIENT_INTERFACE or
 * SL_WIFI_CLIENT_2_4GHZ_INTERFACE; any other interface is
 * SL_STATUS_NOT_SUPPORTED. Every call before sl_wifi_init gives
 * SL_STATUS_NOT_INITIALIZED, and after an NWP reset, until sl_wifi_deinit
 * and sl_wifi_init again, the NWP answers Wi-Fi calls with
 * SL_STATUS_SI91X_STATION_NOT_STARTED. */
#pragma once

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Brings the NWP up: waits until it has booted (at most
 * SL_WIFI_INIT_READY_TIMEOUT_MS: SL_STATUS_TIMEOUT), hands it the SDK's
 * receive buffers, starts the SDK's event thread and the station (band,
 * region and operating mode of `config`; 1 ms of the NWP's time). `handler` (may be
 * null) gets every NWP event no other part of the SDK claims; `context` is
 * not used. A null `config` is SL_STATUS_NULL_POINTER; a second init
 * SL_STATUS_ALREADY_INITIALIZED. Every other call of the SDK before init
 * gives SL_STATUS_NOT_INITIALIZED. */
#define SL_WIFI_INIT_READY_TIMEOUT_MS 3000u
/* The time limit of every station call but sl_wifi_connect (which takes its own). */
#define SL_WIFI_COMMAND_TIMEOUT_MS 1000u
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* config, void* context,
                         sl_wifi_event_handler_t event_handler);
/* Stops the event thread and resets the NWP (its flash is kept); commands
 * still waiting end with SL_STATUS_ABORT. SL_STATUS_NOT_INITIALIZED when
 * not initialised. */
sl_status_t sl_wifi_deinit(void);

/* A handler that logs the event and claims it. */
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
/* The station's MAC for SL_WIFI_CLIENT_INTERFACE or
 * SL_WIFI_CLIENT_2_4GHZ_INTERFACE; any other interface is
 * SL_STATUS_NOT_SUPPORTED. */
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);

/* How the NWP rejoins a lost network by itself: after beacon_missed_count
 * beacons missed it reports module state 0x90 reason 1 and tries to rejoin
 * at once and then every scan_interval seconds, at most max_retry_attempts
 * times (then 0x90 reason 3); a rejoin that finds the network but fails its
 * authentication ends the rejoin with 0x90 reason 2; a rejoin that succeeds
 * reports 0x80. Takes effect at the next lost link. Null: NULL_POINTER; a
 * scan interval or beacon count of 0: INVALID_PARAMETER. */
sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* configuration);

/* Registers the callback of scan completions (SL_WIFI_SCAN_RESULT_EVENT)
 * and of module-state reports (SL_WIFI_STATS_MODULE_STATE_EVENT); a null
 * callback removes it. `arg` is handed to every call. The SDK checks each
 * event's size before the callback sees it (a wrong one is logged and
 * dropped). */
sl_status_t sl_wifi_set_scan_callback(sl_wifi_scan_callback_t callback, void* arg);
sl_status_t sl_wifi_set_stats_callback(sl_wifi_stats_callback_t callback, void* arg);

/* Starts a scan of the configuration's channels (`optional_ssid` null:
 * every network; else that SSID only) and returns SL_STATUS_IN_PROGRESS;
 * the scan callback gets SL_WIFI_SCAN_RESULT_EVENT with the number of
 * networks stored once it ends (40 ms a channel active or extended, 110 ms
 * passive; channels 1..11 by default: 440 ms). A scan while one runs also
 * gives SL_STATUS_IN_PROGRESS: the running scan's end answers both.
 * Refused: associated or rejoining: SL_STATUS_SI91X_SCAN_WHILE_ASSOCIATED;
 * a null configuration: NULL_POINTER; an unknown type, a channel bitmap
 * beyond channel 13 or an SSID length above 32: INVALID_PARAMETER. Each
 * scan replaces the stored results. */
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);

/* Copies the stored results of the last scan, strongest first, that pass
 * the filters into `parameters->scan_results` (at most array_length; the
 * NWP stores up to NWP_WIFI_MAX_STORED_SCAN_RESULTS) and the number written
 * into *result_count. Null room or count: NULL_POINTER. */
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
/* Drops the stored scan results (the next fetch finds none). */
sl_status_t sli_wifi_flush_scan_results_database(void);

/* Joins the network of `configuration` and returns once joined (module
 * state 0x80 follows) or failed: no network with its SSID
 * (SL_STATUS_SI91X_NO_AP_FOUND, after one scan of channels 1..11), a network
 * that does not offer its security (SL_STATUS_SI91X_SECURITY_MISMATCH), a
 * wrong or missing passphrase (SL_STATUS_SI91X_WRONG_PASSPHRASE, after the
 * handshake's three tries), enterprise security (NOT_SUPPORTED), already
 * associated (INVALID_STATE), a scan running (BUSY), an SSID length of 0 or
 * above 32 (INVALID_PARAMETER), no answer within `timeout_ms`
 * (SL_STATUS_TIMEOUT). A join while the NWP rejoins ends that rejoin first.
 * A join takes a scan (440 ms), authentication and association (10 ms) and,
 * with a passphrase, the key handshake (30 ms; WPA3 another 50 ms). */
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms);
/* Leaves the network (module state 0x90 reason 6), or ends a rejoin; when
 * not associated it does nothing and succeeds. */
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);

/* The link's BSSID, channel, SSID and security. Not associated:
 * SL_STATUS_SI91X_NOT_ASSOCIATED. */
sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface, sl_wifi_interface_info_t* info);
/* The link's signal strength in dBm (negative). Not associated:
 * SL_STATUS_SI91X_NOT_ASSOCIATED. */
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

/* Sends one Ethernet frame (destination, source, EtherType, payload; no
 * check sequence), 14..1514 bytes (else INVALID_PARAMETER), to the
 * network; returns once the NWP has put it on the air. Not associated:
 * SL_STATUS_SI91X_NOT_ASSOCIATED. */
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length);

#ifdef __cplusplus
}
#endif
