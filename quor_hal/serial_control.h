// The port owner: a service thread ("SerialControlDriver") that hands out
// exclusive handles to the serial ports and keeps the system log on a chosen
// port whenever nobody else claims that port. Claims and log moves are
// serialised through the thread, so at most one user holds a port and the
// log never writes to a port somebody holds.
#pragma once

#include <stdint.h>

#include "quor/core/event_flag.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/thread.h"
#include "quor_hal/serial.h"

enum QuorHalSerialControlMessageType : uint8_t {
  QuorHalSerialControlMessageTypeStop = 0,
  QuorHalSerialControlMessageTypeAcquire = 1,
  QuorHalSerialControlMessageTypeRelease = 2,
  QuorHalSerialControlMessageTypeIsAcquired = 3,
  QuorHalSerialControlMessageTypeLogging = 4,
};

// A request to the owner thread; input and output point into the caller's
// stack, which waits on api_lock (bit 0) until the request is served.
struct QuorHalSerialControlMessage {
  QuorHalSerialControlMessageType type;
  QuorEventFlag* api_lock;  // null: nobody waits
  void* input;
  void* output;
};

struct QuorHalSerialControlMessageInputLogging {
  QuorHalSerialId id;
  uint32_t baud_rate;
};

struct QuorHalSerialControl {
  QuorHalSerialHandle handles[QuorHalSerialIdMax];
  QuorMessageQueue* queue;
  QuorThread* thread;
  QuorHalSerialId log_config_serial_id;  // QuorHalSerialIdMax: no port
  uint32_t log_config_serial_baud_rate;
  QuorLogHandler log_handler;        // registered with the log while log_serial is set
  QuorHalSerialHandle* log_serial;   // the port carrying the log, or null
};

// Once, from the hardware start-up (after the clocks, before interrupts and
// board pins): starts the owner thread and puts the log on ULP_UART at
// 230400 baud.
void quor_hal_serial_control_init();
// The port's handle, or null when somebody holds it already. The caller
// brings the port up itself (quor_hal_serial_init).
QuorHalSerialHandle* quor_hal_serial_control_acquire(QuorHalSerialId id);
// Takes the port down and frees it; the log returns if it belongs there.
void quor_hal_serial_control_release(QuorHalSerialHandle* handle);
// Whether somebody holds the port.
bool quor_hal_serial_control_is_acquired(QuorHalSerialId id);
// Puts the log on port `id` at `baud` (QuorHalSerialIdMax: on no port);
// while the port is claimed the log waits for its release. Does nothing
// before the owner exists.
void quor_hal_serial_control_set_logging_config(QuorHalSerialId id, uint32_t baud);
