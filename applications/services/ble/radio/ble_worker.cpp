/*
 * Runs the BLE worker thread and turns the radio SDK's callbacks into work on it. Each SDK event
 * callback calls post, which copies the fixed-size record named in event_kinds into a heap
 * BleIncomingNwpEvent and queues it under the processor lock. process_events on the worker's event
 * loop hands each event to its handler, which drives the device object. Indication confirmations
 * and more-data events skip the queue and go straight to the transmitter. ble_worker_init must run
 * first to create the single global worker, register the callbacks and build the device;
 * ble_worker_start runs worker_body, and ble_worker_stop posts an Exit event and joins the thread.
 */
#include "ble_worker.h"

#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/event_loop.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/mutex.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"

namespace {

constexpr const char* kWorkerTag = "BleWorker";
constexpr const char* kEventTag = "BleEvent";
constexpr const char* kNwpTag = "BleNWP";
constexpr const char* kGapTag = "BleGAPEvent";
constexpr const char* kGattTag = "BleGATTEvent";
constexpr const char* kSmpTag = "BleSMPEvent";
// Attribute handles the log names for people following a session.
constexpr uint16_t kSubscribedHandle = 29;
constexpr uint16_t kSessionHandle = 31;

// Read by the SDK callbacks on their own thread; until ble_worker_init sets it, every callback
// returns without doing anything.
BleWorker* g_worker = nullptr;

void connection_changed(BleWorker* worker, bool connected, const uint8_t* address) {
  // Zero-initialized, so a disconnection reports an empty text, and address, which can then be
  // null, is read only when connected.
  char text[BleAddressTextSize] = {};
  if (connected) ble_address_to_text(address, text);
  // The callback is optional; a null one silences connection reports.
  if (worker->on_connection_changed_cb != nullptr) {
    worker->on_connection_changed_cb(worker->on_connection_changed_ctx, connected, text);
  }
}

template <typename Record>
const Record& record_of(const uint8_t* data) {
  // data holds exactly sizeof(Record) bytes from the event's table row, so each handler's Record
  // must be the type named in its row.
  return *reinterpret_cast<const Record*>(data);
}

// ---- handlers (worker thread) ----

bool handle_exit(size_t, const uint8_t*, BleWorker* worker) {
  QUOR_LOG_I(kGapTag, "ble_event_handler_gap_exit");
  // The device is stopped before the loop, and stopping the loop lets quor_event_loop_run in
  // worker_body return and teardown begin.
  ble_device_stop(worker->device);
  quor_event_loop_stop(worker->event_loop);
  return true;
}

bool handle_connected(size_t, const uint8_t* data, BleWorker* worker) {
  const auto& event = record_of<rsi_ble_event_enhance_conn_status_t>(data);
  // When the device refuses the connection, the timings and log are skipped and process_events
  // logs the failure.
  if (!ble_device_connection_open(worker->device, event.dev_addr_type, event.dev_addr)) return false;
  BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
  // The timings start from the connection event and are replaced by each later connection update.
  connection->timings = {event.conn_interval, event.conn_latency, event.supervision_timeout};
  char text[BleAddressTextSize];
  ble_address_to_text(event.dev_addr, text);
  QUOR_LOG_I(kGapTag, "Connected, address : %s", text);
  return true;
}

bool handle_disconnected(size_t, const uint8_t* data, BleWorker* worker) {
  const auto& event = record_of<rsi_ble_event_disconnect_t>(data);
  char text[BleAddressTextSize];
  ble_address_to_text(event.dev_addr, text);
  QUOR_LOG_I(kGapTag, "Disconnect, address : %s", text);
  ble_device_connection_close(worker->device);
  // The disconnection is reported with connected false and an empty address.
  connection_changed(worker, false, nullptr);
  return true;
}

bool handle_phy_update(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kGapTag, "%s", "ble_event_handler_gap_phy_update_complete");
  const auto& event = record_of<rsi_ble_event_phy_update_t>(data);
  ble_device_phy_updated(worker->device, event.TxPhy, event.RxPhy);
  QUOR_LOG_I(kGapTag, "Tx Phy rate = 0x%x and Rx Phy rate = 0x%x", event.TxPhy, event.RxPhy);
  return true;
}

bool handle_conn_update(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kGapTag, "%s", "ble_event_handler_gap_conn_update_complete");
  const auto& event = record_of<rsi_ble_event_conn_update_t>(data);
  BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
  // An update without an open connection is reported as a failed event.
  if (connection == nullptr) return false;
  connection->timings = {event.conn_interval, event.conn_latency, event.timeout};
  QUOR_LOG_I(kGapTag,
             "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, Supervision Timeout = %d",
             event.conn_interval, event.conn_latency, event.timeout);
  return true;
}

bool handle_data_length(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kGapTag, "%s", "ble_event_handler_gap_data_length_change");
  const auto& event = record_of<rsi_ble_event_data_length_update_t>(data);
  // The four fields go in the order tx octets, tx time, rx octets, rx time.
  ble_device_data_length_changed(worker->device,
                                 {event.MaxTxOctets, event.MaxTxTime, event.MaxRxOctets, event.MaxRxTime});
  return true;
}

bool handle_remote_features(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kGapTag, "%s", "ble_event_handler_gap_remote_features");
  const auto& event = record_of<rsi_ble_event_remote_features_t>(data);
  BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
  if (connection == nullptr) return false;
  memcpy(connection->peer.features, event.remote_features, sizeof connection->peer.features);
  return true;
}

bool handle_read(size_t, const uint8_t* data, BleWorker* worker) {
  const auto& event = record_of<rsi_ble_read_req_t>(data);
  ble_device_process_read_request(worker->device, event.dev_addr, event.type, event.handle, event.offset);
  return true;
}

bool handle_write(size_t, const uint8_t* data, BleWorker* worker) {
  const auto& event = record_of<rsi_ble_event_write_t>(data);
  switch (event.pkt_type) {
    case RSI_BLE_WRITE_REQUEST: {
      // The reported length is clamped to the size of att_value, so a larger length is cut to the
      // bytes actually held.
      const uint16_t length = event.length <= sizeof event.att_value ? event.length : sizeof event.att_value;
      const bool found = ble_device_process_write_request(worker->device, event.handle, length, event.att_value);
      // These logs follow the processing and do not change the result.
      if (event.handle == kSubscribedHandle) QUOR_LOG_W(kGattTag, "Subscribed!");
      if (event.handle == kSessionHandle) QUOR_LOG_W(kGattTag, "Session modified!");
      return found;
    }
    // Write commands, notifications and indications are not processed; returning false has
    // process_events log them as failed.
    case RSI_BLE_WRITE_COMMAND:
      QUOR_LOG_W(kGattTag, "CMD event");
      return false;
    case RSI_BLE_NOTIFICATION:
      QUOR_LOG_W(kGattTag, "Notification event");
      return false;
    case RSI_BLE_INDICATION:
      QUOR_LOG_W(kGattTag, "Indication event");
      return false;
    default:
      return false;
  }
}

bool handle_mtu(size_t, const uint8_t* data, BleWorker* worker) {
  ble_device_set_mtu(worker->device, record_of<rsi_ble_event_mtu_t>(data).mtu_size);
  return true;
}

bool handle_smp_response(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kSmpTag, "%s", "ble_event_handler_smp_response");
  const auto& event = record_of<rsi_bt_event_smp_resp_t>(data);
  // A pairing request while a bond is stored ends in a disconnection instead of an answer, and
  // returns true so no failure is logged.
  if (ble_device_is_paired(worker->device)) {
    QUOR_LOG_W(kSmpTag, "Device is paired, remove previous pairing!");
    ble_device_disconnect(worker->device);
    return true;
  }
  return ble_device_response_pairing_capabilities(worker->device, event.dev_addr);
}

// Passed to ble_device_connection_update with the worker as context; once it runs, notification
// chunks are queued instead of dropped.
void notifications_ready(void* context) { ble_transmitter_enable_notifications(static_cast<BleWorker*>(context)->transport); }

bool handle_encrypt_started(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kSmpTag, "%s", "ble_event_handler_smp_encrypt_started");
  // The encryption record reaches the device before the connection update is requested.
  ble_device_handle_encryption_start(worker->device, &record_of<rsi_bt_event_encryption_enabled_t>(data));
  ble_device_connection_update(worker->device, worker->event_loop, notifications_ready, worker);
  return true;
}

bool handle_ltk_request(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kSmpTag, "%s", "ble_event_handler_smp_ltk_request");
  const auto& event = record_of<rsi_bt_event_le_ltk_request_t>(data);
  // The LTK request is answered first. With a bond, the connection is reported at once; without
  // one, pairing is requested and handle_security_keys reports the connection later.
  if (!ble_device_send_encryption_response(worker->device, event.dev_addr)) return false;
  if (ble_device_is_paired(worker->device)) {
    connection_changed(worker, true, event.dev_addr);
    return true;
  }
  return ble_device_request_pairing(worker->device, event.dev_addr);
}

bool handle_security_keys(size_t, const uint8_t* data, BleWorker* worker) {
  QUOR_LOG_I(kSmpTag, "%s", "ble_event_handler_smp_security_keys");
  BleSecurityData* security = ble_device_get_security_data(worker->device);
  // Keys are copied, RPA enabled, then the record saved; a failure at either step returns before
  // the connection is reported.
  ble_security_set_rpa_data(security, &record_of<rsi_bt_event_le_security_keys_t>(data));
  if (!ble_security_rpa_enable(security)) return false;
  if (!ble_security_save_data(security)) {
    QUOR_LOG_W(kSmpTag, "Failed to save Security");
    return false;
  }
  QUOR_LOG_I(kSmpTag, "RPA keys saved");
  // The open connection's peer address is preferred; with no connection context, the address in
  // the keys record is used.
  connection_changed(worker, true, ble_device_get_connection_context(worker->device) != nullptr
                                       ? ble_device_get_connection_context(worker->device)->peer.dev_addr
                                       : security->irk.dev_addr);
  return true;
}

bool handle_pairing_failed(size_t, const uint8_t*, BleWorker* worker) {
  QUOR_LOG_I(kSmpTag, "%s", "ble_event_handler_smp_failed");
  // The result of the disconnect request is the result of the event.
  return ble_device_disconnect(worker->device);
}

typedef bool (*BleEventHandler)(size_t size, const uint8_t* data, BleWorker* worker);

struct EventKind {
  BleEventHandler handler;
  // Size 0 makes post copy nothing and leave data null.
  size_t size;  // bytes of the radio's record copied
};

// Indexed by the event type, so the rows must follow the BleIncomingNwpEventType values in order;
// rows with a null handler, the first and DataTransmit, are logged and discarded.
const EventKind event_kinds[BleIncomingNwpEventTypeCount] = {
    {nullptr, 0},
    {handle_exit, 0},
    {handle_connected, sizeof(rsi_ble_event_enhance_conn_status_t)},
    {handle_disconnected, sizeof(rsi_ble_event_disconnect_t)},
    {handle_phy_update, sizeof(rsi_ble_event_phy_update_t)},
    {handle_conn_update, sizeof(rsi_ble_event_conn_update_t)},
    {handle_data_length, sizeof(rsi_ble_event_data_length_update_t)},
    {handle_remote_features, sizeof(rsi_ble_event_remote_features_t)},
    {handle_read, sizeof(rsi_ble_read_req_t)},
    {handle_write, sizeof(rsi_ble_event_write_t)},
    {nullptr, 0},  // DataTransmit
    {handle_mtu, sizeof(rsi_ble_event_mtu_t)},
    {handle_smp_response, sizeof(rsi_bt_event_smp_resp_t)},
    {handle_encrypt_started, sizeof(rsi_bt_event_encryption_enabled_t)},
    {handle_ltk_request, sizeof(rsi_bt_event_le_ltk_request_t)},
    {handle_security_keys, sizeof(rsi_bt_event_le_security_keys_t)},
    {handle_pairing_failed, sizeof(rsi_bt_event_smp_failed_t)},
};

void free_event(BleIncomingNwpEvent* event) {
  // data is null for size-0 events, and free of null does nothing.
  free(event->data);
  free(event);
}

void process_events(void* queue, void* context) {
  auto* worker = static_cast<BleWorker*>(context);
  BleIncomingNwpEvent* event = nullptr;
  // Non-blocking gets handle every queued event in one wake-up, and each event is freed whatever
  // its handler returned.
  while (quor_message_queue_get(static_cast<QuorMessageQueue*>(queue), &event, 0) == QuorStatusOk) {
    // A type beyond the table gets no row and is discarded like a null handler.
    const EventKind* kind = event->type < BleIncomingNwpEventTypeCount ? &event_kinds[event->type] : nullptr;
    if (kind == nullptr || kind->handler == nullptr) {
      QUOR_LOG_W(kEventTag, "Event %d has no handler: discarded", event->type);
    } else if (!kind->handler(event->data_size, event->data, worker)) {
      QUOR_LOG_W(kEventTag, "Failed event: %d, sz: %d", event->type, static_cast<int>(event->data_size));
    }
    free_event(event);
  }
}

// ---- the SDK's callbacks (its event thread): copy and queue ----

void post(uint8_t type, const void* record) {
  // Callbacks that come before ble_worker_init drop their event here.
  BleWorker* worker = g_worker;
  if (worker == nullptr) return;
  BleIncomingNwpEventProcessor& processor = worker->event_proc;
  // The lock makes the run check and the queue put one step against processor_unsubscribe, so no
  // event is queued after its final drain.
  quor_check(quor_mutex_acquire(processor.lock, QuorWaitForever) == QuorStatusOk);
  if (!processor.run) {
    QUOR_LOG_W(kEventTag, "Processor stopped, discard event: %d", type);
  } else {
    auto* event = static_cast<BleIncomingNwpEvent*>(calloc(1, sizeof(BleIncomingNwpEvent)));
    event->type = type;
    // The size comes from the table; an unknown type or Exit gets 0, so the null record that
    // ble_worker_stop passes is never read.
    event->data_size = type < BleIncomingNwpEventTypeCount ? event_kinds[type].size : 0;
    if (event->data_size != 0) {
      event->data = static_cast<uint8_t*>(malloc(event->data_size));
      memcpy(event->data, record, event->data_size);
    }
    // Waits up to BleEventQueueMs for room while holding the lock; an event that still finds no
    // room is freed and lost.
    if (quor_message_queue_put(processor.event_queue, &event, BleEventQueueMs) != QuorStatusOk) {
      QUOR_LOG_E(kEventTag, "Event %d dropped: the queue stayed full", type);
      free_event(event);
    }
  }
  quor_check(quor_mutex_release(processor.lock) == QuorStatusOk);
}

// Each SDK callback hands its record to post, which copies it before returning, so no SDK pointer
// is kept after the callback.
void on_enhance_connect(rsi_ble_event_enhance_conn_status_t* event) { post(BleIncomingNwpEventTypeConnected, event); }
void on_disconnect(rsi_ble_event_disconnect_t* event, uint16_t) { post(BleIncomingNwpEventTypeDisconnected, event); }
void on_phy_update(rsi_ble_event_phy_update_t* event) { post(BleIncomingNwpEventTypePhyUpdateComplete, event); }
void on_conn_update(rsi_ble_event_conn_update_t* event, uint16_t) { post(BleIncomingNwpEventTypeConnUpdate, event); }
void on_data_length(rsi_ble_event_data_length_update_t* event) {
  post(BleIncomingNwpEventTypeDataLengthChange, event);
}
void on_remote_features(rsi_ble_event_remote_features_t* event) {
  post(BleIncomingNwpEventTypeReceiveRemoteFeatures, event);
}
void on_read(uint16_t, rsi_ble_read_req_t* event) { post(BleIncomingNwpEventTypeReadRequest, event); }
void on_write(uint16_t, rsi_ble_event_write_t* event) { post(BleIncomingNwpEventTypeWrite, event); }
void on_mtu(rsi_ble_event_mtu_t* event) { post(BleIncomingNwpEventTypeMtu, event); }
void on_smp_response(rsi_bt_event_smp_resp_t* event) { post(BleIncomingNwpEventTypeSmpResponse, event); }
void on_encrypt_started(uint16_t, rsi_bt_event_encryption_enabled_t* event) {
  post(BleIncomingNwpEventTypeSmpEncryptStarted, event);
}
void on_ltk_request(rsi_bt_event_le_ltk_request_t* event) { post(BleIncomingNwpEventTypeSmpLtkRequest, event); }
void on_security_keys(rsi_bt_event_le_security_keys_t* event) { post(BleIncomingNwpEventTypeSmpSecurityKeys, event); }
void on_smp_failed(uint16_t, rsi_bt_event_smp_failed_t* event) { post(BleIncomingNwpEventTypeSmpPairingFailed, event); }

// Straight to the transmitter.
void on_indication_confirmation(uint16_t status, rsi_ble_set_att_resp_t*) {
  // A non-zero status is logged, but the waiting indication is still released.
  if (status != 0) QUOR_LOG_W(kNwpTag, "Indicate_CB: %d", status);
  // Not queued, so a waiting indicate is woken without passing through the worker's loop.
  if (g_worker != nullptr) ble_transmitter_indication_done(g_worker->transport);
}
void on_more_data(rsi_ble_event_le_dev_buf_ind_t*) {
  if (g_worker != nullptr) ble_transmitter_need_more_data(g_worker->transport);
}

// The events this peripheral does not take.
#define BLE_NOT_IMPLEMENTED(name, ...) \
  void name(__VA_ARGS__) { QUOR_LOG_W(kNwpTag, "%s - not implemented!", #name); }
// Each stub logs its own name and otherwise ignores the event.
BLE_NOT_IMPLEMENTED(on_adv_report, rsi_ble_event_adv_report_t*)
BLE_NOT_IMPLEMENTED(on_directed_adv_report, rsi_ble_event_adv_report_t*)
BLE_NOT_IMPLEMENTED(on_ping_timeout, rsi_ble_event_disconnect_t*)
BLE_NOT_IMPLEMENTED(on_remote_conn_params_request, rsi_ble_event_remote_conn_param_req_t*, uint16_t)
BLE_NOT_IMPLEMENTED(on_profiles_list, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_profile, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_char_services, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_inc_services, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_att_desc, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_read_resp, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_write_resp, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_prepare_write, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_execute_write, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_error_resp, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_desc_val, uint16_t, rsi_ble_event_gatt_client_t*)
BLE_NOT_IMPLEMENTED(on_smp_request, rsi_bt_event_smp_resp_t*)
BLE_NOT_IMPLEMENTED(on_smp_passkey, rsi_bt_event_smp_passkey_t*)
BLE_NOT_IMPLEMENTED(on_smp_passkey_display, rsi_bt_event_smp_passkey_t*)
BLE_NOT_IMPLEMENTED(on_sc_passkey, rsi_bt_event_smp_passkey_t*)
BLE_NOT_IMPLEMENTED(on_sc_method, rsi_bt_event_smp_passkey_t*)
BLE_NOT_IMPLEMENTED(on_client_smp_response, rsi_bt_event_smp_resp_t*)
#undef BLE_NOT_IMPLEMENTED

void register_callbacks() {
  // The statuses of the four registrations are OR-ed, so the log cannot tell which one failed, and
  // all four are attempted regardless.
  int32_t status = rsi_ble_gap_register_callbacks(on_adv_report, nullptr, on_disconnect, on_ping_timeout,
                                                  on_phy_update, on_data_length, on_enhance_connect,
                                                  on_directed_adv_report, on_conn_update, on_remote_conn_params_request);
  status |= rsi_ble_gap_extended_register_callbacks(on_remote_features, on_more_data);
  status |= rsi_ble_gatt_register_callbacks(on_profiles_list, on_profile, on_char_services, on_inc_services,
                                            on_att_desc, on_read_resp, on_write_resp, on_write, on_prepare_write,
                                            on_execute_write, on_read, on_mtu, on_error_resp, on_desc_val,
                                            on_indication_confirmation);
  status |= rsi_ble_smp_register_callbacks(on_smp_request, on_smp_response, on_smp_passkey, on_smp_failed,
                                           on_encrypt_started, on_smp_passkey_display, on_sc_passkey, on_ltk_request,
                                           on_security_keys, on_client_smp_response, on_sc_method);
  // Only logged; ble_worker_init continues and builds the device anyway.
  if (status != 0) QUOR_LOG_E(kWorkerTag, "Radio callbacks not registered: the radio is not started");
}

// ---- the thread ----

void processor_subscribe(BleWorker* worker) {
  BleIncomingNwpEventProcessor& processor = worker->event_proc;
  quor_check(quor_mutex_acquire(processor.lock, QuorWaitForever) == QuorStatusOk);
  // run is set only after the queue is subscribed, so events posted before this point are
  // discarded rather than left unhandled.
  processor.event_loop = worker->event_loop;
  quor_event_loop_subscribe_message_queue(worker->event_loop, processor.event_queue, QuorEventLoopEventIn,
                                          process_events, worker);
  processor.run = true;
  quor_check(quor_mutex_release(processor.lock) == QuorStatusOk);
}

void processor_unsubscribe(BleWorker* worker) {
  BleIncomingNwpEventProcessor& processor = worker->event_proc;
  quor_check(quor_mutex_acquire(processor.lock, QuorWaitForever) == QuorStatusOk);
  // run is cleared first, so later posts are discarded; events still queued are freed without
  // their handlers running.
  processor.run = false;
  quor_event_loop_unsubscribe(worker->event_loop, processor.event_queue);
  processor.event_loop = nullptr;
  BleIncomingNwpEvent* event = nullptr;
  while (quor_message_queue_get(processor.event_queue, &event, 0) == QuorStatusOk) free_event(event);
  quor_check(quor_mutex_release(processor.lock) == QuorStatusOk);
}

int32_t worker_body(void* context) {
  auto* worker = static_cast<BleWorker*>(context);
  QUOR_LOG_I(kWorkerTag, "Worker Thread Start");
  // The loop takes events before advertising starts, so that none of a
  // quick phone's is discarded.
  worker->event_loop = quor_event_loop_alloc();
  ble_transmitter_subscribe(worker->transport, worker->event_loop);
  processor_subscribe(worker);
  // The device starts only after both the transmitter's and the processor's queues are subscribed.
  ble_device_start(worker->device);
  // Returns once handle_exit stops the loop; the teardown below mirrors the setup in reverse
  // order.
  quor_event_loop_run(worker->event_loop);
  processor_unsubscribe(worker);
  ble_transmitter_unsubscribe(worker->transport, worker->event_loop);
  quor_event_loop_free(worker->event_loop);
  worker->event_loop = nullptr;
  return 0;
}

// The worker pointer returned by ble_worker_init is ignored.
void api_init(BleConnectionStateChanged callback, void* context) { ble_worker_init(callback, context); }

}  // namespace

// Members are listed in BleWorkerApi's order, and the inner braces fill its nested group.
const BleWorkerApi ble_worker_api = {
    api_init,
    ble_worker_start,
    ble_worker_stop,
    ble_worker_pairing_exists,
    ble_worker_forget_pairing,
    {ble_worker_register_service, ble_worker_send, ble_worker_receive_confirm, ble_worker_set_name},
};

BleWorker* ble_worker_init(BleConnectionStateChanged callback, void* context) {
  // A second call replaces only the callback and its context; the thread, queue, transmitter and
  // device are kept.
  if (g_worker != nullptr) {
    g_worker->on_connection_changed_cb = callback;
    g_worker->on_connection_changed_ctx = context;
    return g_worker;
  }
  // The radio is started by the Wi-Fi service; "wifi" exists once it is.
  quor_record_open("wifi");
  quor_record_close("wifi");
  auto* worker = static_cast<BleWorker*>(calloc(1, sizeof(BleWorker)));
  worker->on_connection_changed_cb = callback;
  worker->on_connection_changed_ctx = context;
  // The thread is created here but starts only in ble_worker_start.
  worker->thread = quor_thread_alloc_ex("BleWorker", BleWorkerStackSize, worker_body, worker);
  worker->event_proc.lock = quor_mutex_alloc(QuorMutexTypeNormal);
  worker->event_proc.event_queue = quor_message_queue_alloc(BleEventQueueLength, sizeof(BleIncomingNwpEvent*));
  worker->transport = ble_transmitter_alloc();
  // g_worker is set before the callbacks are registered, but run stays false until the worker
  // thread subscribes, so earlier events are discarded.
  g_worker = worker;
  register_callbacks();
  // The device is built on the same transmitter that the worker's loop drains.
  worker->device = ble_device_alloc(worker->transport);
  ble_device_set_name(worker->device, BleDefaultName);
  return worker;
}

BleWorker* ble_worker_get() { return g_worker; }

void ble_worker_start() {
  // running makes a second start, or a start before init, do nothing.
  if (g_worker == nullptr || g_worker->running) return;
  g_worker->running = true;
  quor_thread_start(g_worker->thread);
}

void ble_worker_stop() {
  BleWorker* worker = g_worker;
  if (worker == nullptr || !worker->running) return;
  // Exit goes through the same queue, so events queued before it are handled first; the join then
  // waits for worker_body's teardown.
  post(BleIncomingNwpEventTypeExit, nullptr);
  quor_thread_join(worker->thread);
  // running is cleared only after the join, so a later start runs the thread again on a fully
  // torn-down worker.
  worker->running = false;
  QUOR_LOG_I(kWorkerTag, "BLE Stopped");
}

bool ble_worker_register_service(BleServiceObject* service) {
  // False before ble_worker_init, as for the other entry points that return a result.
  return g_worker != nullptr && ble_device_register_service(g_worker->device, service);
}

bool ble_worker_send(uint16_t handle, size_t size, const uint8_t* data, uint8_t cccd_value) {
  return g_worker != nullptr && ble_device_send_data(g_worker->device, handle, size, data, cccd_value);
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
  if (g_worker != nullptr) ble_device_receive_confirm(g_worker->device, handle, cccd_value);
}

bool ble_worker_forget_pairing() { return g_worker != nullptr && ble_device_forget_paired(g_worker->device); }

bool ble_worker_pairing_exists() { return g_worker != nullptr && ble_device_is_paired(g_worker->device); }

void ble_worker_set_name(const char* name) {
  if (g_worker != nullptr) ble_device_set_name(g_worker->device, name);
}
