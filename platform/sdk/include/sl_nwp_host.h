/* The SDK's command path to the network processor (NWP) and its event
 * thread, over the host interface of chip/nwp.h. The SDK's calls (sl_wifi.h,
 * sl_si91x_*.h, rsi_bt_*.h) are built on it.
 *
 * Commands: each queue has one command in flight; a second caller on the
 * same queue waits its turn, callers on different queues run side by side.
 * The caller blocks until the response, the NWP's reset (SL_STATUS_ABORT)
 * or its time limit (SL_STATUS_TIMEOUT). A command that timed out stays
 * with the NWP until it answers or resets; until then its queue gives
 * SL_STATUS_BUSY.
 *
 * Events: the NWP fills the SDK's receive buffers; the event thread
 * ("NwpEventSrv") runs the callback registered for the event's id, or the
 * handler given to sl_wifi_init, then hands the buffer back. Received data
 * frames go the same way to sl_si91x_host_process_data_frame
 * (sl_si91x_host_interface.h). */
#pragma once

#include <stdint.h>

#include "chip/nwp.h"
#include "sl_status.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receive buffers the SDK gives the NWP, and the payload each holds. */
#define SL_NWP_EVENT_BUFFERS 4u
#define SL_NWP_EVENT_BUFFER_BYTES 512u
/* Receive buffers for data frames (sl_si91x_host_interface.h): a 16-byte
 * descriptor and a frame of up to 1514 bytes each. */
#define SL_NWP_DATA_BUFFERS 4u
#define SL_NWP_DATA_BUFFER_BYTES 1536u
/* Event callbacks the SDK can register. */
#define SL_NWP_MAX_EVENT_CALLBACKS 40u
/* Time limit of the identity queries. */
#define SL_NWP_QUERY_TIMEOUT_MS 1000u

/* Fields left out are empty (C++ designated initialisers). */
typedef struct sl_nwp_command_t {
  uint8_t queue = 0;              /* NwpQueue */
  uint16_t command = 0;           /* NwpCommand */
  const void* request = nullptr;  /* the request's fixed part (may be null when its length is 0) */
  uint16_t request_length = 0;
  const void* data = nullptr;     /* bytes that follow the fixed part (may be null when data_length is 0) */
  uint16_t data_length = 0;
  void* response = nullptr;       /* where the response's payload goes */
  uint16_t response_capacity = 0;
  uint16_t* response_length = nullptr; /* the response's length; may be null */
  uint32_t timeout_ms = 0;
} sl_nwp_command_t;

/* Sends one command and waits for its response's status. A request or
 * response larger than its queue's buffer is SL_STATUS_INVALID_PARAMETER;
 * a response that breaks the packet rules is logged and SL_STATUS_FAIL. */
sl_status_t sl_nwp_command(const sl_nwp_command_t* command);
/* The same, requiring a response of exactly `response_capacity` bytes on
 * success (a shorter one is logged and SL_STATUS_FAIL). */
sl_status_t sl_nwp_command_exact(const sl_nwp_command_t* command);

/* The same for the calls of one queue, without building the record: the
 * response is exactly `response_capacity` bytes when `response_length` is
 * null, else at most that many (its length stored there). */
sl_status_t sl_nwp_queue_command(uint8_t queue, uint16_t command, const void* request, uint16_t request_length,
                                 const void* data, uint16_t data_length, void* response, uint16_t response_capacity,
                                 uint16_t* response_length, uint32_t timeout_ms);

/* Runs on the event thread with the event's payload (valid during the call). */
typedef void (*sl_nwp_event_callback_t)(uint16_t event_id, const uint8_t* data, uint16_t length, void* context);
/* Registers (or with a null callback, removes) the callback of `event_id`.
 * SL_STATUS_FAIL when all SL_NWP_MAX_EVENT_CALLBACKS are taken. */
sl_status_t sl_nwp_set_event_callback(uint16_t event_id, sl_nwp_event_callback_t callback, void* context);

/* The command path's start and stop (sl_wifi_init and sl_wifi_deinit):
 * start waits for the NWP (SL_STATUS_TIMEOUT after `ready_timeout_ms`);
 * `fallback` (may be null) gets the events no callback claims. */
sl_status_t sl_nwp_host_start(uint32_t ready_timeout_ms, sl_wifi_event_handler_t fallback);
sl_status_t sl_nwp_host_stop(void);
int sl_nwp_host_started(void);

/* Packet checks of what the NWP hands back (pure: no state). A response
 * must be for this queue, command and token, and its length within
 * `expected_max`; an event within its buffer. Null when the packet is
 * good, else why not. */
const char* sl_nwp_response_fault(const NwpPacketHeader* header, uint8_t queue, uint16_t command, uint16_t token,
                                  uint16_t expected_max);
const char* sl_nwp_event_fault(const NwpPacketHeader* header, uint16_t buffer_capacity);
/* A data packet: kind NWP_PACKET_DATA within its buffer, a whole
 * descriptor, and a frame of 14..1514 bytes that fits behind it. */
const char* sl_nwp_data_fault(const NwpPacketHeader* header, const uint8_t* payload, uint16_t buffer_capacity);
/* An answer to NwpCommandWifiGetScanResults of `length` bytes: a header
 * whose `returned` entries fill the rest exactly, no more than asked for
 * (`max`) and no more than `stored` from `first`. */
const char* sl_wifi_scan_results_fault(const uint8_t* payload, uint16_t length, uint16_t first, uint16_t max);

#ifdef __cplusplus
}
#endif
