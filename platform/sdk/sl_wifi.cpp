// sl_wifi_init / sl_wifi_deinit and the identity queries of the Wi-Fi side.
#include "sl_wifi.h"

#include "chip/nwp_commands.h"
#include "quor/core/log.h"
#include "sl_nwp_host.h"

// The second argument is ignored. Only the boot modes, band and region are read from config.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* config, void*, sl_wifi_event_handler_t event_handler) {
  if (config == nullptr) return SL_STATUS_NULL_POINTER;
  // The host path has to be up first, because the station's init command travels over it.
  sl_status_t status = sl_nwp_host_start(SL_WIFI_INIT_READY_TIMEOUT_MS, event_handler);
  if (status != SL_STATUS_OK) return status;
  // The station starts with the host path: every Wi-Fi call after init finds it.
  NwpWifiInitRequest request{config->boot_config.oper_mode, config->boot_config.coex_mode,
                             static_cast<uint8_t>(config->band), static_cast<uint8_t>(config->region_code), {}};
  sl_nwp_command_t c{.queue = NwpQueueWlan,
                     .command = NwpCommandWifiInit,
                     .request = &request,
                     .request_length = sizeof request,
                     .timeout_ms = SL_WIFI_COMMAND_TIMEOUT_MS};
  status = sl_nwp_command(&c);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E("SlWifi", "The NWP refused to start its station: 0x%lX", static_cast<unsigned long>(status));
    // On a refusal the host is stopped again, so a failed init leaves nothing running and can be
    // retried from scratch.
    sl_nwp_host_stop();
  }
  return status;
}

// Deinit is nothing more than stopping the host path that init started.
sl_status_t sl_wifi_deinit() { return sl_nwp_host_stop(); }

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer) {
  // Only logs the event. A null buffer is logged as 0 bytes.
  QUOR_LOG_D("SlWifi", "NWP event 0x%04lX, %u bytes", static_cast<unsigned long>(event),
             buffer != nullptr ? unsigned{buffer->length} : 0u);
  return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
  if (version == nullptr) return SL_STATUS_NULL_POINTER;
  sl_nwp_command_t c{.queue = NwpQueueManagement,
                     .command = NwpCommandGetFirmwareVersion,
                     .response = version,
                     .response_capacity = sizeof *version,
                     .timeout_ms = SL_NWP_QUERY_TIMEOUT_MS};
  // The answer is written straight into the caller's struct.
  return sl_nwp_command_exact(&c);
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
  if (mac == nullptr) return SL_STATUS_NULL_POINTER;
  if (interface != SL_WIFI_CLIENT_INTERFACE && interface != SL_WIFI_CLIENT_2_4GHZ_INTERFACE) {
    // A non-station interface gets NOT_SUPPORTED once the host is up and NOT_INITIALIZED before,
    // so a caller can tell "not yet" from "never".
    return sl_nwp_host_started() ? SL_STATUS_NOT_SUPPORTED : SL_STATUS_NOT_INITIALIZED;
  }
  // Only the station's address is asked for.
  NwpMacRequest request{NWP_MAC_STATION, {}};
  sl_nwp_command_t c{.queue = NwpQueueManagement,
                     .command = NwpCommandGetMacAddress,
                     .request = &request,
                     .request_length = sizeof request,
                     .response = mac->octet,
                     .response_capacity = sizeof mac->octet,
                     .timeout_ms = SL_NWP_QUERY_TIMEOUT_MS};
  return sl_nwp_command_exact(&c);
}
