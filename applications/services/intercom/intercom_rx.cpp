// The receive thread: one frame in flight by DMA, checked, then handed to its
// channel or to the meta-frame handling. While a frame is being handled the
// receive DMA is not armed, and the UART's flow control holds the other side.
#include <string.h>

#include "intercom_threads.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"

namespace {

constexpr const char* kTagChannel = "IntercomChannel";
constexpr const char* kTagMeta = "IntercomMeta";
constexpr uint32_t kRxStackSize = 2048;

// DMA interrupt: the 1024 bytes are in rx_frame.
void rx_complete_isr(QuorHalSerialHandle*, QuorHalSerialRxEvent event, void* context) {
  if (!(event & QuorHalSerialRxEventData)) return;
  auto* intercom = static_cast<Intercom*>(context);
  quor_thread_flags_set(quor_thread_get_id(intercom->rx_thread), IntercomRxThreadFlagFrameReceived);
}

// Runs in whichever thread changed the status.
void status_changed(const void* item, void* context) {
  if (*static_cast<const uint8_t*>(item) == IntercomStatusOk) return;
  auto* intercom = static_cast<Intercom*>(context);
  quor_thread_flags_set(quor_thread_get_id(intercom->rx_thread), IntercomRxThreadFlagErrorOccurred);
}

// Frames a peer of the same build never sends are dropped with a line in
// the log; nothing else changes.
void process_meta(Intercom* intercom, const IntercomFrame* frame) {
  if (frame->data_size != sizeof(IntercomMetaFrame)) {
    QUOR_LOG_W(kTagMeta, "Meta frame of %u bytes dropped, expected %u", static_cast<unsigned>(frame->data_size),
               static_cast<unsigned>(sizeof(IntercomMetaFrame)));
    return;
  }
  IntercomMetaFrame meta;
  memcpy(&meta, frame->data, sizeof meta);
  switch (meta.type) {
    case IntercomMetaFrameTypeChannelReady: {
      uint8_t id = meta.channel_ready.channel_id;
      if (id >= IntercomChannelIdMax) {
        QUOR_LOG_W(kTagMeta, "ChannelReady for unknown channel %u dropped", static_cast<unsigned>(id));
        return;
      }
      quor_event_flag_set(intercom->channels[id].flags, IntercomChannelFlagReady);
      QUOR_LOG_D(kTagMeta, "OTHER side ready: %s", intercom_channel_get_name(static_cast<IntercomChannelId>(id)));
      return;
    }
    case IntercomMetaFrameTypeHeartbeat:
      return;  // received heartbeats are not timed
    default:
      QUOR_LOG_W(kTagMeta, "Invalid IntercomMetaFrameType %u, frame dropped", static_cast<unsigned>(meta.type));
      return;
  }
}

int32_t rx_thread(void* context) {
  auto* intercom = static_cast<Intercom*>(context);
  quor_hal_serial_set_rx_callback(intercom->serial, rx_complete_isr, intercom);
  for (;;) {
    quor_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 sizeof intercom->rx_frame);
    uint32_t flags = quor_thread_flags_wait(IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred,
                                            QuorFlagWaitAny, QuorWaitForever);
    quor_check((flags & QuorFlagError) == 0);
    if (flags & IntercomRxThreadFlagErrorOccurred) break;
    if (!intercom_rx_handle_frame(intercom)) break;
  }
  // The link is down for good: frames are never resynchronised.
  for (;;) quor_thread_suspend(quor_thread_get_current_id());
}

}  // namespace

bool intercom_rx_handle_frame(Intercom* intercom) {
  quor_check(intercom != nullptr);
  if (!intercom_frame_is_valid(&intercom->rx_frame)) {
    intercom_set_status(intercom, IntercomStatusErrorFraming);
    intercom_dump_frame(&intercom->rx_frame);
    return false;
  }
  intercom_rx_dispatch(intercom, &intercom->rx_frame);
  return true;
}

void intercom_rx_dispatch(Intercom* intercom, const IntercomFrame* frame) {
  quor_check(intercom != nullptr && frame != nullptr);
  uint8_t id = frame->channel_id;
  if (id < IntercomChannelIdMax) {
    IntercomChannel& channel = intercom->channels[id];
    IntercomRxCallback callback;
    void* callback_context;
    {
      __QuorCriticalInfo critical = __quor_critical_enter();
      callback = channel.rx_callback;
      callback_context = channel.rx_callback_context;
      __quor_critical_exit(critical);
    }
    if (callback == nullptr) {
      QUOR_LOG_W(kTagChannel, "Receive callback is NOT set, but other side is sending data");
      return;
    }
    callback(frame->data, frame->data_size, callback_context);
  } else if (id == IntercomChannelIdMax) {
    process_meta(intercom, frame);
  } else {
    QUOR_LOG_W(kTagChannel, "Frame for unknown channel %u dropped", static_cast<unsigned>(id));
  }
}

void intercom_rx_start(Intercom* intercom) {
  quor_check(intercom != nullptr && intercom->rx_thread == nullptr);
  intercom->rx_thread = quor_thread_alloc_ex("IntercomRxSrv", kRxStackSize, rx_thread, intercom);
  // Subscribed before the start: the thread then never misses a failure.
  quor_state_subscribe(intercom->state, status_changed, intercom);
  quor_thread_start(intercom->rx_thread);
}
