/*
 * Runs the GATT service objects that carry characteristic values between the host link and the
 * radio. A host frame for a service is copied into its input buffer on the receive thread and the
 * service is queued. The service thread then takes service_lock, decodes the frame's pack, runs
 * Init, Update or Run, and answers with a pack of its own from the output buffer. Each
 * characteristic's semaphore stays taken while an exchange is in flight, from a stored value until
 * it is acknowledged. Radio writes enter through the write-by-handle call and queue a Run pass;
 * host values reach the radio through the update callback.
 */
#include "ble_gatt.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/mutex.h"
#include "quor/core/semaphore.h"
#include "quor/core/string.h"

namespace {

constexpr const char* kCharTag = "BleChar";
constexpr const char* kFrameTag = "BleSrvFrame";
constexpr const char* kBaseTag = "BleServiceBase";

const char* char_name(const BleCharacteristicObject* characteristic) { return characteristic->descriptor->name; }
const char* service_name(const BleServiceObject* service) { return service->config->name; }

// ---- frame buffers ----

void frame_init(BleServiceFrame& frame) {
  // The lock has one permit and starts free; a buffer is owned from frame_take until
  // frame_release, which may run on another thread.
  frame.lock = quor_semaphore_alloc(1, 1);
}

void frame_free(BleServiceFrame& frame) {
  free(frame.buf);
  quor_semaphore_free(frame.lock);
}

bool frame_take(BleServiceFrame& frame) {
  // Waits at most BleServiceFrameLockMs; false means the buffer is still owned elsewhere.
  return quor_semaphore_acquire(frame.lock, BleServiceFrameLockMs) == QuorStatusOk;
}

// Grows the buffer to exactly `size` (at most one message).
void frame_reserve(BleServiceFrame& frame, size_t size) {
  // `size` is the buffer's capacity and only grows, so a later, smaller frame reuses the larger
  // buffer: 40 bytes then 20 keeps 40.
  quor_check(size <= BleFrameMaxSize);
  if (frame.size >= size) return;
  frame.buf = static_cast<uint8_t*>(realloc(frame.buf, size));
  frame.size = size;
}

void frame_release(BleServiceFrame& frame) {
  // The whole capacity is zeroed, not just the bytes used, and pending is cleared so neither
  // ble_service_process nor deinit sees the old frame.
  if (frame.buf != nullptr) memset(frame.buf, 0, frame.size);
  frame.free_offset = 0;
  frame.pending = false;
  quor_semaphore_release(frame.lock);
}

// ---- characteristic values ----

void char_lock_release(BleCharacteristicObject* characteristic) {
  quor_check(quor_semaphore_release(characteristic->lock) == QuorStatusOk);
}

// Stores a value under the characteristic's lock, which stays taken on
// success (the exchange is now in flight). `from` names the side for the log.
bool char_set_data(BleCharacteristicObject* characteristic, const uint8_t* value, size_t size) {
  // Waits up to BleCharacteristicLockMs; the lock is busy while an earlier exchange for this
  // characteristic is still in flight.
  if (quor_semaphore_acquire(characteristic->lock, BleCharacteristicLockMs) != QuorStatusOk) {
    QUOR_LOG_W(kCharTag, "%s - Lock failed!", char_name(characteristic));
    return false;
  }
  if (characteristic->data == nullptr) {
    // The first value sets the capacity for good; a value must fit the 8-bit size.
    if (size > UINT8_MAX) {
      QUOR_LOG_W(kCharTag, "%s - Unable to set data, wrong size!", char_name(characteristic));
      char_lock_release(characteristic);
      return false;
    }
    // The capacity is the first value's size, so a later, longer value is refused. A first value
    // of 4 bytes allows 0 to 4 bytes afterwards and refuses 5. A zero-size first value gets a
    // 1-byte buffer and capacity 0.
    characteristic->max_data_size = static_cast<uint8_t>(size);
    characteristic->data = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
  }
  // Both failure paths give the lock back; only a stored value keeps it.
  if (size > characteristic->max_data_size) {
    QUOR_LOG_W(kCharTag, "%s - Unable to set data, wrong size!", char_name(characteristic));
    char_lock_release(characteristic);
    return false;
  }
  memcpy(characteristic->data, value, size);
  characteristic->data_size = static_cast<uint8_t>(size);
  return true;
}

void char_init(BleCharacteristicObject* characteristic, const BleCharacteristicDescriptor* descriptor,
               BleServiceObject* service) {
  characteristic->lock = quor_semaphore_alloc(1, 1);
  characteristic->state = BleCharacteristicStateInit;
  characteristic->descriptor = descriptor;
  characteristic->service = service;
  // With an initial size, the value starts as that many zero bytes and the capacity is fixed
  // there; otherwise data stays null until the first value.
  if (descriptor->initial_data_size != 0) {
    characteristic->max_data_size = descriptor->initial_data_size;
    characteristic->data_size = descriptor->initial_data_size;
    characteristic->data = static_cast<uint8_t*>(calloc(1, descriptor->initial_data_size));
  }
}

// ---- callbacks registered at Init ----

void char_updated(BleCharacteristicObject* characteristic, uint8_t size, const uint8_t* value, void*) {
  if (characteristic->handle == 0) return;  // not in the radio's database yet
  // Pushes the host's value to the radio together with the client's current CCCD value.
  characteristic->service->radio->send(characteristic->handle, size, value, characteristic->cccd_value);
}

void char_tx_done(BleCharacteristicObject* characteristic, void*) {
  // Called when the host acknowledges a value the radio wrote, so the radio can confirm the write
  // to its client.
  characteristic->service->radio->receive_confirm(characteristic->handle, characteristic->cccd_value);
}

// ---- packs ----

bool decode_pack(BleServiceObject* service, const uint8_t* pack, size_t size) {
  // The whole pack is validated before any characteristic changes, so a malformed pack changes
  // nothing. A state refusal during decoding stops at that item, and the items before it stay
  // applied.
  if (!ble_service_pack_valid(service, pack, size)) return false;
  BleIntercomServiceData head;
  memcpy(&head, pack, sizeof head);
  size_t offset = sizeof head;
  for (uint32_t i = 0; i < head.char_count; i++) {
    BleCharacteristicData item;
    memcpy(&item, pack + offset, sizeof item);
    // item.index is below char_count here, as checked by ble_service_pack_valid; the value follows
    // its item header.
    if (!ble_characteristic_decode(&service->chars[item.index], item, pack + offset + sizeof item)) return false;
    offset += sizeof item + item.data_size;
  }
  return true;
}

bool included(const BleCharacteristicObject& characteristic, bool modified_only) {
  // Update passes send only changed values: local ones as requests and remote ones as
  // acknowledgements.
  if (modified_only) {
    return characteristic.state == BleCharacteristicStateModifiedLocal ||
           characteristic.state == BleCharacteristicStateModifiedRemote;
  }
  // Every characteristic that can be written: after a repeated Init the
  // running ones (Idle, WaitResponse) are left out.
  return ble_characteristic_encodable(&characteristic);
}

bool send_data(BleServiceObject* service, uint8_t command, uint8_t frame_type, bool modified_only) {
  // Both passes walk the same characteristics. The first sizes the pack without changing anything;
  // the second encodes, and encoding changes each included characteristic's state. So the sizing
  // must come first, and both passes must pick the same set.
  const uint8_t count = service->config->char_count;
  uint32_t included_count = 0;
  size_t pack_size = sizeof(BleIntercomServiceData);
  for (uint8_t i = 0; i < count; i++) {
    if (!included(service->chars[i], modified_only)) continue;
    included_count++;
    pack_size += ble_characteristic_encoded_size(&service->chars[i]);
  }
  // With nothing to send it returns false, which a Run pass reports as its result.
  if (included_count == 0) return false;
  // The size check comes before any encode, so an oversize pack leaves every characteristic's
  // state as it was.
  if (BleFrameHeaderSize + pack_size > BleFrameMaxSize) {
    QUOR_LOG_E(kBaseTag, "%s - %u bytes do not fit one frame", service_name(service),
               static_cast<unsigned>(pack_size));
    return false;
  }
  auto* pack = static_cast<uint8_t*>(malloc(pack_size));
  // The pack starts with the count of items that follow it.
  BleIntercomServiceData head{included_count};
  memcpy(pack, &head, sizeof head);
  size_t offset = sizeof head;
  for (uint8_t i = 0; i < count; i++) {
    if (included(service->chars[i], modified_only)) offset += ble_characteristic_encode(&service->chars[i], pack + offset);
  }
  bool sent = false;
  if (!frame_take(service->output_frame)) {
    QUOR_LOG_W(kBaseTag, "Send intercom frame failed");
  } else {
    BleServiceFrame& frame = service->output_frame;
    const size_t frame_size = BleFrameHeaderSize + offset;
    frame_reserve(frame, frame_size);
    BleIntercomFrameHeader header{};
    header.result = 1;
    header.command = command;
    header.service_index = service->config->index;
    // The service's frame number rises only after a send that the link took whole.
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = frame_type;
    header.data_size = static_cast<uint32_t>(offset);
    memcpy(frame.buf, &header, sizeof header);
    memcpy(frame.buf + sizeof header, pack, offset);
    frame.free_offset = frame_size;
    frame.pending = true;
    if (service->host.tx(service->host.context, frame.buf, frame_size, BleServiceSendMs) == frame_size) {
      service->sequence_num++;
      sent = true;
    } else {
      // A failed send marks the service in error and no longer ready.
      ble_service_set_error(service, "Unable to send data via intercom");
    }
    // The output buffer is released on both paths; the frame is not kept for another attempt.
    frame_release(frame);
  }
  free(pack);
  return sent;
}

// ---- commands ----

bool handle_init(BleServiceObject* service, const uint8_t* data, uint32_t data_size) {
  // The descriptor's own init hook, when present, runs first and can refuse Init.
  if (service->config->init != nullptr && !service->config->init(service)) {
    QUOR_LOG_W(kBaseTag, "%s - init failed", service_name(service));
    return false;
  }
  // Empty data is reported as its own error before any decoding.
  if (data_size == 0) {
    ble_service_set_error(service, "Empty init data");
    return false;
  }
  if (!decode_pack(service, data, data_size)) {
    ble_service_set_error(service, "Failed to parse service data");
    return false;
  }
  for (uint8_t i = 0; i < service->config->char_count; i++) {
    BleCharacteristicObject& characteristic = service->chars[i];
    // An update callback already in place is kept; the transmit-done callback is always replaced.
    if (characteristic.update_cb == nullptr) {
      characteristic.update_cb = char_updated;
      characteristic.update_ctx = service;
    }
    characteristic.tx_done_cb = char_tx_done;
    characteristic.tx_done_ctx = service;
  }
  // A repeated Init finds the service in the radio's database already.
  if (service->handle == 0 && !service->radio->register_service(service)) {
    ble_service_set_error(service, "Failed to register service");
    return false;
  }
  // Setting ready lets readiness_check count this service. The answer acknowledges every encodable
  // characteristic, and its send result does not change Init's result.
  service->ready = true;
  send_data(service, BleServiceCommandInit, BleIntercomFrameTypeResponse, false);
  return true;
}

bool dispatch(BleServiceObject* service, uint8_t command, const uint8_t* data, uint32_t data_size) {
  // Deinit is accepted with no work. Run sends changed values as an Update request and returns
  // whether a frame went out. Update decodes the host's pack and answers with the changed
  // characteristics; the answer's outcome does not change the result.
  switch (command) {
    case BleServiceCommandInit:
      return handle_init(service, data, data_size);
    case BleServiceCommandDeinit:
      return true;
    case BleServiceCommandRun:
      return send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, true);
    case BleServiceCommandUpdate:
      if (!decode_pack(service, data, data_size)) {
        QUOR_LOG_W(kBaseTag, "%s - update decode error", service_name(service));
        return false;
      }
      send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeResponse, true);
      return true;
    default:
      QUOR_LOG_W(kBaseTag, "%s - unknown command %u ignored", service_name(service), static_cast<unsigned>(command));
      return false;
  }
}

}  // namespace

// ---- characteristic state machine ----

bool ble_characteristic_decode(BleCharacteristicObject* characteristic, const BleCharacteristicData& item,
                               const uint8_t* value) {
  // A request is taken only when no exchange is in flight (Init or Idle), and a response only
  // while this side waits for one (WaitResponse). Anything else is refused and leaves the state
  // alone.
  const uint8_t state = characteristic->state;
  const bool request_ok = item.frame_type == BleIntercomFrameTypeRequest &&
                          (state == BleCharacteristicStateInit || state == BleCharacteristicStateIdle);
  const bool response_ok =
      item.frame_type == BleIntercomFrameTypeResponse && state == BleCharacteristicStateWaitResponse;
  if (!request_ok && !response_ok) {
    QUOR_LOG_W(kCharTag, "%s - DECODE_ERROR!", char_name(characteristic));
    return false;
  }
  // A response completes a local write: the state goes to Idle, the sequence number advances, the
  // radio is told, and the lock taken at the write is given back.
  if (response_ok) {
    characteristic->state = BleCharacteristicStateIdle;
    characteristic->sequence_num++;
    if (characteristic->tx_done_cb != nullptr) characteristic->tx_done_cb(characteristic, characteristic->tx_done_ctx);
    char_lock_release(characteristic);
    return true;
  }
  // A sequence mismatch is logged, but the value is still accepted.
  if (item.seq_num != characteristic->sequence_num) {
    QUOR_LOG_W(kCharTag, "%s - sequence mismatch %ld != %ld", char_name(characteristic),
               static_cast<long>(item.seq_num), static_cast<long>(characteristic->sequence_num));
  }
  // On success the lock stays taken until the acknowledgement is encoded.
  if (!char_set_data(characteristic, value, item.data_size)) {
    QUOR_LOG_W(kCharTag, "%s - remote set data failed!", char_name(characteristic));
    return false;
  }
  // ModifiedRemote makes the next Update pass acknowledge this value.
  characteristic->state = BleCharacteristicStateModifiedRemote;
  if (characteristic->update_cb != nullptr) {
    characteristic->update_cb(characteristic, characteristic->data_size, characteristic->data,
                              characteristic->update_ctx);
  }
  return true;
}

bool ble_characteristic_encodable(const BleCharacteristicObject* characteristic) {
  // Idle and WaitResponse are left out: a characteristic with nothing new, or with an exchange in
  // flight, has nothing to encode.
  return characteristic->state == BleCharacteristicStateInit ||
         characteristic->state == BleCharacteristicStateModifiedLocal ||
         characteristic->state == BleCharacteristicStateModifiedRemote;
}

size_t ble_characteristic_encoded_size(const BleCharacteristicObject* characteristic) {
  // Must agree byte for byte with ble_characteristic_encode: only a local value travels, and
  // everything else is the bare item.
  const bool carries_value = characteristic->state == BleCharacteristicStateModifiedLocal;
  return sizeof(BleCharacteristicData) + (carries_value ? characteristic->data_size : 0);
}

size_t ble_characteristic_encode(BleCharacteristicObject* characteristic, uint8_t* out) {
  // Writes 0 bytes for a state with nothing to encode; send_data calls it only for included
  // characteristics.
  if (!ble_characteristic_encodable(characteristic)) {
    QUOR_LOG_W(kCharTag, "%s - Wrong encode state", char_name(characteristic));
    return 0;
  }
  BleCharacteristicData item{};
  item.index = characteristic->descriptor->intercom_index;
  item.seq_num = characteristic->sequence_num;
  const uint8_t state = characteristic->state;
  // A local value goes out as a request with its data and then waits for the host's answer. Any
  // other encodable state is acknowledged as a response with no data, which finishes the exchange.
  if (state == BleCharacteristicStateModifiedLocal) {
    item.frame_type = BleIntercomFrameTypeRequest;
    item.data_size = characteristic->data_size;
    memcpy(out + sizeof item, characteristic->data, characteristic->data_size);
    characteristic->state = BleCharacteristicStateWaitResponse;  // the lock stays taken
  } else {
    item.frame_type = BleIntercomFrameTypeResponse;
    item.data_size = 0;
    characteristic->state = BleCharacteristicStateIdle;
    characteristic->sequence_num++;
    // Only a host value took the lock; the first acknowledgement (Init) did not.
    if (state == BleCharacteristicStateModifiedRemote) char_lock_release(characteristic);
  }
  // The item header is written last, ahead of any value already copied after it.
  memcpy(out, &item, sizeof item);
  return sizeof item + item.data_size;
}

bool ble_service_pack_valid(const BleServiceObject* service, const uint8_t* pack, size_t size) {
  BleIntercomServiceData head;
  // Each step compares the remaining bytes against what the next part needs, so offset never
  // passes size and size - offset cannot wrap. A pack of the count, one item with data_size 3 and
  // 3 value bytes ends exactly at size; one extra trailing byte is refused.
  if (size < sizeof head) {
    QUOR_LOG_W(kBaseTag, "%s - pack of %u bytes has no count", service_name(service), static_cast<unsigned>(size));
    return false;
  }
  memcpy(&head, pack, sizeof head);
  size_t offset = sizeof head;
  for (uint32_t i = 0; i < head.char_count; i++) {
    BleCharacteristicData item;
    if (size - offset < sizeof item) {
      QUOR_LOG_W(kBaseTag, "%s - item %lu of %lu runs past the pack", service_name(service),
                 static_cast<unsigned long>(i), static_cast<unsigned long>(head.char_count));
      return false;
    }
    memcpy(&item, pack + offset, sizeof item);
    offset += sizeof item;
    // An index at or past char_count is refused, so decode_pack may index chars with it.
    if (item.index >= service->config->char_count) {
      QUOR_LOG_W(kBaseTag, "%s - item for characteristic %u, the service has %u", service_name(service),
                 static_cast<unsigned>(item.index), static_cast<unsigned>(service->config->char_count));
      return false;
    }
    if (size - offset < item.data_size) {
      QUOR_LOG_W(kBaseTag, "%s - value of %u bytes runs past the pack", service_name(service),
                 static_cast<unsigned>(item.data_size));
      return false;
    }
    offset += item.data_size;
  }
  if (offset != size) {
    QUOR_LOG_W(kBaseTag, "%s - %u bytes after the last item", service_name(service),
               static_cast<unsigned>(size - offset));
    return false;
  }
  return true;
}

// ---- service object ----

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, QuorMessageQueue* message_queue,
                                    BleHostLink host, const BleGattRadio* radio) {
  // The host link is taken by value; the descriptor and radio are kept as pointers.
  quor_check(descriptor != nullptr && message_queue != nullptr && host.tx != nullptr && radio != nullptr);
  auto* service = static_cast<BleServiceObject*>(calloc(1, sizeof(BleServiceObject)));
  service->config = descriptor;
  service->message_queue = message_queue;
  service->host = host;
  service->radio = radio;
  service->service_lock = quor_mutex_alloc(QuorMutexTypeNormal);
  frame_init(service->input_frame);
  frame_init(service->output_frame);
  service->error = quor_string_alloc();
  // The characteristic array has the descriptor's count, and each characteristic sits at its
  // intercom_index, which the check ties to its position.
  service->chars =
      static_cast<BleCharacteristicObject*>(calloc(descriptor->char_count, sizeof(BleCharacteristicObject)));
  for (uint8_t i = 0; i < descriptor->char_count; i++) {
    const BleCharacteristicDescriptor* char_descriptor = &descriptor->char_descriptors[i];
    quor_check(char_descriptor->intercom_index == i);
    char_init(&service->chars[char_descriptor->intercom_index], char_descriptor, service);
  }
  return service;
}

void ble_service_free(BleServiceObject* service) {
  // Null is accepted, so a service slot that was never allocated can be freed.
  if (service == nullptr) return;
  for (uint8_t i = 0; i < service->config->char_count; i++) {
    free(service->chars[i].data);
    quor_semaphore_free(service->chars[i].lock);
  }
  free(service->chars);
  quor_string_free(service->error);
  frame_free(service->input_frame);
  frame_free(service->output_frame);
  quor_mutex_free(service->service_lock);
  free(service);
}

bool ble_service_process_mailbox(BleServiceObject* service, const uint8_t* frame, size_t size) {
  // Callers pass frames already bounded by ble_frame_refusal; the check keeps each copy within one
  // message.
  quor_check(size >= BleFrameHeaderSize && size <= BleFrameMaxSize);
  // Runs on the receive thread and takes the input buffer until ble_service_process releases it on
  // the service thread. A second frame for the same service waits at most BleServiceFrameLockMs
  // and is otherwise dropped.
  if (!frame_take(service->input_frame)) {
    QUOR_LOG_W(kFrameTag, "Failed to lock frame");
    QUOR_LOG_W(kBaseTag, "Mailbox process failed");
    return false;
  }
  BleServiceFrame& input = service->input_frame;
  frame_reserve(input, size);
  memcpy(input.buf, frame, size);
  input.free_offset = size;
  input.pending = true;
  // The queue carries only the service pointer; the pending flag tells the service thread that a
  // frame is waiting.
  if (quor_message_queue_put(service->message_queue, &service, BleServiceEnqueueMs) != QuorStatusOk) {
    QUOR_LOG_W(kBaseTag, "%s - unable to enqueue for processing", service_name(service));
    // When the queue stays full, the buffer is released at once so later frames are not blocked.
    frame_release(input);
    return false;
  }
  return true;
}

bool ble_service_enqueue_run(BleServiceObject* service) {
  // Queues the same entry as a received frame; with no pending input, the pass becomes a Run.
  if (quor_message_queue_put(service->message_queue, &service, BleServiceEnqueueMs) != QuorStatusOk) {
    QUOR_LOG_W(kBaseTag, "%s - unable to enqueue for processing", service_name(service));
    return false;
  }
  return true;
}

bool ble_service_process(BleServiceObject* service) {
  // Fails without touching the frame when service_lock is not obtained within BleServiceLockMs.
  if (!ble_service_lock(service)) return false;
  bool result;
  BleServiceFrame& input = service->input_frame;
  // A host frame and a radio write can both queue this service: the first pass finds the frame
  // pending and handles it, and the second finds none and runs a Run pass.
  if (input.pending) {
    BleIntercomFrameHeader header;
    memcpy(&header, input.buf, sizeof header);
    // A header result of 0 is the host reporting an error; it puts the service in error, and the
    // frame is released without being dispatched.
    if (header.result == 0) {
      ble_service_set_error(service, "Error, frame_type: %d, cmd: %d", header.frame_type, header.command);
      result = false;
    } else {
      result = dispatch(service, header.command, input.buf + sizeof header, header.data_size);
    }
    frame_release(input);
  } else {
    result = dispatch(service, BleServiceCommandRun, nullptr, 0);
  }
  ble_service_unlock(service);
  return result;
}

bool ble_service_is_ready(const BleServiceObject* service) { return service->ready; }

void ble_service_deinit(BleServiceObject* service) {
  if (!ble_service_lock(service)) return;
  // Releases whatever is in flight: pending buffers and every characteristic lock held by a host
  // value awaiting acknowledgement or a local value awaiting a response. Sequence numbers restart
  // at 0 and the service stops being ready.
  if (service->input_frame.pending) frame_release(service->input_frame);
  if (service->output_frame.pending) frame_release(service->output_frame);
  for (uint8_t i = 0; i < service->config->char_count; i++) {
    BleCharacteristicObject& characteristic = service->chars[i];
    if (characteristic.state == BleCharacteristicStateModifiedRemote ||
        characteristic.state == BleCharacteristicStateWaitResponse) {
      char_lock_release(&characteristic);
    }
    characteristic.sequence_num = 0;
  }
  service->ready = false;
  ble_service_unlock(service);
}

bool ble_service_lock(BleServiceObject* service) {
  // The wait is bounded by BleServiceLockMs; callers give up on false.
  if (quor_mutex_acquire(service->service_lock, BleServiceLockMs) != QuorStatusOk) {
    QUOR_LOG_W(kBaseTag, "%s - service lock failed", service_name(service));
    return false;
  }
  return true;
}

void ble_service_unlock(BleServiceObject* service) {
  quor_check(quor_mutex_release(service->service_lock) == QuorStatusOk);
}

void ble_service_set_error(BleServiceObject* service, const char* format, ...) {
  va_list args;
  va_start(args, format);
  quor_string_vprintf(service->error, format, args);
  va_end(args);
  QUOR_LOG_W(kBaseTag, "%s - %s", service_name(service), quor_string_get_cstr(service->error));
  // Any error makes the service not ready, so readiness_check does not count it.
  service->ready = false;
}

const char* ble_service_get_error(const BleServiceObject* service) { return quor_string_get_cstr(service->error); }

BleWriteOutcome ble_service_write_char_data_or_cccd_by_handle(BleServiceObject* service, uint16_t index,
                                                              uint16_t handle, const uint8_t* data, size_t size) {
  // Refused before locking: an unknown index, a handle at or below the service's own handle, or an
  // empty write. After this, size is at least 1, so data[0] below exists.
  if (index >= service->config->char_count || handle <= service->handle || size == 0) {
    QUOR_LOG_W(kBaseTag, "%s - write of %u bytes to characteristic %u, handle %04X refused", service_name(service),
               static_cast<unsigned>(size), static_cast<unsigned>(index), static_cast<unsigned>(handle));
    return BleWriteOutcomeRejected;
  }
  if (!ble_service_lock(service)) return BleWriteOutcomeRejected;
  BleCharacteristicObject* characteristic = &service->chars[index];
  BleWriteOutcome outcome;
  // A CCCD write keeps only its first byte and completes at once; it changes no value and starts
  // no exchange.
  if (ble_characteristic_is_cccd_handle(characteristic, handle)) {
    characteristic->cccd_value = data[0];
    outcome = BleWriteOutcomeCompleted;
  } else if (handle != characteristic->handle) {
    QUOR_LOG_W(kBaseTag, "%s - handle %04X is not %s's", service_name(service), static_cast<unsigned>(handle),
               char_name(characteristic));
    outcome = BleWriteOutcomeRejected;
  } else if (!char_set_data(characteristic, data, size)) {
    QUOR_LOG_W(kCharTag, "%s - local set data failed!", char_name(characteristic));
    outcome = BleWriteOutcomeRejected;
  } else {
    // Pending: the value reaches the host on the queued Run pass, and the radio is told through
    // tx_done once the host answers.
    characteristic->state = BleCharacteristicStateModifiedLocal;
    ble_service_enqueue_run(service);
    outcome = BleWriteOutcomePending;
  }
  ble_service_unlock(service);
  return outcome;
}

// ---- accessors ----

const uint8_t* ble_characteristic_get_data(const BleCharacteristicObject* characteristic) {
  return characteristic->data;
}
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* characteristic) {
  return characteristic->data_size;
}
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* characteristic) {
  return characteristic->handle;
}
void ble_characteristic_set_handle(BleCharacteristicObject* characteristic, uint16_t handle) {
  characteristic->handle = handle;
}
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle) {
  characteristic->cccd_handle = handle;
}
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* characteristic, uint16_t handle) {
  // A cccd_handle of 0 means there is none, so handle 0 never matches.
  return characteristic->cccd_handle != 0 && characteristic->cccd_handle == handle;
}
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* characteristic) {
  return characteristic->cccd_value;
}
void ble_characteristic_set_cccd_value(BleCharacteristicObject* characteristic, uint8_t value) {
  characteristic->cccd_value = value;
}
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* characteristic) {
  return characteristic->descriptor;
}
