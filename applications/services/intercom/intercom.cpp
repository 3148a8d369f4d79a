/*
 * Runs the host link service on its own event loop. intercom_alloc builds the loop, a transmit
 * semaphore that starts at 0, a one-shot guard timer and the one-byte status state; subscribing to
 * that state raises the first StatusChanged, which runs the handshake on the service thread.
 * Status Ok starts DMA and the receive and heartbeat threads, then frees the transmit slot; each
 * error status logs and suspends the thread. A sender takes the slot, builds tx_frame and raises
 * DataAvailable; the loop starts the guard timer and hands the frame to DMA, and the FrameSent
 * raised by the completion interrupt stops the timer and frees the slot again.
 */
#include "intercom.h"

#include "intercom_sync.h"
#include "intercom_threads.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor_hal/serial_control.h"

// Indexed by IntercomChannelId, so the order must follow the enum: id 10 reads "Debug".
const char* const intercom_channel_names[IntercomChannelIdMax] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug",
};

namespace {

constexpr const char* kTag = "Intercom";
constexpr const char* kTagMeta = "IntercomMeta";

IntercomChannelId channel_id_of(const IntercomChannel* channel) {
  Intercom* intercom = channel->owner;
  quor_check(intercom != nullptr);
  // The id is the channel's index in its owner's array; a pointer outside that array stops the
  // system.
  quor_check(channel >= intercom->channels && channel < intercom->channels + IntercomChannelIdMax);
  return static_cast<IntercomChannelId>(channel - intercom->channels);
}

// Ticks left until `start + timeout`; QuorWaitForever stays unbounded.
uint32_t time_left(uint32_t start, uint32_t timeout) {
  if (timeout == QuorWaitForever) return QuorWaitForever;
  // Unsigned subtraction stays right across a tick wrap. With timeout 100: 30 elapsed leaves 70,
  // and 120 elapsed leaves 0.
  uint32_t elapsed = quor_get_tick() - start;
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

[[noreturn]] void suspend_for_good() {
  QUOR_LOG_E(kTag, "Unrecoverable error encountered. Suspending service...");
  // Loops so that the thread suspends again if anything resumes it.
  for (;;) quor_thread_suspend(quor_thread_get_current_id());
}

// DMA interrupt: the frame has left memory for the UART.
void tx_complete_isr(QuorHalSerialHandle*, QuorHalSerialTxEvent event, void* context) {
  // Only the completion event frees the slot. Other transmit events leave the guard timer running.
  if (event != QuorHalSerialTxEventComplete) return;
  quor_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventFrameSent);
}

// The frame did not complete within IntercomTxGuardMs. The new status reaches handle_status
// through status_changed, which ends the link.
void tx_timeout(void* context) { intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout); }

// Every change (and the status at subscription) reaches the service thread.
void status_changed(const void*, void* context) {
  quor_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventStatusChanged);
}

void begin_operation(Intercom* intercom) {
  quor_hal_serial_set_tx_callback(intercom->serial, tx_complete_isr, intercom);
  quor_hal_serial_dma_init(intercom->serial);
  intercom_rx_start(intercom);
  intercom_heartbeat_start(intercom);
  // From here on senders can take the slot.
  quor_check(quor_semaphore_release(intercom->tx_semaphore) == QuorStatusOk);
}

void handle_status(Intercom* intercom) {
  switch (intercom_get_status(intercom)) {
    case IntercomStatusUnknown:
      // The handshake blocks the loop until it finishes. Its result, stored as the status, raises
      // another StatusChanged that lands in the Ok or ErrorSync case.
      intercom_set_status(intercom,
                          intercom_sync_serial(intercom->serial) ? IntercomStatusOk : IntercomStatusErrorSync);
      return;
    case IntercomStatusOk:
      begin_operation(intercom);
      return;
    case IntercomStatusErrorSync:
      QUOR_LOG_E(kTag, "Failed to sync with the other side");
      // suspend_for_good never returns, so the error cases need no break.
      suspend_for_good();
    case IntercomStatusErrorFraming:
      QUOR_LOG_E(kTag, "Corrupt frame received");
      suspend_for_good();
    case IntercomStatusErrorTimeout:
      QUOR_LOG_E(kTag, "Other side is not responding");
      suspend_for_good();
  }
  // Reached only for a stored byte outside the enum.
  quor_crash("Invalid IntercomStatus value");
}

void custom_event(uint32_t events, void* context) {
  auto* intercom = static_cast<Intercom*>(context);
  if (events & IntercomCustomEventStatusChanged) handle_status(intercom);
  if (events & IntercomCustomEventFrameSent) {
    // The frame left in time. The guard is stopped and the slot passes to the next sender.
    quor_event_loop_timer_stop(intercom->tx_timer);
    quor_check(quor_semaphore_release(intercom->tx_semaphore) == QuorStatusOk);
  }
  if (events & IntercomCustomEventDataAvailable) {
    // The whole frame always goes: the receiver counts 1024 bytes a frame.
    quor_event_loop_timer_start(intercom->tx_timer, quor_ms_to_ticks(IntercomTxGuardMs));
    quor_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                           sizeof intercom->tx_frame);
  }
}

}  // namespace

Intercom* intercom_alloc() {
  auto* intercom = new Intercom{};
  intercom->event_loop = quor_event_loop_alloc();
  // Count 0: nobody sends before the link is up.
  intercom->tx_semaphore = quor_semaphore_alloc(1, 0);
  intercom->tx_timer =
      quor_event_loop_timer_alloc(intercom->event_loop, tx_timeout, QuorEventLoopTimerTypeOnce, intercom);
  intercom->serial = quor_hal_serial_control_acquire(QuorHalSerialIdUsart0);
  quor_check(intercom->serial != nullptr);  // the link's port belongs to nobody else
  intercom->state = quor_state_alloc(sizeof(uint8_t));
  quor_event_loop_set_custom_event_callback(intercom->event_loop, custom_event, intercom);
  quor_hal_serial_init(intercom->serial, IntercomBaudRate);
  quor_hal_serial_set_hw_flow_control(intercom->serial, QuorHalSerialHwFlowControlRtsCts);
  for (IntercomChannel& channel : intercom->channels) {
    channel.owner = intercom;
    channel.flags = quor_event_flag_alloc();
  }
  intercom_set_status(intercom, IntercomStatusUnknown);
  quor_state_subscribe(intercom->state, status_changed, intercom);  // raises the first StatusChanged
  quor_record_create("intercom", intercom);
  return intercom;
}

int32_t intercom_srv(void* context) {
  (void)context;
  Intercom* intercom = intercom_alloc();
  quor_event_loop_run(intercom->event_loop);
  quor_crash("IntercomSrv event loop returned");
}

void intercom_set_status(Intercom* intercom, IntercomStatus status) {
  quor_check(intercom != nullptr);
  auto* value = static_cast<uint8_t*>(quor_state_acquire(intercom->state));
  *value = status;
  quor_state_release(intercom->state);
}

IntercomStatus intercom_get_status(Intercom* intercom) {
  quor_check(intercom != nullptr);
  uint8_t value = 0;
  quor_state_get(intercom->state, &value);
  return static_cast<IntercomStatus>(value);
}

QuorState* intercom_get_state(Intercom* intercom) {
  quor_check(intercom != nullptr);
  return intercom->state;
}

const char* intercom_channel_get_name(IntercomChannelId channel_id) {
  quor_assert(channel_id < IntercomChannelIdMax);
  return intercom_channel_names[channel_id];
}

size_t intercom_tx_internal(Intercom* intercom, uint8_t channel_id, const uint8_t* data, size_t size,
                            uint32_t timeout_ticks) {
  quor_check(intercom != nullptr);
  // Before begin_operation the count is 0, so senders wait here. The slot stays taken until
  // FrameSent, so tx_frame is not rebuilt while DMA reads it.
  if (quor_semaphore_acquire(intercom->tx_semaphore, timeout_ticks) != QuorStatusOk) return 0;
  size_t taken = intercom_build_frame(&intercom->tx_frame, channel_id, data, size);
  // The loop thread, not the caller, starts DMA and the guard timer.
  quor_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
  return taken;
}

void intercom_send_meta(Intercom* intercom, IntercomMetaFrameType type, uint8_t channel_id) {
  IntercomMetaFrame meta = {type, {channel_id}};
  // A meta frame uses IntercomChannelIdMax as its channel. With no time limit the slot is always
  // taken, and both bytes fit in one frame.
  size_t sent = intercom_tx_internal(intercom, IntercomChannelIdMax, reinterpret_cast<const uint8_t*>(&meta),
                                     sizeof meta, QuorWaitForever);
  quor_check(sent == sizeof meta);
}

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback rx_callback,
                                       void* context) {
  quor_check(intercom != nullptr);
  quor_check(channel_id < IntercomChannelIdMax);
  IntercomChannel* channel = &intercom->channels[channel_id];
  {
    // The receive thread reads the pair; it must never see half of it.
    __QuorCriticalInfo critical = __quor_critical_enter();
    channel->rx_callback = rx_callback;
    channel->rx_callback_context = context;
    __quor_critical_exit(critical);
  }
  // Sending the announcement waits for the slot, which is why opening blocks until the link is up.
  intercom_send_meta(intercom, IntercomMetaFrameTypeChannelReady, channel_id);
  QUOR_LOG_D(kTagMeta, "THIS side ready: %s", intercom_channel_get_name(channel_id));
  return channel;
}

bool intercom_channel_wait_until_ready(IntercomChannel* channel, uint32_t timeout) {
  quor_check(channel != nullptr);
  uint32_t result =
      quor_event_flag_wait(channel->flags, IntercomChannelFlagReady, QuorFlagWaitAny | QuorFlagNoClear, timeout);
  // A wait that runs out reports a timeout, and a poll with timeout 0 reports a resource error;
  // either one means not ready. NoClear keeps the flag set, so later calls return at once.
  if (result == (timeout != 0 ? QuorFlagErrorTimeout : QuorFlagErrorResource)) return false;
  quor_check((result & QuorFlagError) == 0 && (result & IntercomChannelFlagReady) != 0);
  return true;
}

size_t intercom_tx(IntercomChannel* channel, const uint8_t* data, size_t data_size, uint32_t timeout_ms) {
  quor_check(channel != nullptr);
  quor_check(data != nullptr);
  quor_check(data_size > 0);
  IntercomChannelId channel_id = channel_id_of(channel);
  // The start is taken before the readiness wait, so that wait uses part of the budget too.
  uint32_t start = quor_get_tick();
  uint32_t timeout = timeout_ms == QuorWaitForever ? QuorWaitForever : quor_ms_to_ticks(timeout_ms);
  if (!intercom_channel_wait_until_ready(channel, timeout)) return 0;
  size_t sent = 0;
  while (sent < data_size) {
    // Each frame gets only what is left of the budget. For example, 2500 bytes go as frames of
    // 1019, 1019 and 462.
    size_t taken =
        intercom_tx_internal(channel->owner, channel_id, data + sent, data_size - sent, time_left(start, timeout));
    // A slot wait that ran out ends the loop, and the caller gets the partial count.
    if (taken == 0) break;
    sent += taken;
  }
  return sent;
}
