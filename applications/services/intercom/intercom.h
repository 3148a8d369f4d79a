// The host link service: owns USART0, brings the link up with the
// handshake, then multiplexes eleven channels over 1024-byte frames moved by
// DMA both ways. Other services open a channel, send with intercom_tx and
// receive through their channel's callback on the receive thread. The first
// link error (handshake, corrupt frame, transmit time-out) ends the link for
// good; services learn of it through the link's shared state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "intercom_frame.h"
#include "quor/core/event_flag.h"
#include "quor/core/event_loop.h"
#include "quor/core/semaphore.h"
#include "quor/core/state.h"
#include "quor/core/thread.h"
#include "quor_hal/serial.h"

enum IntercomChannelId : uint8_t {
  IntercomChannelIdInput = 0,
  IntercomChannelIdWifiControl = 1,
  IntercomChannelIdWifiData = 2,
  IntercomChannelIdStatusLights = 3,
  IntercomChannelIdCli = 4,
  IntercomChannelIdBle = 5,
  IntercomChannelIdCryptoBackup = 6,
  IntercomChannelIdTlsCrypto = 7,
  IntercomChannelIdMatter = 8,
  IntercomChannelIdSlInfo = 9,
  IntercomChannelIdDebug = 10,
  IntercomChannelIdMax = 11,  // as a frame's channel_id: a meta frame
};

extern const char* const intercom_channel_names[IntercomChannelIdMax];

enum IntercomStatus : uint8_t {
  IntercomStatusOk = 0,
  IntercomStatusUnknown = 1,
  IntercomStatusErrorSync = 2,
  IntercomStatusErrorFraming = 3,
  IntercomStatusErrorTimeout = 4,
};

enum IntercomChannelFlag : uint32_t {
  IntercomChannelFlagReady = 1,  // the other side has opened the channel
};

enum IntercomMetaFrameType : uint8_t {
  IntercomMetaFrameTypeChannelReady = 0,
  IntercomMetaFrameTypeHeartbeat = 1,
  IntercomMetaFrameTypeMax = 2,
};

// The payload of a meta frame (channel_id 11, data_size 2).
struct __attribute__((packed)) IntercomMetaFrame {
  uint8_t type;  // IntercomMetaFrameType
  struct __attribute__((packed)) {
    uint8_t channel_id;  // the channel announced; 0 in a heartbeat
  } channel_ready;
};
static_assert(sizeof(IntercomMetaFrame) == 2, "a meta frame carries two bytes");
static_assert(offsetof(IntercomMetaFrame, channel_ready) == 1);

enum IntercomCustomEvent : uint32_t {
  IntercomCustomEventStatusChanged = 1,
  IntercomCustomEventFrameSent = 2,
  IntercomCustomEventDataAvailable = 4,
};

enum IntercomRxThreadFlag : uint32_t {
  IntercomRxThreadFlagFrameReceived = 1,
  IntercomRxThreadFlagErrorOccurred = 2,
};

constexpr uint32_t IntercomBaudRate = 11250000;
constexpr uint32_t IntercomTxGuardMs = 1000;
constexpr uint32_t IntercomHeartbeatIntervalMs = 5000;

// Called on the receive thread with the frame's used payload (valid only
// during the call); must copy and return quickly.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t data_size, void* context);

struct Intercom;

struct IntercomChannel {
  Intercom* owner;
  QuorEventFlag* flags;  // IntercomChannelFlag
  IntercomRxCallback rx_callback;
  void* rx_callback_context;
};

struct Intercom {
  QuorEventLoop* event_loop;
  QuorSemaphore* tx_semaphore;   // whoever holds it owns tx_frame
  QuorEventLoopTimer* tx_timer;  // guards each transmission
  QuorHalSerialHandle* serial;
  QuorState* state;  // one byte: IntercomStatus
  IntercomChannel channels[IntercomChannelIdMax];
  IntercomFrame tx_frame;  // DMA buffers
  IntercomFrame rx_frame;
  QuorThread* rx_thread;  // started once the link is up
  QuorThread* heartbeat_thread;
};

// ---- channel interface ----

// Stores the callback (either may be null) and announces the channel to the
// other side; does not return before the link is up.
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback rx_callback,
                                       void* context);
// Queues `data` in frames of up to 1019 bytes once the other side has opened
// the channel; the whole call is bounded by `timeout_ms` (QuorWaitForever:
// no bound). Returns the bytes queued: data_size, fewer when the time ran
// out, 0 when the channel never became ready.
size_t intercom_tx(IntercomChannel* channel, const uint8_t* data, size_t data_size, uint32_t timeout_ms);
// Whether the other side has opened the channel (0: just poll).
bool intercom_channel_wait_until_ready(IntercomChannel* channel, uint32_t timeout);
// The shared state holding the IntercomStatus, for subscribers.
QuorState* intercom_get_state(Intercom* intercom);
// The channel's name for logs; an id above 10 is a failed assert.
const char* intercom_channel_get_name(IntercomChannelId channel_id);

// ---- service ----

// Service table entry "IntercomSrv": never returns.
int32_t intercom_srv(void* context);

// ---- internal, shared with the receive and heartbeat threads ----

Intercom* intercom_alloc();
// Takes the transmit slot (at most `timeout_ticks`), builds one frame and
// has the service thread send it; the bytes taken, 0 when the wait ran out.
size_t intercom_tx_internal(Intercom* intercom, uint8_t channel_id, const uint8_t* data, size_t size,
                            uint32_t timeout_ticks);
void intercom_set_status(Intercom* intercom, IntercomStatus status);
IntercomStatus intercom_get_status(Intercom* intercom);
// Sends a meta frame without a time limit.
void intercom_send_meta(Intercom* intercom, IntercomMetaFrameType type, uint8_t channel_id);
