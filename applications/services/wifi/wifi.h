// The Wi-Fi service: the host's Wi-Fi feature carried out on the radio's
// station. The host sends requests on channel WifiControl (init, scan,
// connect, disconnect) and gets one answer each, plus unprompted state and
// link reports; the station's state is published on record "wifi". The
// station interface also carries two users' packets (wifi_net.h): the host's
// own traffic on channel WifiData and this chip's IPv6 stack.
//
// One thread ("WifiSrv") owns the service and its event loop: the host
// link's receive thread and the radio SDK's event thread only copy what
// they get into WifiEvent items on its queue. Requests are therefore
// handled one at a time, in arrival order; a join (up to 120 s) and the
// IPv6 set-up after it (up to 5 s) hold up every later request and report.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lwip/netif.h"
#include "quor/core/event_loop.h"
#include "quor/core/event_loop_timer.h"
#include "quor/core/message_queue.h"
#include "quor/core/pubsub.h"
#include "quor/core/semaphore.h"
#include "sl_status.h"
#include "sl_wifi_types.h"

struct Intercom;
struct IntercomChannel;

// ---- host protocol (one byte each on the wire) ----

enum WifiRequestType : uint8_t {
  WifiRequestTypeInit = 0,
  WifiRequestTypeScan = 1,
  WifiRequestTypeConnect = 2,
  WifiRequestTypeDisconnect = 3,
  WifiRequestTypeBackendInfo = 4,  // the chip's own reports; never taken from the host
  WifiRequestTypeForget = 5,       // never taken from the host
  WifiRequestTypeDeinit = 6,       // never taken from the host
  WifiRequestTypeMax = 7,
};

enum WifiStatus : uint8_t {
  WifiStatusOk = 0,
  WifiStatusError = 1,
  WifiStatusTimeout = 2,
  WifiStatusAlreadyConnected = 3,
  WifiStatusAlreadyDisconnected = 4,
  WifiStatusScanNotPossible = 5,
  WifiStatusAccessPointNotFound = 6,
  WifiStatusAuthenticationFailed = 7,
  WifiStatusConfigurationFailed = 8,
  WifiStatusMax = 9,
};

enum WifiSecurityMode : uint8_t {
  WifiSecurityModeOpen = 0,
  WifiSecurityModeWpa = 1,
  WifiSecurityModeWpa2 = 2,
  WifiSecurityModeWep = 3,
  WifiSecurityModeWpaWpa2Mixed = 4,
  WifiSecurityModeWpa3 = 5,
  WifiSecurityModeWpa3Transition = 6,
  WifiSecurityModeUnsupported = 7,
  WifiSecurityModeMax = 8,
};

enum WifiBackendState : uint8_t {
  WifiBackendStateDisconnected = 0,
  WifiBackendStateConnected = 1,
  WifiBackendStateReconnecting = 2,
  WifiBackendStateMax = 3,
};

constexpr size_t WifiSsidFieldSize = 34;        // NUL-terminated; at most 32 characters are used
constexpr size_t WifiSsidMaxLength = 32;
constexpr size_t WifiPassphraseFieldSize = 64;  // NUL-terminated; at most 63 characters are used
constexpr size_t WifiPassphraseMaxLength = 63;
constexpr size_t WifiScanResultsMax = 28;

struct __attribute__((packed)) WifiCredentials {
  char ssid[WifiSsidFieldSize];
  char passphrase[WifiPassphraseFieldSize];
  uint8_t security_mode;  // WifiSecurityMode
};

// Host to chip, exactly 100 bytes; bytes 1..99 are read only for Connect.
struct __attribute__((packed)) WifiRequest {
  uint8_t type;  // WifiRequestType
  struct __attribute__((packed)) {
    WifiCredentials credentials;
  } connect_request;
};
static_assert(sizeof(WifiRequest) == 100, "a Wi-Fi request is 100 bytes on the wire");
static_assert(offsetof(WifiRequest, connect_request.credentials.passphrase) == 35);
static_assert(offsetof(WifiRequest, connect_request.credentials.security_mode) == 99);

struct __attribute__((packed)) WifiScanResult {
  char ssid[WifiSsidFieldSize];  // NUL-padded
  uint8_t security_mode;         // WifiSecurityMode
  uint8_t rssi;                  // as the radio reports it for the entry
};
static_assert(sizeof(WifiScanResult) == 36, "a scan result is 36 bytes on the wire");

struct __attribute__((packed)) WifiScanResults {
  WifiScanResult data[WifiScanResultsMax];
  uint8_t count;
};

struct __attribute__((packed)) WifiBackendInfo {
  uint8_t state;  // WifiBackendState
  uint8_t bssid[6];
  uint8_t reserved;
  int32_t rssi;  // as the SDK's signal-strength call reports it
  uint16_t channel;
};

// Chip to host, always 1016 bytes, zero-filled but for the fields of its
// type: the station MAC (Init), the scan results (Scan) or the backend info
// (BackendInfo).
struct __attribute__((packed)) WifiResponse {
  uint8_t type;    // WifiRequestType answered, or BackendInfo
  uint8_t status;  // WifiStatus
  uint8_t reserved[2];
  union __attribute__((packed)) {
    uint8_t hw_address[6];
    WifiScanResults scan_results;
    WifiBackendInfo backend_info;
    uint8_t body[1012];
  };
};
static_assert(sizeof(WifiResponse) == 1016, "a Wi-Fi response is 1016 bytes on the wire");
static_assert(offsetof(WifiResponse, scan_results.count) == 1012);
static_assert(offsetof(WifiResponse, backend_info.rssi) == 12);
static_assert(offsetof(WifiResponse, backend_info.channel) == 16);

// ---- the service ----

enum WifiEventType : uint8_t {
  WifiEventTypeRequestReceived = 0,
  WifiEventTypeScanFinished = 1,
  WifiEventTypeModuleStats = 2,
};

// An item of the service's queue.
struct WifiEvent {
  uint8_t type;  // WifiEventType
  union {
    WifiRequest request_received;
    struct {
      sl_status_t status;  // the SDK's status of the scan
    } scan_finished;
    struct {
      uint8_t state_code;
      uint8_t reason_code;
    } module_stats;
  };
};

constexpr uint32_t WifiEventQueueLength = 8;
constexpr uint32_t WifiEventDeliveryTimeoutMs = 200;  // a full queue for this long drops the event
constexpr uint32_t WifiInfoPeriodMs = 15000;          // backend info while connected
constexpr uint32_t WifiJoinAttempts = 3;
constexpr uint32_t WifiJoinRetryDelayMs = 250;  // after each failed attempt, the last one too
constexpr uint32_t WifiJoinTimeoutMs = 120000;
constexpr uint32_t WifiIpv6ReadyTimeoutMs = 5000;
constexpr uint32_t WifiHostFrameTimeoutMs = 200;  // a frame for the host may wait this long for the link

struct Wifi {
  QuorEventLoop* event_loop;
  QuorMessageQueue* event_queue;     // WifiEvent
  QuorEventLoopTimer* info_timer;    // periodic backend info while connected
  QuorPubSub* event_pubsub;          // record "wifi": every state change, as a WifiBackendState*
  IntercomChannel* intercom_ch_control;
  IntercomChannel* intercom_ch_data;
  QuorSemaphore* tcpip_lock;            // released by a call run in the IP stack's thread (wifi_net.h)
  QuorSemaphore* ipv6_ready_semaphore;  // released when the link-local address is usable or duplicate
  struct netif netif;                   // the station's interface in the IP stack
  bool netif_added;                     // the interface exists (the driver start reached it)
  volatile uint32_t tx_drop_count;      // host frames the NWP refused
  volatile uint32_t rx_drop_count;      // frames for the host the link did not take
  uint8_t state;                        // WifiBackendState
  bool scan_in_progress;
};

// Service table entry "WifiSrv": allocates the service and runs its loop;
// returns 0 if the loop ever ends.
int32_t wifi_srv(void* context);

// ---- the service's parts, shared with its tests ----

// Allocates the service, waits for records "network" and "intercom" and for
// the host link (the two channels), starts the driver, publishes "wifi".
Wifi* wifi_alloc();

// The channel WifiControl's receive callback (`context` the Wifi object):
// a record of exactly 100 bytes goes to the event queue (waiting up to
// 200 ms for room); any other size is logged and not acted on.
void wifi_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);
// Handles one host request on the service thread. True when `response`
// (zeroed by the caller) holds the answer to send now; false when the
// request is not acted on (type above Disconnect, unknown security mode:
// logged) or its answer comes later (a scan).
bool wifi_handle_request(Wifi* wifi, const WifiRequest& request, WifiResponse& response);

// SDK status to WifiStatus: 0 Ok; 0x10002 ScanNotPossible; 0x10003
// AccessPointNotFound; 0x10008, 0x10028 AuthenticationFailed; else Error.
WifiStatus wifi_decode_sl_status(sl_status_t status);
// WifiSecurityMode to the SDK's; Unsupported becomes open. A value above
// Unsupported is a failed check (the request intake refuses those first).
sl_wifi_security_t wifi_encode_security_mode(uint8_t mode);
// The SDK's security (0..10) to WifiSecurityMode; the enterprise modes are
// Unsupported. A value above 10 is a failed check.
WifiSecurityMode wifi_decode_security_mode(uint32_t security);
// No credential for Open, the default client credential otherwise.
uint32_t wifi_get_credential_id(uint8_t mode);

// The device configuration the station starts with.
extern const sl_wifi_device_configuration_t wifi_config_client;
