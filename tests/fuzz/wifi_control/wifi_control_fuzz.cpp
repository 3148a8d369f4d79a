// The WifiControl request as the Wi-Fi service takes it from the host link:
// the channel's receive callback (size check, event queue) and the
// request's handling on the service thread, down to the radio SDK (not
// started here, so every call into the radio fails as it would before the
// radio is up).
//
// Input: records, each a length byte (0..127, so that the 100-byte request
// is common) and that many bytes (zeros past the input's end).
//
// Checked for every record:
// - a record of any size but 100 is logged and queues nothing; a 100-byte
//   one is queued and taken;
// - a type above Disconnect, or a Connect with a security mode above
//   Unsupported, is logged and not answered;
// - every other request is answered with its own type and a status inside
//   the protocol's range; a failed radio call is never reported as Ok, and
//   an Init that fails carries no MAC.
#include <string.h>

#include "firmware_harness.h"
#include "quor/core/message_queue.h"
#include "quor/core/pubsub.h"
#include "wifi.h"

namespace {

Wifi g_wifi;

void setup() {
  g_wifi.event_queue = quor_message_queue_alloc(WifiEventQueueLength, sizeof(WifiEvent));
  g_wifi.event_pubsub = quor_pubsub_alloc();
  g_wifi.state = WifiBackendStateDisconnected;
}

void handle(const uint8_t* record, size_t size) {
  const uint64_t log_before = fuzz_firmware::log_bytes();
  wifi_intercom_rx_callback(record, size, &g_wifi);
  const uint32_t queued = quor_message_queue_get_count(g_wifi.event_queue);
  FUZZ_CHECK(queued == (size == sizeof(WifiRequest) ? 1u : 0u));
  if (queued == 0) {
    FUZZ_CHECK(fuzz_firmware::log_bytes() != log_before);
    return;
  }
  WifiEvent event;
  FUZZ_CHECK(quor_message_queue_get(g_wifi.event_queue, &event, 0) == QuorStatusOk);
  FUZZ_CHECK(event.type == WifiEventTypeRequestReceived);
  FUZZ_CHECK(memcmp(&event.request_received, record, sizeof(WifiRequest)) == 0);

  static WifiResponse response;
  memset(&response, 0, sizeof response);
  const WifiRequest& request = event.request_received;
  const bool refused = request.type > WifiRequestTypeDisconnect ||
                       (request.type == WifiRequestTypeConnect &&
                        request.connect_request.credentials.security_mode >= WifiSecurityModeMax);
  const uint64_t handled_log = fuzz_firmware::log_bytes();
  const bool answered = wifi_handle_request(&g_wifi, request, response);
  FUZZ_CHECK(answered == !refused);
  if (!answered) {
    FUZZ_CHECK(fuzz_firmware::log_bytes() != handled_log);
    return;
  }
  FUZZ_CHECK(response.type == request.type);
  FUZZ_CHECK(response.status < WifiStatusMax);
  FUZZ_CHECK(response.status != WifiStatusOk);  // the radio is not up: nothing can succeed
  static const uint8_t no_mac[6] = {};
  FUZZ_CHECK(memcmp(response.hw_address, no_mac, sizeof no_mac) == 0);
  FUZZ_CHECK(g_wifi.state == WifiBackendStateDisconnected);
}

void run(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++] & 0x7F;
    uint8_t record[128] = {};
    const size_t take = size - at < length ? size - at : length;
    memcpy(record, data + at, take);
    at += take;
    handle(record, length);
  }
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
