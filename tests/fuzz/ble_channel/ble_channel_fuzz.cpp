// Ble channel messages as the BLE service takes them from the host link:
// the receive callback's checks, the single mailbox and the command engine
// for system frames, the six GATT service objects for service frames, on a
// worker that records what it is asked (the radio is not involved).
//
// Input: messages, each a two-byte little-endian length (0..1100, so that
// the 1004-byte limit is crossed) and that many bytes (zeros past the
// input's end). Each input runs on a fresh service with the link up.
//
// Checked for every message:
// - exactly the messages ble_frame_refusal names are dropped, each logged,
//   with nothing queued, the mailbox free and nothing sent;
// - a system frame is handled at once and frees the mailbox; GetStatus is
//   answered with a 19-byte status record of a known status, Init with the
//   frame as received, Enable (after Init) with one status byte;
//   Deinit is never answered; Enable and ForgetPairing before Init are not
//   acted on;
// - a service frame queues its service once; every frame sent is whole
//   (14 + data size, at most 1004 bytes), of source Service for that
//   service, with a pack whose items name the service's characteristics;
// - every characteristic's value stays within its capacity.
#include <string.h>

#include "ble.h"
#include "firmware_harness.h"
#include "quor/core/message_queue.h"
#include "quor/core/semaphore.h"

namespace {

constexpr size_t kMaxSent = 8;
struct Sent {
  uint8_t bytes[BleFrameMaxSize];
  size_t size;
};
Sent g_sent[kMaxSent];
size_t g_sent_count = 0;
bool g_worker_created = false;

size_t record_tx(void*, const uint8_t* data, size_t size, uint32_t) {
  FUZZ_CHECK(size >= BleFrameHeaderSize && size <= BleFrameMaxSize);
  if (g_sent_count < kMaxSent) {
    memcpy(g_sent[g_sent_count].bytes, data, size);
    g_sent[g_sent_count].size = size;
  }
  g_sent_count++;
  return size;
}

void worker_init(BleConnectionStateChanged, void*) { g_worker_created = true; }
void nothing() {}
bool no() { return false; }
bool registered(BleServiceObject* service) {
  service->handle = static_cast<uint16_t>(0x10 + service->config->index * 0x20);
  for (uint8_t i = 0; i < service->config->char_count; i++) service->chars[i].handle = service->handle + 2 + 3 * i;
  return true;
}
bool sent(uint16_t, size_t, const uint8_t*, uint8_t) { return true; }
void confirmed(uint16_t, uint8_t) {}
void named(const char* name) { FUZZ_CHECK(strlen(name) <= 255); }

const BleWorkerApi kWorker = {worker_init, nothing, nothing, no, no, {registered, sent, confirmed, named}};

Ble* g_ble = nullptr;

void setup() {}

void check_service_frame(const Sent& frame, uint16_t service_index) {
  BleIntercomFrameHeader header;
  memcpy(&header, frame.bytes, sizeof header);
  FUZZ_CHECK(frame.size == BleFrameHeaderSize + header.data_size);
  FUZZ_CHECK(header.source == BleIntercomFrameSourceService);
  FUZZ_CHECK(header.service_index == service_index);
  FUZZ_CHECK(header.result == 1);
  FUZZ_CHECK(ble_service_pack_valid(g_ble->services[service_index], frame.bytes + BleFrameHeaderSize,
                                    header.data_size));
}

void check_values() {
  for (BleServiceObject* service : g_ble->services) {
    for (uint8_t i = 0; i < service->config->char_count; i++) {
      const BleCharacteristicObject& characteristic = service->chars[i];
      FUZZ_CHECK(characteristic.data_size <= characteristic.max_data_size);
      FUZZ_CHECK(characteristic.state <= BleCharacteristicStateWaitResponse);
    }
  }
}

void handle(const uint8_t* message, size_t size) {
  g_sent_count = 0;
  const uint64_t log_before = fuzz_firmware::log_bytes();
  const char* refusal = ble_frame_refusal(message, size);
  ble_intercom_rx_callback(message, size, g_ble);
  if (refusal != nullptr) {
    FUZZ_CHECK(fuzz_firmware::log_bytes() != log_before);
    FUZZ_CHECK(quor_semaphore_get_count(g_ble->mailbox_lock) == 1);
    FUZZ_CHECK(quor_message_queue_get_count(g_ble->message_queue) == 0);
    FUZZ_CHECK(g_sent_count == 0);
    return;
  }
  BleIntercomFrameHeader header;
  memcpy(&header, message, sizeof header);
  if (header.source == BleIntercomFrameSourceService) {
    FUZZ_CHECK(quor_message_queue_get_count(g_ble->message_queue) == 1);
    FUZZ_CHECK(ble_handle_service_message(g_ble));
    for (size_t i = 0; i < g_sent_count && i < kMaxSent; i++) check_service_frame(g_sent[i], header.service_index);
    check_values();
    return;
  }
  FUZZ_CHECK(quor_semaphore_get_count(g_ble->mailbox_lock) == 0);
  const bool created_before = g_worker_created;
  ble_handle_events(g_ble, BleEventTypeFrameReceived);
  FUZZ_CHECK(quor_semaphore_get_count(g_ble->mailbox_lock) == 1);
  if (header.frame_type == BleIntercomFrameTypeResponse) {
    FUZZ_CHECK(g_sent_count == 0);  // the host's answers are accepted, never answered
    return;
  }
  BleIntercomFrameHeader answer{};
  if (g_sent_count > 0) memcpy(&answer, g_sent[0].bytes, sizeof answer);
  switch (header.command) {
    case BleCommandGetStatus:
      FUZZ_CHECK(g_sent_count == 1);
      FUZZ_CHECK(g_sent[0].size == BleFrameHeaderSize + sizeof(BleStatusRecord));
      FUZZ_CHECK(g_sent[0].bytes[BleFrameHeaderSize] <= BleServiceStatusError);
      break;
    case BleCommandInit:
      FUZZ_CHECK(g_sent_count == 1);
      FUZZ_CHECK(g_sent[0].size == size);
      FUZZ_CHECK(memcmp(g_sent[0].bytes + BleFrameHeaderSize, message + BleFrameHeaderSize, size - BleFrameHeaderSize) == 0);
      break;
    case BleCommandEnable:
      FUZZ_CHECK(g_sent_count == (created_before ? 1u : 0u));
      if (created_before) FUZZ_CHECK(g_sent[0].size == BleFrameHeaderSize + 1);
      break;
    case BleCommandForgetPairing:
      FUZZ_CHECK(g_sent_count == (created_before ? 1u : 0u));
      break;
    case BleCommandDeinit:
      FUZZ_CHECK(g_sent_count == 0);
      FUZZ_CHECK(g_ble->status == BleServiceStatusError);
      break;
    default:
      break;
  }
  if (g_sent_count > 0) {
    FUZZ_CHECK(answer.source == BleIntercomFrameSourceSystem);
    FUZZ_CHECK(answer.frame_type == BleIntercomFrameTypeResponse);
    FUZZ_CHECK(answer.command == header.command);
  }
}

void run(const uint8_t* data, size_t size) {
  g_worker_created = false;
  g_ble = ble_alloc_detached(&kWorker, BleHostLink{record_tx, nullptr});
  ble_handle_events(g_ble, BleEventTypeIntercomInit);
  static uint8_t message[1100];
  size_t at = 0;
  while (size - at >= 2) {
    const size_t length = (data[at] | data[at + 1] << 8) % (sizeof message + 1);
    at += 2;
    memset(message, 0, sizeof message);
    const size_t take = size - at < length ? size - at : length;
    memcpy(message, data + at, take);
    at += take;
    handle(message, length);
  }
  ble_free(g_ble);
  g_ble = nullptr;
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
