/* The radio SDK's Wi-Fi calls that bring the network processor (NWP) up and
 * query its identity. Each call runs in the caller's thread and blocks until
 * the NWP answers (see sl_nwp_host.h for time limits). */
#pragma once

#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Brings the NWP up: waits until it has booted (at most
 * SL_WIFI_INIT_READY_TIMEOUT_MS: SL_STATUS_TIMEOUT), hands it the SDK's
 * receive buffers and starts the SDK's event thread. `handler` (may be
 * null) gets every NWP event no other part of the SDK claims; `context` is
 * not used. A null `config` is SL_STATUS_NULL_POINTER; a second init
 * SL_STATUS_ALREADY_INITIALIZED. Every other call of the SDK before init
 * gives SL_STATUS_NOT_INITIALIZED. */
#define SL_WIFI_INIT_READY_TIMEOUT_MS 3000u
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

#ifdef __cplusplus
}
#endif
