/*
 * Runs the host-facing side of the BLE service. Frames from the host link are checked, then either
 * handed to a GATT service object or copied into a single mailbox. The service thread's event loop
 * runs the mailbox frame through a command table and answers on the same link. Link state changes
 * arrive as event bits: link up opens the channel and allocates the service objects, and link
 * failure queues an internal Deinit through the same mailbox. Worker connection reports and
 * command handlers share the status and remote address under status_lock, and the worker is
 * started and stopped only outside that lock.
 */
#include "ble.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/event_loop.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/mutex.h"
#include "quor/core/record.h"
#include "quor/core/semaphore.h"
#include "quor/core/state.h"
#include "quor/core/string.h"

namespace {

constexpr const char* kTag = "BLE";
constexpr const char* kEngineTag = "BLE_917";

// Each handler gets the mailbox frame and returns whether it handled it; handlers that answer
// reuse that same frame as the reply buffer.
typedef bool (*BleCommandHandler)(BleIntercomFrameGeneric* frame, Ble* ble);

// One row of the command table holds the request handler and the response handler for one command;
// a null entry makes that command and type refused at receive time.
struct BleCommandItem {
  BleCommandHandler request;
  BleCommandHandler response;
};

// ---- sending ----

bool send_frame(Ble* ble, BleIntercomFrameGeneric* frame) {
  // The wire size is the header plus the data the header declares, so every caller must set
  // data_size before sending; the check keeps it within one frame's data capacity.
  const size_t size = BleFrameHeaderSize + frame->header.data_size;
  quor_check(frame->header.data_size <= BleFrameMaxDataSize);
  // Success means the link took the whole frame within BleSendMs; a partial write counts as a
  // failure.
  return ble->host.tx(ble->host.context, reinterpret_cast<const uint8_t*>(frame), size, BleSendMs) == size;
}

// Rewrites the received frame into its answer and sends it.
bool answer(Ble* ble, BleIntercomFrameGeneric* frame) {
  // Only source and type change; command, result, data_size and data are whatever the handler left
  // in the frame, so handle_init answers with the request's own result and data.
  frame->header.source = BleIntercomFrameSourceSystem;
  frame->header.frame_type = BleIntercomFrameTypeResponse;
  if (!send_frame(ble, frame)) {
    QUOR_LOG_W(kTag, "Answer to command %u not sent", static_cast<unsigned>(frame->header.command));
    return false;
  }
  return true;
}

// Holds status_lock for a scope.
class StatusScope {
 public:
  // Waits without limit; the destructor gives the lock back on every return path of the enclosing
  // scope, including the handlers' early returns.
  explicit StatusScope(Ble* ble) : ble_(ble) {
    quor_check(quor_mutex_acquire(ble_->status_lock, QuorWaitForever) == QuorStatusOk);
  }
  ~StatusScope() { quor_check(quor_mutex_release(ble_->status_lock) == QuorStatusOk); }
  StatusScope(const StatusScope&) = delete;
  StatusScope& operator=(const StatusScope&) = delete;

 private:
  Ble* ble_;
};

// The caller holds status_lock.
void put_status_record(Ble* ble, BleIntercomFrameGeneric* frame) {
  // The record is zero-initialised so its unused bytes go out as zeros; result 1 marks success,
  // and the record replaces whatever data the frame carried.
  BleStatusRecord record{};
  record.status = ble->status;
  memcpy(record.remote_address, ble->remote_device_address, sizeof record.remote_address);
  frame->header.result = 1;
  frame->header.data_size = sizeof record;
  memcpy(frame->data, &record, sizeof record);
}

// After a disconnect or an Enable the status is Connectable when a bond is stored and Advertising
// when none is.
uint8_t disconnected_status(Ble* ble) {
  return ble->worker->pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
}

void stop_worker(Ble* ble) {
  // Does nothing when the worker is not running, so Deinit and Disable may both call it in any
  // order.
  if (!ble->worker_running) return;
  ble->worker->stop();
  ble->worker_running = false;
}

// ---- connection reports (the worker's thread) ----

void connection_changed(void* context, bool connected, const char* address) {
  // Runs on the worker's thread and holds status_lock for the whole report, including the send,
  // because `report` is guarded by that lock.
  auto* ble = static_cast<Ble*>(context);
  StatusScope scope(ble);
  ble->status = connected ? static_cast<uint8_t>(BleServiceStatusConnected) : disconnected_status(ble);
  // The address is cleared first and filled only on a connect, so a disconnect, or a connect with
  // a null address, leaves it empty; strncpy leaves the last byte as the terminator.
  memset(ble->remote_device_address, 0, sizeof ble->remote_device_address);
  if (connected && address != nullptr) {
    strncpy(ble->remote_device_address, address, sizeof ble->remote_device_address - 1);
  }
  // Its own buffer: a report never waits for the mailbox, so a parked
  // system frame cannot hold it up, nor it the frame.
  BleIntercomFrameGeneric* frame = &ble->report;
  // Only the header is zeroed; put_status_record then sets result, data_size and the data.
  memset(&frame->header, 0, sizeof frame->header);
  frame->header.command = BleCommandSetStatus;
  frame->header.source = BleIntercomFrameSourceSystem;
  frame->header.frame_type = BleIntercomFrameTypeRequest;
  put_status_record(ble, frame);
  if (!send_frame(ble, frame)) QUOR_LOG_W(kTag, "Connection report not sent");
}

// ---- readiness ----

void readiness_check(BleServiceObject*, bool, Ble* ble) {
  // A service that is not yet allocated or not yet ready ends the check, which runs again after
  // the next service pass.
  for (BleServiceObject* service : ble->services) {
    if (service == nullptr || !ble_service_is_ready(service)) return;
  }
  {
    StatusScope scope(ble);
    // Once every service is ready the status becomes Ready and the callback removes itself, so
    // later passes do no check.
    ble->status = BleServiceStatusReady;
  }
  ble_set_service_post_process_callback(ble, nullptr);
}

// ---- request handlers (service thread) ----

bool accept(BleIntercomFrameGeneric*, Ble*) { return true; }

bool handle_init(BleIntercomFrameGeneric* frame, Ble* ble) {
  // The worker is created only once; a repeated Init keeps the worker and its state but still
  // re-arms the readiness check.
  if (!ble->worker_created) {
    ble->worker->init(connection_changed, ble);
    ble->worker_created = true;
  } else {
    QUOR_LOG_I(kTag, "Init again: the worker stays");
  }
  // From now on, readiness is checked after each service pass until every service reports ready.
  ble_set_service_post_process_callback(ble, readiness_check);
  return answer(ble, frame);
}

void deinit_services(Ble* ble) {
  for (BleServiceObject* service : ble->services) {
    if (service != nullptr) ble_service_deinit(service);
  }
}

bool handle_deinit(BleIntercomFrameGeneric*, Ble* ble) {
  // The worker is stopped before status_lock is taken, so a connection report blocked on that lock
  // cannot keep the worker from stopping. No answer is sent.
  stop_worker(ble);
  StatusScope scope(ble);
  // Error is terminal: a second Deinit finds Error and neither rewrites the message nor
  // deinitialises the services again.
  if (ble->status != BleServiceStatusError) {
    quor_string_set_str(ble->error, "Intercom error");
    ble->status = BleServiceStatusError;
    deinit_services(ble);
  }
  return true;
}

bool handle_enable(BleIntercomFrameGeneric* frame, Ble* ble) {
  // Until Init has created the worker, Enable is refused with no answer.
  if (!ble->worker_created) {
    QUOR_LOG_W(kTag, "Enable before Init ignored: send Init first");
    return false;
  }
  // Start is skipped when the worker already runs, so a repeated Enable only recomputes and
  // reports the status.
  if (!ble->worker_running) {
    ble->worker->start();
    ble->worker_running = true;
  }
  StatusScope scope(ble);
  ble->status = disconnected_status(ble);
  // The answer carries one byte, the new status.
  frame->header.result = 1;
  frame->header.data_size = 1;
  frame->data[0] = ble->status;
  return answer(ble, frame);
}

bool handle_disable(BleIntercomFrameGeneric* frame, Ble* ble) {
  // The worker is stopped first, outside status_lock, for the same reason as in Deinit.
  stop_worker(ble);
  StatusScope scope(ble);
  // After a fatal error, Disable neither changes the status nor answers.
  if (ble->status == BleServiceStatusError) return true;
  // Disabled means Ready again with no peer, so the address text is cleared.
  ble->status = BleServiceStatusReady;
  memset(ble->remote_device_address, 0, sizeof ble->remote_device_address);
  frame->header.result = 1;
  frame->header.data_size = 0;
  return answer(ble, frame);
}

bool handle_get_status(BleIntercomFrameGeneric* frame, Ble* ble) {
  StatusScope scope(ble);
  put_status_record(ble, frame);
  return answer(ble, frame);
}

bool handle_forget_pairing(BleIntercomFrameGeneric* frame, Ble* ble) {
  if (!ble->worker_created) {
    QUOR_LOG_W(kTag, "ForgetPairing before Init ignored: send Init first");
    return false;
  }
  // The worker is asked outside status_lock; result is 1 only when a stored bond was deleted.
  const bool deleted = ble->worker->forget_pairing();
  frame->header.result = deleted ? 1 : 0;
  StatusScope scope(ble);
  // Advertising is open again.
  if (deleted && ble->status == BleServiceStatusConnectable) ble->status = BleServiceStatusAdvertising;
  return answer(ble, frame);
}

// Indexed by the command value, so the rows must stay in BleCommand order with one row per command
// up to BleCommandCount. `accept` takes the host's response to a command and does nothing with it.
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},                 // Unknown
    {handle_init, accept},              // Init
    {handle_deinit, nullptr},           // Deinit
    {handle_enable, accept},            // Enable
    {handle_disable, accept},           // Disable
    {handle_get_status, accept},        // GetStatus
    {nullptr, nullptr},                 // SetStatus: the host does not answer it
    {handle_forget_pairing, accept},    // ForgetPairing
};

BleCommandHandler handler_for(uint8_t command, uint8_t frame_type) {
  // Unknown and any value at or past BleCommandCount never index the table; a frame type other
  // than request or response gets no handler.
  if (command == BleCommandUnknown || command >= BleCommandCount) return nullptr;
  if (frame_type == BleIntercomFrameTypeRequest) return ble_commands[command].request;
  if (frame_type == BleIntercomFrameTypeResponse) return ble_commands[command].response;
  return nullptr;
}

void run_command_engine(Ble* ble, BleIntercomFrameGeneric* frame) {
  BleCommandHandler handler = handler_for(frame->header.command, frame->header.frame_type);
  // A frame with no handler is logged and dropped; the caller releases the mailbox either way.
  if (handler == nullptr) {
    QUOR_LOG_W(kEngineTag, "Unknown frame: command %u, type %u", static_cast<unsigned>(frame->header.command),
               static_cast<unsigned>(frame->header.frame_type));
    return;
  }
  handler(frame, ble);
}

// ---- events (service thread) ----

// Puts a command of this chip's own into the mailbox; when the mailbox is
// taken, the same event is raised again for the next turn of the loop.
void invoke_internal(Ble* ble, uint8_t command, uint32_t retry_event) {
  // Runs on the service thread inside ble_handle_events, where the mailbox may still hold a host
  // frame whose FrameReceived bit is in the same batch. For example, a batch with both Deinit and
  // FrameReceived fails here after BleMailboxMs and raises Deinit again. The same batch then runs
  // the host frame and frees the mailbox, so the next turn gets it.
  if (quor_semaphore_acquire(ble->mailbox_lock, BleMailboxMs) != QuorStatusOk) {
    QUOR_LOG_W(kEngineTag, "Invoke retry");
    quor_event_loop_set_custom_event(ble->event_loop, retry_event);
    return;
  }
  // The mailbox semaphore is now held and is released in ble_handle_events once the command has
  // run; data_size 0 means the command carries no data.
  BleIntercomFrameHeader& header = ble->mailbox.header;
  header.source = BleIntercomFrameSourceSystem;
  header.frame_type = BleIntercomFrameTypeRequest;
  header.command = command;
  header.data_size = 0;
  quor_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
}

size_t channel_tx(void* context, const uint8_t* data, size_t size, uint32_t timeout_ms) {
  // Adapter that gives the channel the same BleHostLink shape a detached service gets from its
  // caller.
  return intercom_tx(static_cast<IntercomChannel*>(context), data, size, timeout_ms);
}

void link_up(Ble* ble) {
  // The channel is opened only once and only when a link exists; a detached service keeps the host
  // it was given at allocation.
  if (ble->intercom != nullptr && ble->intercom_ch == nullptr) {
    ble->intercom_ch = intercom_channel_open(ble->intercom, IntercomChannelIdBle, ble_intercom_rx_callback, ble);
    ble->host = BleHostLink{channel_tx, ble->intercom_ch};
  }
  // The link ends for good on its first error, so this runs once; the
  // radio's database keeps pointers to these objects for the firmware's life.
  for (size_t i = 0; i < BleServiceIndexCount; i++) {
    // Only empty slots are filled, so a second IntercomInit allocates nothing new. Each service
    // sends through the current host and registers with the worker's GATT radio.
    if (ble->services[i] == nullptr) {
      ble->services[i] = ble_service_alloc(ble_service_config[i], ble->message_queue, ble->host, &ble->worker->gatt);
    }
  }
}

// Event-loop callback: the raised event bits go straight to ble_handle_events.
void custom_event(uint32_t events, void* context) { ble_handle_events(static_cast<Ble*>(context), events); }

}  // namespace

void ble_handle_events(Ble* ble, uint32_t events) {
  // ble_lock lets only one event batch run at a time; the wait is bounded by BleLockMs.
  if (quor_mutex_acquire(ble->ble_lock, BleLockMs) != QuorStatusOk) {
    // Not dropped: a frame parked in the mailbox is released only here.
    QUOR_LOG_W(kTag, "Unable to lock BLE");
    quor_event_loop_set_custom_event(ble->event_loop, events);
    return;
  }
  // Order matters: link up first, then the internal Deinit, then the mailbox frame. The mailbox is
  // released right after its frame runs so the receive thread can copy the next one.
  if (events & BleEventTypeIntercomInit) link_up(ble);
  if (events & BleEventTypeIntercomDeinit) invoke_internal(ble, BleCommandDeinit, BleEventTypeIntercomDeinit);
  if (events & BleEventTypeFrameReceived) {
    run_command_engine(ble, &ble->mailbox);
    quor_check(quor_semaphore_release(ble->mailbox_lock) == QuorStatusOk);
  }
  quor_check(quor_mutex_release(ble->ble_lock) == QuorStatusOk);
}

bool ble_handle_service_message(Ble* ble) {
  BleServiceObject* service = nullptr;
  // Zero timeout: an empty queue returns false at once instead of blocking the loop.
  if (quor_message_queue_get(ble->message_queue, &service, 0) != QuorStatusOk) {
    QUOR_LOG_W(kTag, "Unable to get message from queue!");
    return false;
  }
  const bool result = ble_service_process(service);
  // The post-process callback sees every pass and its result; in this file it is either
  // readiness_check or null.
  if (ble->service_post_process_callback != nullptr) ble->service_post_process_callback(service, result, ble);
  return true;
}

namespace {

// Queue event adapter: one readable message means one service pass.
void service_message(void*, void* context) { ble_handle_service_message(static_cast<Ble*>(context)); }

void intercom_state(const void* item, void* context) {
  // The state item is the link's IntercomStatus byte.
  ble_intercom_status_changed(static_cast<Ble*>(context), *static_cast<const uint8_t*>(item));
}

Ble* alloc_core(const BleWorkerApi* worker) {
  quor_check(worker != nullptr);
  // calloc zeroes every field: no worker created or running, no services, no channel, no callback
  // and an empty address text.
  auto* ble = static_cast<Ble*>(calloc(1, sizeof(Ble)));
  ble->status = BleServiceStatusReset;
  ble->worker = worker;
  ble->event_loop = quor_event_loop_alloc();
  // The mailbox semaphore has one permit and starts free; it is taken on the receive thread and
  // given back on the service thread.
  ble->mailbox_lock = quor_semaphore_alloc(1, 1);
  ble->ble_lock = quor_mutex_alloc(QuorMutexTypeNormal);
  ble->status_lock = quor_mutex_alloc(QuorMutexTypeNormal);
  ble->message_queue = quor_message_queue_alloc(BleMessageQueueLength, sizeof(BleServiceObject*));
  quor_event_loop_set_custom_event_callback(ble->event_loop, custom_event, ble);
  quor_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, QuorEventLoopEventIn, service_message,
                                          ble);
  ble->error = quor_string_alloc();
  return ble;
}

}  // namespace

const char* ble_frame_refusal(const uint8_t* data, size_t size) {
  // The checks run in order and the first failure is the reason given. For example, a frame of
  // BleFrameHeaderSize plus 4 bytes passes only with data_size 4. A service frame then needs only
  // a valid service index, while a system frame needs a handler for its command and type.
  if (size < BleFrameHeaderSize) return "shorter than its header";
  if (size > BleFrameMaxSize) return "longer than 1004 bytes";
  BleIntercomFrameHeader header;
  // memcpy reads the header out of a byte buffer of unknown alignment.
  memcpy(&header, data, sizeof header);
  if (header.data_size != size - BleFrameHeaderSize) return "data size differs from the message";
  if (header.frame_type != BleIntercomFrameTypeRequest && header.frame_type != BleIntercomFrameTypeResponse) {
    return "unknown frame type";
  }
  if (header.source == BleIntercomFrameSourceService) {
    if (header.service_index >= BleServiceIndexCount) return "unknown service";
    return nullptr;
  }
  if (header.source != BleIntercomFrameSourceSystem) return "unknown source";
  if (handler_for(header.command, header.frame_type) == nullptr) return "no handler for this command and type";
  return nullptr;
}

void ble_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
  auto* ble = static_cast<Ble*>(context);
  // Runs on the link's receive thread and only checks and copies; all command work is left to the
  // service thread.
  const char* refusal = ble_frame_refusal(data, size);
  if (refusal != nullptr) {
    QUOR_LOG_W(kTag, "Frame of %u bytes dropped: %s", static_cast<unsigned>(size), refusal);
    return;
  }
  BleIntercomFrameHeader header;
  memcpy(&header, data, sizeof header);
  if (header.source == BleIntercomFrameSourceService) {
    // Service frames bypass the mailbox and go to their service's own input buffer, so a parked
    // system frame does not hold them up. Before link_up allocates the services, they are dropped.
    BleServiceObject* service = ble->services[header.service_index];
    if (service == nullptr) {
      QUOR_LOG_W(kTag, "Service frame dropped: the services are not set up");
      return;
    }
    ble_service_process_mailbox(service, data, size);
    return;
  }
  // A system frame waits up to BleMailboxMs for the previous one to be handled; after that it is
  // lost.
  if (quor_semaphore_acquire(ble->mailbox_lock, BleMailboxMs) != QuorStatusOk) {
    QUOR_LOG_W(kTag, "Packet lost!");
    return;
  }
  // The mailbox stays held from here until ble_handle_events has run the frame.
  memcpy(&ble->mailbox, data, size);
  quor_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
}

void ble_intercom_status_changed(Ble* ble, uint8_t status) {
  // Ok raises IntercomInit and statuses above IntercomStatusUnknown raise IntercomDeinit; any
  // other status raises nothing.
  if (status == IntercomStatusOk) {
    quor_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomInit);
  } else if (status > IntercomStatusUnknown) {
    quor_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomDeinit);
  }
}

void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback) {
  ble->service_post_process_callback = callback;
}

void ble_address_to_text(const uint8_t address[6], char text[BleAddressTextSize]) {
  // Byte 5 is printed first: bytes 01 02 03 04 05 06 give 06:05:04:03:02:01.
  snprintf(text, BleAddressTextSize, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3],
           address[2], address[1], address[0]);
}

Ble* ble_alloc_detached(const BleWorkerApi* worker, BleHostLink host) {
  Ble* ble = alloc_core(worker);
  // The given host link stands in for the channel: answers, reports and, at IntercomInit, the
  // services all send through it.
  ble->host = host;
  return ble;
}

void ble_free(Ble* ble) {
  // Only a detached service can be freed; every service slot is passed to ble_service_free, which
  // accepts null.
  quor_check(ble != nullptr && ble->intercom == nullptr);
  for (BleServiceObject*& service : ble->services) {
    ble_service_free(service);
    service = nullptr;
  }
  // The queue is unsubscribed from the loop before either is freed.
  quor_event_loop_unsubscribe(ble->event_loop, ble->message_queue);
  quor_event_loop_free(ble->event_loop);
  quor_message_queue_free(ble->message_queue);
  quor_mutex_free(ble->ble_lock);
  quor_mutex_free(ble->status_lock);
  quor_semaphore_free(ble->mailbox_lock);
  quor_string_free(ble->error);
  free(ble);
}

Ble* ble_alloc(const BleWorkerApi* worker) {
  Ble* ble = alloc_core(worker);
  // Opens the link record, follows its state so link changes raise events, then publishes this
  // object as record "ble".
  ble->intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  quor_state_subscribe(intercom_get_state(ble->intercom), intercom_state, ble);
  quor_record_create("ble", ble);
  return ble;
}
