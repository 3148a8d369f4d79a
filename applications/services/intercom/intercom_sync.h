// The host link handshake: both sides find each other on the flow-control
// lines, then prove they run the same build by echoing the build's version
// hash one character at a time, all within one 2000 ms window.
#pragma once

#include <stdint.h>

#include "quor_hal/serial.h"

constexpr uint32_t IntercomSyncWindowMs = 2000;
// Consecutive-enough low CTS samples that mean the other side is there.
constexpr uint8_t IntercomSyncPresenceCount = 10;

// The text both sides exchange: this build's version hash.
const char* intercom_get_control_string();

// Runs the whole handshake on a port brought up with flow control on. True
// when the link may start; false after one error line in the log.
bool intercom_sync_serial(QuorHalSerialHandle* serial);

// ---- the steps, each bounded by the window that began at `start_tick` ----

// Milliseconds left in the window, 0 once it has passed.
uint32_t intercom_sync_get_timeout_left(uint32_t start_tick);
// One presence sample: +1 when CTS reads low (the other side asserts its
// RTS), -1 when high, never below 0.
uint8_t intercom_sync_presence_step(uint8_t counter, bool cts_high);
// Samples CTS every millisecond until the counter reaches 10.
bool intercom_sync_wait_for_other_side(QuorHalSerialHandle* serial, uint32_t start_tick);
// Sends one byte and waits until it has left the transmitter.
bool intercom_sync_send_char(QuorHalSerialHandle* serial, char c, uint32_t start_tick);
// Reads received bytes, dropping every one that is not `expected`, until
// `expected` arrives.
bool intercom_sync_wait_for_char(QuorHalSerialHandle* serial, char expected, uint32_t start_tick);
// Sends and receives every character of the control string in turn.
bool intercom_sync_do_handshake(QuorHalSerialHandle* serial, uint32_t start_tick);
