// The station's calls (sl_wifi.h): each checks what it can without the NWP
// (null pointers, lengths, the interface), then sends its command on the
// WLAN queue. Scan completions and module-state reports come back as events
// and reach the registered callbacks once their size is checked.
#include <stdlib.h>
#include <string.h>

#include "chip/nwp_commands.h"
#include "quor/core/log.h"
#include "sl_nwp_host.h"
#include "sl_wifi.h"

namespace {

constexpr const char* kTag = "SlWifi";

// Written by the two setters and read by the event handlers on the SDK's event thread.
struct Registered {
  sl_wifi_scan_callback_t scan;
  void* scan_arg;
  sl_wifi_stats_callback_t stats;
  void* stats_arg;
};
Registered registered;

// Both station interfaces are treated the same way.
bool station(sl_wifi_interface_t interface) {
  return interface == SL_WIFI_CLIENT_INTERFACE || interface == SL_WIFI_CLIENT_2_4GHZ_INTERFACE;
}

// The same rule sl_wifi_get_mac_address applies to a wrong interface.
sl_status_t not_station() { return sl_nwp_host_started() ? SL_STATUS_NOT_SUPPORTED : SL_STATUS_NOT_INITIALIZED; }

// One WLAN command: `request` and `data` out, `response` (exactly its size)
// back.
sl_status_t wlan(uint16_t command, const void* request, uint16_t request_length, void* response = nullptr,
                 uint16_t response_capacity = 0, uint32_t timeout_ms = SL_WIFI_COMMAND_TIMEOUT_MS,
                 const void* data = nullptr, uint16_t data_length = 0) {
  return sl_nwp_queue_command(NwpQueueWlan, command, request, request_length, data, data_length, response,
                              response_capacity, nullptr, timeout_ms);
}

// A callback's failure is only logged: it changes nothing else in the event's handling.
void report_refusal(const char* what, sl_status_t status) {
  if (status != SL_STATUS_OK) {
    QUOR_LOG_W(kTag, "The %s callback reported failure 0x%lX", what, static_cast<unsigned long>(status));
  }
}

void scan_event(uint16_t, const uint8_t* data, uint16_t length, void*) {
  NwpWifiScanDone done;
  // The size is checked and logged even with no callback registered, so malformed events still
  // show up.
  if (length != sizeof done) {
    QUOR_LOG_E(kTag, "Scan-done event of %u bytes (not %u) from the NWP: dropped", unsigned{length},
               unsigned{sizeof done});
    return;
  }
  memcpy(&done, data, sizeof done);
  if (registered.scan == nullptr) return;
  sl_wifi_event_t event = SL_WIFI_SCAN_RESULT_EVENT;
  // On success scan_count holds the number found. On failure the fail-indication bit is added and
  // scan_count carries the NWP's status instead, so a callback must test the bit before reading it
  // as a count.
  sl_wifi_scan_result_t result{done.count};
  if (done.status != SL_STATUS_OK) {
    event |= SL_WIFI_EVENT_FAIL_INDICATION;
    result.scan_count = done.status;
  }
  report_refusal("scan", registered.scan(event, &result, sizeof result, registered.scan_arg));
}

void module_state_event(uint16_t, const uint8_t* data, uint16_t length, void*) {
  sl_wifi_module_state_stats_response_t state;
  if (length != sizeof state) {
    QUOR_LOG_E(kTag, "Module-state event of %u bytes (not %u) from the NWP: dropped", unsigned{length},
               unsigned{sizeof state});
    return;
  }
  memcpy(&state, data, sizeof state);
  if (registered.stats == nullptr) return;
  report_refusal("stats", registered.stats(SL_WIFI_STATS_MODULE_STATE_EVENT, &state, sizeof state,
                                           registered.stats_arg));
}

// A null filter lets everything through, and an entry must match every filter that is set. For
// RSSI, an entry above the filter value is dropped: with a filter of 70, an entry of 65 passes and
// one of 80 does not.
bool passes(const sl_wifi_extended_scan_result_t& e, const sl_wifi_extended_scan_result_parameters_t& p) {
  if (p.channel_filter != nullptr && e.rf_channel != *p.channel_filter) return false;
  if (p.security_mode_filter != nullptr && e.security_mode != *p.security_mode_filter) return false;
  if (p.rssi_filter != nullptr && e.rssi > *p.rssi_filter) return false;
  if (p.network_type_filter != nullptr && e.network_type != *p.network_type_filter) return false;
  return true;
}

}  // namespace

// An active scan, with every other field zero.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {SL_WIFI_SCAN_TYPE_ACTIVE, 0, 0, 0};

sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* configuration) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  if (!station(interface)) return not_station();
  NwpWifiAdvancedClient request{configuration->max_retry_attempts, configuration->scan_interval,
                                configuration->beacon_missed_count, configuration->first_time_retry_enable};
  return wlan(NwpCommandWifiSetAdvancedClient, &request, sizeof request);
}

sl_status_t sl_wifi_set_scan_callback(sl_wifi_scan_callback_t callback, void* arg) {
  registered.scan = callback;
  registered.scan_arg = arg;
  // Passing null also unhooks the event. The slot is written before the hook, so the first event
  // routed here already finds the callback.
  return sl_nwp_set_event_callback(NwpEventWifiScanDone, callback != nullptr ? scan_event : nullptr, nullptr);
}

sl_status_t sl_wifi_set_stats_callback(sl_wifi_stats_callback_t callback, void* arg) {
  registered.stats = callback;
  registered.stats_arg = arg;
  return sl_nwp_set_event_callback(NwpEventWifiModuleState, callback != nullptr ? module_state_event : nullptr,
                                   nullptr);
}

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  if (!station(interface)) return not_station();
  // The cast puts any negative enum value above EXTENDED, so it is refused too.
  if (static_cast<uint32_t>(configuration->type) > SL_WIFI_SCAN_TYPE_EXTENDED) return SL_STATUS_INVALID_PARAMETER;
  // Checked before the copy below, which uses this length.
  if (optional_ssid != nullptr && optional_ssid->length > sizeof optional_ssid->value) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  NwpWifiScanRequest request{};
  request.type = static_cast<uint8_t>(configuration->type);
  request.channel_bitmap_2g4 = configuration->channel_bitmap_2g4;
  if (optional_ssid != nullptr) {
    request.ssid_length = optional_ssid->length;
    memcpy(request.ssid, optional_ssid->value, optional_ssid->length);
  }
  // Returns once the NWP has taken the command. The outcome arrives later as the scan-done event.
  return wlan(NwpCommandWifiScan, &request, sizeof request);
}

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
  if (parameters == nullptr || parameters->scan_results == nullptr || parameters->result_count == nullptr) {
    return SL_STATUS_NULL_POINTER;
  }
  if (!station(interface)) return not_station();
  *parameters->result_count = 0;
  // Room for one full page: the header plus the most entries one answer may hold.
  constexpr uint16_t kRoom = sizeof(NwpWifiScanResultsHeader) + NWP_WIFI_SCAN_ENTRIES_PER_ANSWER * sizeof(NwpWifiScanEntry);
  auto* answer = static_cast<uint8_t*>(malloc(kRoom));
  uint16_t written = 0;
  uint16_t first = 0;
  sl_status_t status = SL_STATUS_OK;
  // Pages through the stored results. With 25 stored, 10 per answer and room for 30, it asks from
  // 0, 10 and 20, gets 10, 10 and 5, then stops because first reaches 25.
  while (written < parameters->array_length) {
    NwpWifiScanResultsRequest request{first, NWP_WIFI_SCAN_ENTRIES_PER_ANSWER};
    uint16_t length = 0;
    sl_nwp_command_t c{.queue = NwpQueueWlan,
                       .command = NwpCommandWifiGetScanResults,
                       .request = &request,
                       .request_length = sizeof request,
                       .response = answer,
                       .response_capacity = kRoom,
                       .response_length = &length,
                       .timeout_ms = SL_WIFI_COMMAND_TIMEOUT_MS};
    status = sl_nwp_command(&c);
    if (status != SL_STATUS_OK) break;
    // Each page is checked before any entry in it is read.
    const char* fault = sl_wifi_scan_results_fault(answer, length, request.first, request.max);
    if (fault != nullptr) {
      QUOR_LOG_E(kTag, "Scan results from the NWP refused: %s", fault);
      status = SL_STATUS_FAIL;
      break;
    }
    NwpWifiScanResultsHeader header;
    memcpy(&header, answer, sizeof header);
    for (uint16_t i = 0; i < header.returned && written < parameters->array_length; i++) {
      sl_wifi_extended_scan_result_t entry;
      // Copied out because the entry's offset in the byte buffer need not be aligned. Entries the
      // filters reject still count as consumed.
      memcpy(&entry, answer + sizeof header + i * sizeof entry, sizeof entry);
      if (passes(entry, *parameters)) parameters->scan_results[written++] = entry;
    }
    first = static_cast<uint16_t>(first + header.returned);
    // The loop also ends when the caller's array is full, when a page brings nothing or when all
    // stored entries are seen.
    if (header.returned == 0 || first >= header.stored) break;
  }
  free(answer);
  *parameters->result_count = written;
  return status;
}

sl_status_t sli_wifi_flush_scan_results_database(void) { return wlan(NwpCommandWifiFlushScanResults, nullptr, 0); }

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms) {
  if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
  if (!station(interface)) return not_station();
  // The SSID must be 1 to sizeof value bytes long.
  if (configuration->ssid.length == 0 || configuration->ssid.length > sizeof configuration->ssid.value) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  NwpWifiJoinRequest request{};
  memcpy(request.ssid, configuration->ssid.value, configuration->ssid.length);
  request.ssid_length = configuration->ssid.length;
  request.security = static_cast<uint8_t>(configuration->security);
  request.credential_id = configuration->credential_id;
  // The caller's timeout, not the default, bounds the wait for the join.
  return wlan(NwpCommandWifiJoin, &request, sizeof request, nullptr, 0, timeout_ms);
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
  if (!station(interface)) return not_station();
  return wlan(NwpCommandWifiDisconnect, nullptr, 0);
}

sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface, sl_wifi_interface_info_t* info) {
  if (info == nullptr) return SL_STATUS_NULL_POINTER;
  if (!station(interface)) return not_station();
  // The answer goes straight into *info, bounded by its size.
  return wlan(NwpCommandWifiGetInterfaceInfo, nullptr, 0, info, sizeof *info);
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
  if (rssi == nullptr) return SL_STATUS_NULL_POINTER;
  if (!station(interface)) return not_station();
  return wlan(NwpCommandWifiGetRssi, nullptr, 0, rssi, sizeof *rssi);
}

sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length) {
  if (data == nullptr) return SL_STATUS_NULL_POINTER;
  if (!station(interface)) return not_station();
  // The same 14..1514 bounds that sl_nwp_data_fault holds incoming frames to.
  if (data_length < NWP_ETHERNET_MIN_FRAME || data_length > NWP_ETHERNET_MAX_FRAME) return SL_STATUS_INVALID_PARAMETER;
  // The frame goes as the command's data, with no request record ahead of it.
  return wlan(NwpCommandWifiSendFrame, nullptr, 0, nullptr, 0, SL_WIFI_COMMAND_TIMEOUT_MS, data, data_length);
}
