// Channel Cli's messages as the command line service takes them from the
// host link: the receive callback on the link's receive thread (the
// message check, the control event queue, the receive stream buffer).
//
// Input: messages, each a length byte (its low seven bits: 0..127 bytes, so
// that sizes around 1 + the header's length are common) and that many bytes
// (zeros past the input's end).
//
// Checked for every message, against a model of the service's receive side
// (whether the host has a session, the events queued):
// - the service's verdict is the host library's: a message is Spawn,
//   Disconnect or Data exactly when decode_cli_message takes it, as that
//   type; every other message is logged and changes nothing;
// - Spawn and Disconnect queue exactly one event of their kind while the
//   queue has room; beyond its 4 entries the event is dropped, counted and
//   logged, and nothing else changes;
// - Data inside a session puts exactly its payload into the receive stream
//   buffer, in order; Data outside one is logged and puts nothing there;
// - Spawn opens the session as the receive side sees it, Disconnect closes it.
// The events queued during an input are then taken and compared with the
// model, and the service is left as it was found.
#include <string.h>

#include <vector>

#include "cli/cli_registry.h"
#include "cli_intercom.h"
#include "firmware_harness.h"
#include "quor/core/message_queue.h"
#include "quor/core/stream_buffer.h"
#include "vumo_host/cli_client.h"

namespace {

CliIntercom* g_service;

size_t take_stream(uint8_t* out, size_t capacity) {
  size_t n = 0;
  while (n < capacity) {
    const size_t got = quor_stream_buffer_receive(g_service->intercom_rx_stream, out + n, capacity - n, 0);
    if (got == 0) break;
    n += got;
  }
  return n;
}

void setup() { g_service = cli_intercom_alloc(cli_registry_alloc()); }

void run(const uint8_t* data, size_t size) {
  bool session = false;
  std::vector<CliIntercomInternalEventType> queued;  // the model's queue
  uint32_t dropped = 0;

  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++] & 0x7F;
    uint8_t message[128] = {};
    const size_t take = size - at < length ? size - at : length;
    memcpy(message, data + at, take);
    at += take;

    const CliIntercomVerdict verdict = cli_intercom_check_message(message, length);
    const auto decoded = vumo_host::decode_cli_message(std::span<const uint8_t>(message, length));
    FUZZ_CHECK(decoded.has_value() == (verdict <= CliIntercomVerdictData));
    if (decoded) FUZZ_CHECK(static_cast<uint8_t>(decoded->type) == static_cast<uint8_t>(verdict));

    const uint64_t log_before = fuzz_firmware::log_bytes();
    cli_intercom_intercom_rx_callback(message, length, g_service);
    const bool logged = fuzz_firmware::log_bytes() != log_before;

    uint8_t received[128];
    const size_t got = take_stream(received, sizeof received);
    const auto push = [&](CliIntercomInternalEventType type) {
      if (queued.size() < CliIntercomEventQueueLength) {
        queued.push_back(type);
      } else {
        dropped++;
        FUZZ_CHECK(logged);
      }
    };
    switch (verdict) {
      case CliIntercomVerdictSpawn:
        session = true;
        push(CliIntercomInternalEventTypeProtocolSpawn);
        FUZZ_CHECK(got == 0);
        break;
      case CliIntercomVerdictDisconnect:
        session = false;
        push(CliIntercomInternalEventTypeProtocolDisconnect);
        FUZZ_CHECK(got == 0);
        break;
      case CliIntercomVerdictData:
        if (session) {
          FUZZ_CHECK(got == length - 1 && memcmp(received, message + 1, got) == 0);
        } else {
          FUZZ_CHECK(got == 0 && logged);
        }
        break;
      default:
        FUZZ_CHECK(got == 0 && logged);
        break;
    }
    FUZZ_CHECK(g_service->host_session == session);
    FUZZ_CHECK(quor_message_queue_get_count(g_service->msg_queue) == queued.size());
    FUZZ_CHECK(g_service->events_dropped == dropped);
  }

  for (CliIntercomInternalEventType expected : queued) {
    CliIntercomInternalEvent event;
    FUZZ_CHECK(quor_message_queue_get(g_service->msg_queue, &event, 0) == QuorStatusOk);
    FUZZ_CHECK(event.type == expected);
  }
  FUZZ_CHECK(quor_message_queue_get_count(g_service->msg_queue) == 0);
  g_service->host_session = false;
  g_service->events_dropped = 0;
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
