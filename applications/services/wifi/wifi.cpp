/*
 * Bridges the host's Wi-Fi control channel and the radio driver. Three intake paths run on other
 * threads and only put WifiEvents on the service's message queue: host frames, the driver's scan
 * callback and its module-state callback. The service thread's event loop drains the queue, builds
 * each answer in the one shared g_response and sends it on the control channel. The backend state
 * changes only through wifi_set_state, which publishes each change on the pubsub. Module-state
 * reports move it between Connected, Reconnecting and Disconnected, and they start or stop the
 * periodic info report. A scan is answered in two phases: the request sends nothing, and the
 * completion event sends the results.
 */
#include "wifi.h"

#include <stdlib.h>
#include <string.h>

#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "wifi_net.h"

namespace {

constexpr const char* kTag = "Wifi";
// Compared after masking to the upper nibble, so a state code of 0x85 counts as associated.
constexpr uint8_t kModuleStateAssociated = 0x80;
constexpr uint8_t kModuleStateUnassociated = 0x90;
// Reasons that come with kModuleStateUnassociated.
constexpr uint8_t kReasonNoResponse = 1;
// Reason codes are compared after masking to the low 7 bits, so 0x83 counts as AP not found.
constexpr uint8_t kReasonAuthentication = 2;
constexpr uint8_t kReasonApNotFound = 3;
constexpr uint8_t kReasonDeassociated = 6;
constexpr uint8_t kReasonAuthenticationRejoin = 8;
constexpr uint8_t kReasonApEnded = 16;

// Puts an event on the queue for at most 200 ms (any thread but the
// service's); a queue that stays full drops it.
void deliver(Wifi* wifi, const WifiEvent& event, const char* from) {
  // Waits up to WifiEventDeliveryTimeoutMs for room. A timeout drops the event with a log, and any
  // other failure fails the check.
  const QuorStatus status = quor_message_queue_put(wifi->event_queue, &event, WifiEventDeliveryTimeoutMs);
  if (status == QuorStatusErrorTimeout) {
    QUOR_LOG_E(kTag, "BUG: %s failed to deliver event", from);
    return;
  }
  quor_check(status == QuorStatusOk);
}

// The response being built. Requests, scan completions and reports are
// handled one at a time on the service thread, so one buffer serves them
// all (1 KiB kept off the thread's stack).
WifiResponse g_response;

// Every answer starts from zeroes, so fields that one response type leaves unset never carry data
// from the previous one.
WifiResponse& fresh_response() {
  memset(&g_response, 0, sizeof g_response);
  return g_response;
}

// Always sends the full WifiResponse whatever its type, blocking until the channel takes it; a
// short send fails the check.
void send_response(Wifi* wifi, const WifiResponse& response) {
  const size_t sent = intercom_tx(wifi->intercom_ch_control, reinterpret_cast<const uint8_t*>(&response),
                                  sizeof response, QuorWaitForever);
  quor_check(sent == sizeof response);
}

// Publishes only on a real change, so setting the same state twice produces one notification.
// Subscribers receive a pointer to wifi->state.
void wifi_set_state(Wifi* wifi, WifiBackendState state) {
  if (wifi->state == state) return;
  wifi->state = state;
  quor_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

// ---- requests ----

sl_status_t wifi_init_request_handler(Wifi*, const WifiRequest&, WifiResponse& response) {
  // On failure hw_address stays zeroed and the error status is what the host receives.
  QUOR_LOG_D(kTag, "Init");
  sl_mac_address_t mac{};
  const sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to get MAC address: %lX", static_cast<unsigned long>(status));
    return status;
  }
  memcpy(response.hw_address, mac.octet, sizeof response.hw_address);
  return status;
}

sl_status_t wifi_scan_request_handler(Wifi* wifi, const WifiRequest&, WifiResponse&) {
  QUOR_LOG_D(kTag, "Scan");
  // Starts from the default configuration with the extended scan type. Results are fetched later,
  // when the completion event arrives.
  sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
  configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
  const sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
  // IN_PROGRESS is the success case here: it marks the pending scan, and wifi_handle_request then
  // sends nothing until the completion event. Any other status, OK included, is logged and
  // answered at once.
  if (status == SL_STATUS_IN_PROGRESS) {
    wifi->scan_in_progress = true;
    return status;
  }
  QUOR_LOG_E(kTag, "Failed to initiate scan: %lX", static_cast<unsigned long>(status));
  return status;
}

sl_status_t wifi_connect_request_handler(Wifi* wifi, const WifiRequest& request, WifiResponse&) {
  QUOR_LOG_D(kTag, "Connect");
  const WifiCredentials& credentials = request.connect_request.credentials;
  sl_net_wifi_client_profile_t profile{};
  // Bounded by WifiSsidMaxLength, so an SSID without a terminator still copies at most that many
  // bytes.
  const size_t ssid_length = strnlen(credentials.ssid, WifiSsidMaxLength);
  memcpy(profile.config.ssid.value, credentials.ssid, ssid_length);
  profile.config.ssid.length = static_cast<uint8_t>(ssid_length);
  profile.config.security = wifi_encode_security_mode(credentials.security_mode);
  profile.config.credential_id = wifi_get_credential_id(credentials.security_mode);
  sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID, &profile);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to set Wifi profile: %lX", static_cast<unsigned long>(status));
    return status;
  }
  // Open networks store no credential; the other modes store the passphrase under the default
  // credential id.
  if (credentials.security_mode != WifiSecurityModeOpen) {
    const size_t length = strnlen(credentials.passphrase, WifiPassphraseMaxLength);
    status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, credentials.passphrase,
                                   static_cast<uint32_t>(length));
    if (status != SL_STATUS_OK) {
      QUOR_LOG_E(kTag, "Failed to set Wifi passphrase: %lX", static_cast<unsigned long>(status));
      return status;
    }
  }
  // Tries up to WifiJoinAttempts times, sleeping after each failure, the last one included. The
  // service thread is blocked meanwhile, so queued events wait, and the final attempt's status is
  // the one returned.
  for (uint32_t attempt = 0; attempt < WifiJoinAttempts; attempt++) {
    status = sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID);
    if (status == SL_STATUS_OK) break;
    quor_delay_ms(WifiJoinRetryDelayMs);
  }
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to bring Wifi interface UP: %lX", static_cast<unsigned long>(status));
    return status;
  }
  // Connected is published only once the interface is up.
  wifi_set_state(wifi, WifiBackendStateConnected);
  return status;
}

sl_status_t wifi_disconnect_request_handler(Wifi* wifi, const WifiRequest&, WifiResponse&) {
  QUOR_LOG_D(kTag, "Disconnect");
  // The state moves to Disconnected only when the interface actually went down; a failure leaves
  // it unchanged.
  const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to bring Wifi interface DOWN: %lX", static_cast<unsigned long>(status));
    return status;
  }
  wifi_set_state(wifi, WifiBackendStateDisconnected);
  return status;
}

typedef sl_status_t (*WifiRequestHandler)(Wifi* wifi, const WifiRequest& request, WifiResponse& response);
// Indexed by WifiRequestType, whose values 0..Disconnect must match this order; the static_assert
// ties the table's length to kLastHostRequest.
const WifiRequestHandler wifi_request_handlers[] = {
    wifi_init_request_handler,
    wifi_scan_request_handler,
    wifi_connect_request_handler,
    wifi_disconnect_request_handler,
};
// Types past Disconnect, such as BackendInfo used for the chip's own reports, are refused when
// they come from the host.
constexpr uint8_t kLastHostRequest = WifiRequestTypeDisconnect;
static_assert(sizeof wifi_request_handlers / sizeof wifi_request_handlers[0] == kLastHostRequest + 1u);

// Nothing is sent when the request was refused or the scan is still in progress.
void wifi_request_received_event_handler(Wifi* wifi, const WifiRequest& request) {
  WifiResponse& response = fresh_response();
  if (wifi_handle_request(wifi, request, response)) send_response(wifi, response);
}

// ---- scan completion ----

void wifi_scan_finished_event_handler(Wifi* wifi, sl_status_t scan_status) {
  // A completion with no scan pending is dropped and sends nothing.
  if (!wifi->scan_in_progress) {
    QUOR_LOG_W(kTag, "BUG: Unexpected scan response from NWP");
    return;
  }
  // Cleared first, so that a new scan request is accepted even if this one failed.
  wifi->scan_in_progress = false;
  WifiResponse& response = fresh_response();
  response.type = WifiRequestTypeScan;
  response.status = wifi_decode_sl_status(scan_status);
  // A failed scan is answered with type Scan, the decoded error and zero results.
  if (scan_status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Scan finished with error: 0x%lX", static_cast<unsigned long>(scan_status));
    send_response(wifi, response);
    return;
  }
  auto* results = static_cast<sl_wifi_extended_scan_result_t*>(
      malloc(WifiScanResultsMax * sizeof(sl_wifi_extended_scan_result_t)));
  uint16_t count = 0;
  sl_wifi_extended_scan_result_parameters_t parameters{};
  parameters.scan_results = results;
  parameters.array_length = WifiScanResultsMax;
  parameters.result_count = &count;
  const sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
  // A failed read reports zero results, but its status still reaches the host below.
  if (status != SL_STATUS_OK) count = 0;
  // Clamping keeps the loop within both the heap array and response.scan_results.data.
  if (count > WifiScanResultsMax) count = WifiScanResultsMax;
  for (uint16_t i = 0; i < count; i++) {
    WifiScanResult& entry = response.scan_results.data[i];
    memcpy(entry.ssid, results[i].ssid, sizeof entry.ssid);
    // The last byte is forced to NUL, so the host always receives a terminated SSID even when the
    // radio's fills the field.
    entry.ssid[sizeof entry.ssid - 1] = '\0';
    // The radio's value, unless it is outside what it may report.
    entry.security_mode = results[i].security_mode <= SL_WIFI_WPA3_TRANSITION_ENTERPRISE
                              ? wifi_decode_security_mode(results[i].security_mode)
                              : WifiSecurityModeUnsupported;
    entry.rssi = results[i].rssi;
  }
  response.status = wifi_decode_sl_status(status);
  response.scan_results.count = static_cast<uint8_t>(count);
  sli_wifi_flush_scan_results_database();
  free(results);
  send_response(wifi, response);
}

// ---- backend info and module state ----

void wifi_backend_info_callback(void* context) {
  // Runs from the periodic info timer and, once, after each association change. Either way it
  // sends an unsolicited BackendInfo response.
  auto* wifi = static_cast<Wifi*>(context);
  WifiResponse& response = fresh_response();
  response.type = WifiRequestTypeBackendInfo;
  response.backend_info.state = wifi->state;
  sl_status_t status = SL_STATUS_OK;
  // Only a connected backend queries the radio; in any other state the host gets just the state,
  // with status OK.
  if (wifi->state == WifiBackendStateConnected) {
    sl_wifi_interface_info_t info{};
    status = sl_wifi_get_interface_info(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &info);
    if (status != SL_STATUS_OK) {
      QUOR_LOG_E(kTag, "Failed to get wireless info: %lX", static_cast<unsigned long>(status));
    } else {
      memcpy(response.backend_info.bssid, info.bssid, sizeof response.backend_info.bssid);
      response.backend_info.channel = info.channel_number;
    }
    int32_t rssi = 0;
    status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
    if (status != SL_STATUS_OK) {
      QUOR_LOG_E(kTag, "Failed to get RSSI: %lX", static_cast<unsigned long>(status));
    } else {
      response.backend_info.rssi = rssi;
    }
  }
  // The status sent is the RSSI query's, so a failed interface-info read followed by a good RSSI
  // read reports OK with a zero BSSID and channel.
  response.status = wifi_decode_sl_status(status);
  send_response(wifi, response);
}

void wifi_associated(Wifi* wifi) {
  switch (wifi->state) {
    // The TCP/IP interface is brought up before Connected is published. An association while
    // already Connected changes nothing.
    case WifiBackendStateReconnecting:
      wifi_net_tcpip_netif_up(wifi);
      wifi_set_state(wifi, WifiBackendStateConnected);
      break;
    case WifiBackendStateDisconnected:
      QUOR_LOG_W(kTag, "Association while disconnected");
      break;
    default:
      break;
  }
}

void wifi_unassociated(Wifi* wifi, uint8_t reason) {
  switch (reason) {
    // Reasons 1 and 16 turn a Connected link into Reconnecting and take the TCP/IP interface down;
    // in any other state they are only logged.
    case kReasonNoResponse:
    case kReasonApEnded:
      if (wifi->state == WifiBackendStateConnected) {
        wifi_set_state(wifi, WifiBackendStateReconnecting);
        wifi_net_tcpip_netif_down(wifi);
      }
      QUOR_LOG_D(kTag, "No response from AP, current state: %d", wifi->state);
      break;
    // An authentication failure during Reconnecting means the stored credentials no longer work,
    // so the backend gives up and goes to Disconnected.
    case kReasonAuthentication:
    case kReasonAuthenticationRejoin:
      if (wifi->state == WifiBackendStateReconnecting) {
        wifi_set_state(wifi, WifiBackendStateDisconnected);
        QUOR_LOG_W(kTag, "AP credentials were changed, disconnecting");
      } else {
        QUOR_LOG_T(kTag, "Authentication error");
      }
      break;
    // A missing AP ends a reconnect; in any other state it is only logged.
    case kReasonApNotFound:
      if (wifi->state == WifiBackendStateReconnecting) wifi_set_state(wifi, WifiBackendStateDisconnected);
      QUOR_LOG_D(kTag, "AP not found, current state: %d", wifi->state);
      break;
    // Reason 6 never changes the state.
    case kReasonDeassociated:
      if (wifi->state != WifiBackendStateDisconnected) {
        QUOR_LOG_W(kTag, "Deassociation by user request while disconnected");
      }
      break;
    default:
      QUOR_LOG_E(kTag, "BUG: Unhandled reason code 0x%hhX, please report", reason);
      break;
  }
}

void wifi_module_stats_event_handler(Wifi* wifi, uint8_t state_code, uint8_t reason_code) {
  // For example state 0x9A with reason 0x83 becomes unassociated with reason 3, so a Reconnecting
  // backend goes to Disconnected.
  const uint8_t state = state_code & 0xF0;
  const uint8_t reason = reason_code & 0x7F;
  if (state == kModuleStateAssociated) {
    wifi_associated(wifi);
    // The info report repeats every WifiInfoPeriodMs while associated and stops on unassociation.
    quor_event_loop_timer_start(wifi->info_timer, quor_ms_to_ticks(WifiInfoPeriodMs));
  } else if (state == kModuleStateUnassociated) {
    wifi_unassociated(wifi, reason);
    quor_event_loop_timer_stop(wifi->info_timer);
  } else {
    QUOR_LOG_T(kTag, "Module state: 0x%hhX, reason: 0x%hhX", state_code, reason_code);
    // Other states return before the pend below, so only association changes trigger an immediate
    // report.
    return;
  }
  quor_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
}

// ---- intake (other threads) ----

sl_status_t wifi_scan_callback(sl_wifi_event_t event, sl_wifi_scan_result_t* result, uint32_t result_length,
                               void* arg) {
  // Only scan-result events are handled, with or without the fail bit. Any other event is
  // acknowledged and ignored.
  if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) != SL_WIFI_SCAN_RESULT_EVENT) return SL_STATUS_OK;
  WifiEvent item;
  memset(&item, 0, sizeof item);
  item.type = WifiEventTypeScanFinished;
  sl_status_t returned = SL_STATUS_OK;
  if (SL_WIFI_CHECK_IF_EVENT_FAILED(event)) {
    item.scan_finished.status = SL_STATUS_FAIL;
    // The radio's status is used only when the result buffer holds a whole one; otherwise
    // SL_STATUS_FAIL stands.
    if (result != nullptr && result_length >= sizeof(sl_status_t)) memcpy(&item.scan_finished.status, result, sizeof(sl_status_t));
    returned = SL_STATUS_FAIL;
  }
  deliver(static_cast<Wifi*>(arg), item, "wifi_scan_callback");
  return returned;
}

sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
  if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) != SL_WIFI_STATS_MODULE_STATE_EVENT) return SL_STATUS_OK;
  // Failed or short reports return SL_STATUS_FAIL without queuing anything.
  if (SL_WIFI_CHECK_IF_EVENT_FAILED(event)) return SL_STATUS_FAIL;
  if (data == nullptr || data_length < sizeof(sl_wifi_module_state_stats_response_t)) return SL_STATUS_FAIL;
  sl_wifi_module_state_stats_response_t report;
  memcpy(&report, data, sizeof report);
  WifiEvent item;
  memset(&item, 0, sizeof item);
  item.type = WifiEventTypeModuleStats;
  item.module_stats.state_code = report.state_code;
  item.module_stats.reason_code = report.reason_code;
  deliver(static_cast<Wifi*>(arg), item, "wifi_stats_callback");
  return SL_STATUS_OK;
}

// ---- the service thread ----

void wifi_event_queue_callback(void* queue, void* context) {
  auto* wifi = static_cast<Wifi*>(context);
  WifiEvent event;
  // A zero timeout drains every queued event in one call, in arrival order, and returns once the
  // queue is empty. An unknown event type stops the chip.
  while (quor_message_queue_get(static_cast<QuorMessageQueue*>(queue), &event, 0) == QuorStatusOk) {
    switch (event.type) {
      case WifiEventTypeRequestReceived:
        wifi_request_received_event_handler(wifi, event.request_received);
        break;
      case WifiEventTypeScanFinished:
        wifi_scan_finished_event_handler(wifi, event.scan_finished.status);
        break;
      case WifiEventTypeModuleStats:
        wifi_module_stats_event_handler(wifi, event.module_stats.state_code, event.module_stats.reason_code);
        break;
      default:
        quor_crash("Invalid WifiEventType");
    }
  }
}

// Each step runs only if the previous one succeeded, and the first failure is returned. The scan
// and stats callbacks are registered with wifi as their argument, and the TCP/IP stack is set up
// with the MAC only after everything succeeded.
sl_status_t wifi_init_driver(Wifi* wifi) {
  sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &wifi_config_client, nullptr, nullptr);
  if (status != SL_STATUS_OK) return status;
  const sl_wifi_advanced_client_configuration_t advanced = {
      .max_retry_attempts = 0xFFFFFFFF,
      .scan_interval = 5,
      .beacon_missed_count = 40,
      .first_time_retry_enable = 0,
  };
  status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &advanced);
  if (status != SL_STATUS_OK) return status;
  status = sl_wifi_set_scan_callback(wifi_scan_callback, wifi);
  if (status != SL_STATUS_OK) return status;
  status = sl_wifi_set_stats_callback(wifi_stats_callback, wifi);
  if (status != SL_STATUS_OK) return status;
  sl_mac_address_t mac{};
  status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
  if (status != SL_STATUS_OK) return status;
  wifi_net_tcpip_init(wifi, mac.octet);
  return SL_STATUS_OK;
}

}  // namespace

// Runs on the link's receive thread and handles nothing itself. A frame of exactly
// sizeof(WifiRequest) is copied into an event and queued; any other size is logged and dropped.
void wifi_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context) {
  if (data_size != sizeof(WifiRequest)) {
    QUOR_LOG_W(kTag, "Request of %u bytes ignored, expected %u", static_cast<unsigned>(data_size),
               static_cast<unsigned>(sizeof(WifiRequest)));
    return;
  }
  WifiEvent event;
  memset(&event, 0, sizeof event);
  event.type = WifiEventTypeRequestReceived;
  memcpy(&event.request_received, data, sizeof event.request_received);
  deliver(static_cast<Wifi*>(context), event, "wifi_intercom_rx_callback");
}

// Returns false when nothing should be sent: a refused type, a refused security mode or a scan
// left in progress. Otherwise it stamps type and status over whatever payload the handler filled.
// For example, a scan the radio accepts returns false, and its answer comes from the completion
// event.
bool wifi_handle_request(Wifi* wifi, const WifiRequest& request, WifiResponse& response) {
  // Checked before the type indexes the handler table.
  if (request.type > kLastHostRequest) {
    QUOR_LOG_W(kTag, "Request of type %u ignored: the host sends types 0..%u", static_cast<unsigned>(request.type),
               static_cast<unsigned>(kLastHostRequest));
    return false;
  }
  // Mended: a security mode outside the table would stop the chip in the
  // encoder; it is the host's mistake, so the request is refused instead.
  if (request.type == WifiRequestTypeConnect &&
      request.connect_request.credentials.security_mode >= WifiSecurityModeMax) {
    QUOR_LOG_W(kTag, "Connect with security mode %u ignored: modes are 0..%u",
               static_cast<unsigned>(request.connect_request.credentials.security_mode),
               static_cast<unsigned>(WifiSecurityModeUnsupported));
    return false;
  }
  const sl_status_t status = wifi_request_handlers[request.type](wifi, request, response);
  if (status == SL_STATUS_IN_PROGRESS) return false;  // answered when the radio reports back
  response.type = request.type;
  response.status = wifi_decode_sl_status(status);
  return true;
}

Wifi* wifi_alloc() {
  // Starts Disconnected. The queue and event loop must exist before driver init, because the
  // driver callbacks deliver to them.
  auto* wifi = new Wifi{};
  wifi->state = WifiBackendStateDisconnected;
  wifi->event_loop = quor_event_loop_alloc();
  wifi->event_queue = quor_message_queue_alloc(WifiEventQueueLength, sizeof(WifiEvent));
  wifi->event_pubsub = quor_pubsub_alloc();
  wifi->info_timer =
      quor_event_loop_timer_alloc(wifi->event_loop, wifi_backend_info_callback, QuorEventLoopTimerTypePeriodic, wifi);
  wifi->tcpip_lock = quor_semaphore_alloc(1, 0);
  wifi->ipv6_ready_semaphore = quor_semaphore_alloc(1, 0);
  quor_record_open("network");  // the IP stack runs from here on
  // The queue is tied to the service's event loop, so any delivery is handled on the service
  // thread.
  quor_event_loop_subscribe_message_queue(wifi->event_loop, wifi->event_queue, QuorEventLoopEventIn,
                                          wifi_event_queue_callback, wifi);
  auto* intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  wifi->intercom_ch_control =
      intercom_channel_open(intercom, IntercomChannelIdWifiControl, wifi_intercom_rx_callback, wifi);
  wifi->intercom_ch_data = intercom_channel_open(intercom, IntercomChannelIdWifiData, wifi_net_intercom_rx_callback, wifi);
  const sl_status_t status = wifi_init_driver(wifi);
  // A failed driver init is only logged: the record below is still created, so services that wait
  // for record "wifi", such as the supervisor, go on.
  if (status != SL_STATUS_OK) QUOR_LOG_E(kTag, "Failed to initialise Wifi: %lX", static_cast<unsigned long>(status));
  // Publishes the pubsub that carries backend state changes.
  quor_record_create("wifi", wifi->event_pubsub);
  return wifi;
}

int32_t wifi_srv(void*) {
  Wifi* wifi = wifi_alloc();
  // Runs the loop for the life of the service; the return is reached only if the loop ends.
  quor_event_loop_run(wifi->event_loop);
  return 0;
}
