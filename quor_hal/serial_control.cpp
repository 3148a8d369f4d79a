/*
 * Owns the three port handles and moves the system log between ports, making every change on one
 * service thread so claims and log moves never interleave. Each public call packs its arguments,
 * which point into the caller's stack, into a message with a fresh event flag. It queues the
 * message and blocks until `serial_control_thread` has run the matching `kHandlers` entry and set
 * the flag. Acquire marks a handle in_use and release clears it; the log sits on a port only while
 * that handle is not in use. `move_log` is the one place that brings such a port up or down.
 * `quor_hal_serial_control_init` must run first, or the other calls fail a check (the logging call
 * just returns).
 */
#include "quor_hal/serial_control.h"

#include <stdlib.h>

#include "quor/core/check.h"
#include "quor/core/common.h"

namespace {

// At most eight requests wait in the queue; a put on a full queue waits until the thread takes
// one.
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStackSize = 512;
constexpr QuorHalSerialId kDefaultLogPort = QuorHalSerialIdUlpuart;
constexpr uint32_t kDefaultLogBaud = 230400;
constexpr uint32_t kMinLogBaud = 9600;
constexpr uint32_t kMaxLogBaud = 4000000;
// The bit that the owner thread sets on a message's event flag once the request is served.
constexpr uint32_t kApiLockDone = 1u << 0;
// How long the log's last bytes may take to leave the transmit FIFO before
// its port goes down (16 bytes at 9600 baud take 17 ms).
constexpr uint32_t kLogDrainTimeoutMs = 100;

// Set once by `quor_hal_serial_control_init`, before the thread starts.
QuorHalSerialControl* quor_hal_serial_control = nullptr;

// ---- the log on a port ----

void log_to_serial(const uint8_t* data, size_t size, void* context) {
  // `quor_hal_serial_tx` fails its check on a size of 0, so empty texts must stop here.
  if (size == 0) return;  // an empty text has nothing to send
  // Waits forever, so the logging caller blocks until the transmit FIFO has taken every byte.
  quor_hal_serial_tx(static_cast<QuorHalSerialHandle*>(context), data, size, QuorWaitForever);
}

// Takes the log off the port that carries it (if any) and, given a handle,
// brings that port up at the configured baud and puts the log on it.
void move_log(QuorHalSerialControl* control, QuorHalSerialHandle* handle) {
  if (control->log_serial) {
    // Removing the handler waits for a log line in progress to finish.
    quor_log_remove_handler(control->log_handler);
    quor_hal_serial_tx_wait_complete(control->log_serial, kLogDrainTimeoutMs);
    quor_hal_serial_deinit(control->log_serial);
    control->log_serial = nullptr;
  }
  if (handle == nullptr) return;
  control->log_serial = handle;
  // The log's handle is not marked in_use; `handle_acquire` takes the log off before granting such
  // a port.
  quor_hal_serial_init(handle, control->log_config_serial_baud_rate);
  control->log_handler = {log_to_serial, handle};
  quor_log_add_handler(control->log_handler);
}

// ---- request handlers, on the owner thread; false ends the thread ----

bool handle_stop(QuorHalSerialControl*, void*, void*) { return false; }

bool handle_acquire(QuorHalSerialControl* control, void* input, void* output) {
  QuorHalSerialId id = *static_cast<const QuorHalSerialId*>(input);
  auto* result = static_cast<QuorHalSerialHandle**>(output);
  QuorHalSerialHandle* handle = &control->handles[id];
  if (handle->in_use) {
    *result = nullptr;
    return true;
  }
  // Shutting the log's port down here is what lets the new holder's `quor_hal_serial_init` pass
  // its check that the port is down.
  if (control->log_serial == handle) move_log(control, nullptr);
  handle->in_use = true;
  *result = handle;
  return true;
}

bool handle_release(QuorHalSerialControl* control, void* input, void*) {
  auto* handle = static_cast<QuorHalSerialHandle*>(input);
  quor_assert(handle->in_use);
  quor_hal_serial_deinit(handle);
  handle->in_use = false;
  // If the released port is the configured log port, `move_log` brings it straight back up for the
  // log.
  if (handle->id == control->log_config_serial_id) move_log(control, handle);
  return true;
}

bool handle_is_acquired(QuorHalSerialControl* control, void* input, void* output) {
  QuorHalSerialId id = *static_cast<const QuorHalSerialId*>(input);
  *static_cast<bool*>(output) = control->handles[id].in_use;
  return true;
}

bool handle_logging(QuorHalSerialControl* control, void* input, void*) {
  const auto* config = static_cast<const QuorHalSerialControlMessageInputLogging*>(input);
  control->log_config_serial_id = config->id;
  control->log_config_serial_baud_rate = config->baud_rate;
  // For example, configuring UART1 while a user holds it takes the log off its current port; the
  // log stays on no port until that user releases UART1.
  if (config->id < QuorHalSerialIdMax && !control->handles[config->id].in_use) {
    move_log(control, &control->handles[config->id]);
  } else {
    move_log(control, nullptr);
  }
  return true;
}

typedef bool (*Handler)(QuorHalSerialControl* control, void* input, void* output);
constexpr Handler kHandlers[] = {handle_stop, handle_acquire, handle_release, handle_is_acquired, handle_logging};
// Ties the table to the enum, since `kHandlers` is indexed directly by the message type.
static_assert(sizeof kHandlers / sizeof kHandlers[0] == QuorHalSerialControlMessageTypeLogging + 1,
              "a handler per message type");

int32_t serial_control_thread(void* context) {
  auto* control = static_cast<QuorHalSerialControl*>(context);
  bool running = true;
  // After a stop, requests already queued are still served, so their callers are not left waiting
  // on their flags.
  while (running || quor_message_queue_get_count(control->queue) > 0) {
    QuorHalSerialControlMessage message;
    quor_check(quor_message_queue_get(control->queue, &message, QuorWaitForever) == QuorStatusOk);
    quor_check(message.type <= QuorHalSerialControlMessageTypeLogging);
    running = kHandlers[message.type](control, message.input, message.output);
    // Set after the handler returns, so the caller's output is complete when it wakes; a null
    // `api_lock` skips this.
    if (message.api_lock) quor_event_flag_set(message.api_lock, kApiLockDone);
  }
  return 0;
}

// Posts a request and waits until the owner thread has served it.
void request(QuorHalSerialControlMessageType type, void* input, void* output) {
  // A fresh flag per request, freed once it is served. Calling this from the owner thread itself
  // would wait forever, because nothing else serves the queue.
  QuorHalSerialControlMessage message = {type, quor_event_flag_alloc(), input, output};
  quor_check(quor_message_queue_put(quor_hal_serial_control->queue, &message, QuorWaitForever) == QuorStatusOk);
  uint32_t flags = quor_event_flag_wait(message.api_lock, kApiLockDone, QuorFlagWaitAny, QuorWaitForever);
  quor_check(!(flags & QuorFlagError));
  quor_event_flag_free(message.api_lock);
}

}  // namespace

void quor_hal_serial_control_init() {
  quor_check(quor_hal_serial_control == nullptr);  // once only
  // calloc zeroes the struct, so `log_serial` starts null.
  auto* control = static_cast<QuorHalSerialControl*>(calloc(1, sizeof(QuorHalSerialControl)));
  quor_check(control != nullptr);
  for (uint8_t i = 0; i < QuorHalSerialIdMax; i++) control->handles[i] = {static_cast<QuorHalSerialId>(i), false};
  control->queue = quor_message_queue_alloc(kQueueLength, sizeof(QuorHalSerialControlMessage));
  control->thread = quor_thread_alloc_ex("SerialControlDriver", kThreadStackSize, serial_control_thread, control);
  quor_thread_set_priority(control->thread, QuorThreadPriorityHighest);
  // No log port until the default configuration below is applied.
  control->log_config_serial_id = QuorHalSerialIdMax;
  // Published before the thread starts and before the logging call, which returns early while this
  // pointer is null.
  quor_hal_serial_control = control;
  quor_thread_start(control->thread);
  quor_hal_serial_control_set_logging_config(kDefaultLogPort, kDefaultLogBaud);
}

QuorHalSerialHandle* quor_hal_serial_control_acquire(QuorHalSerialId id) {
  quor_check(quor_hal_serial_control != nullptr);  // the owner is not started yet
  quor_check(id < QuorHalSerialIdMax);
  QuorHalSerialHandle* handle = nullptr;
  // `id` and `handle` live on this stack frame, which stays alive because `request` waits for the
  // reply.
  request(QuorHalSerialControlMessageTypeAcquire, &id, &handle);
  return handle;
}

void quor_hal_serial_control_release(QuorHalSerialHandle* handle) {
  quor_check(quor_hal_serial_control != nullptr);
  quor_check(handle != nullptr);
  request(QuorHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool quor_hal_serial_control_is_acquired(QuorHalSerialId id) {
  quor_check(quor_hal_serial_control != nullptr);
  quor_check(id < QuorHalSerialIdMax);
  bool in_use = false;
  request(QuorHalSerialControlMessageTypeIsAcquired, &id, &in_use);
  return in_use;
}

void quor_hal_serial_control_set_logging_config(QuorHalSerialId id, uint32_t baud) {
  // QuorHalSerialIdMax is accepted here and means no port.
  quor_check(id <= QuorHalSerialIdMax);
  quor_check(baud >= kMinLogBaud && baud <= kMaxLogBaud);
  QuorHalSerialControl* control = quor_hal_serial_control;
  if (control == nullptr) return;
  // The range is the same on every port.
  QuorHalSerialHandle* port = &control->handles[id < QuorHalSerialIdMax ? id : QuorHalSerialIdUsart0];
  quor_check(quor_hal_serial_is_baud_rate_supported(port, baud));
  QuorHalSerialControlMessageInputLogging input = {id, baud};
  request(QuorHalSerialControlMessageTypeLogging, &input, nullptr);
}
