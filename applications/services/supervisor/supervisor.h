// The supervisor: polls a table of health checks once a second, counts the
// failures, forgives them after 10 s without one, and stops the system
// through the crash path ("Error threshold exceeded") when more than 10
// pile up. The one check signs random data with the device's TLS identity
// key, end to end through the key storage and the radio's accelerator.
//
// Everything runs on its own thread ("Supervisor"); it publishes no record.
#pragma once

#include <stdint.h>

#include "quor/core/event_loop.h"
#include "quor/core/event_loop_timer.h"

constexpr uint32_t SupervisorPollPeriodMs = 1000;
constexpr uint32_t SupervisorCooldownMs = 10000;
constexpr uint32_t SupervisorErrorThreshold = 10;  // one more stops the system

struct Supervisor {
  QuorEventLoop* event_loop;
  QuorEventLoopTimer* poll_timer;      // periodic, every SupervisorPollPeriodMs
  QuorEventLoopTimer* cooldown_timer;  // one-shot, SupervisorCooldownMs after the last failing poll
  uint32_t error_count;                // failures since the last quiet period
};

struct SupervisorPolledHealthCheck {
  const char* name;
  bool (*handler)();  // true when healthy
};

// Service table entry "Supervisor" (2048 bytes of stack): never returns.
int32_t supervisor_srv(void* context);

// ---- the service's parts, shared with its tests ----

// Allocates the supervisor, waits for record "wifi" (the radio up) and
// starts polling.
Supervisor* supervisor_alloc();
// The signing path: healthy when no device key (ECDSA P-256, id 0x11) is
// provisioned, or when it signs 256 random bytes.
bool supervisor_is_tls_crypto_healthy();
