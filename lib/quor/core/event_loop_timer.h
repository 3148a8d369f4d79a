// Event-loop timers: callbacks that run in the thread of the loop that owns
// them, and the loop's optional periodic tick. Start, stop and free only file
// a request; the loop applies requests in order when it next wakes, keeps the
// armed timers sorted by remaining time and fires at most one per pass.
#pragma once

#include <stdint.h>

struct QuorEventLoop;

enum QuorEventLoopTimerType : uint8_t {
  QuorEventLoopTimerTypeOnce = 0,
  QuorEventLoopTimerTypePeriodic = 1,
};

enum QuorEventLoopTimerRequest : uint8_t {
  QuorEventLoopTimerRequestNone = 0,
  QuorEventLoopTimerRequestStart = 1,
  QuorEventLoopTimerRequestStop = 2,
  QuorEventLoopTimerRequestFree = 3,
};

typedef void (*QuorEventLoopTimerCallback)(void* context);
typedef void (*QuorEventLoopTickCallback)(void* context);

struct QuorEventLoopTimer {
  QuorEventLoop* owner;
  QuorEventLoopTimerCallback callback;
  void* context;
  uint32_t interval;       // ticks of the current arming
  uint32_t start_time;     // tick at which the current period began
  uint32_t next_interval;  // interval of the latest start request
  QuorEventLoopTimer* armed_prev;
  QuorEventLoopTimer* armed_next;
  QuorEventLoopTimer* request_prev;
  QuorEventLoopTimer* request_next;
  QuorEventLoopTimerRequest request;  // pending, not yet applied
  bool active;                        // in the armed list
  bool periodic;
};

// An intrusive list of timers (the armed list or the request queue).
struct QuorEventLoopTimerList {
  QuorEventLoopTimer* first;
  QuorEventLoopTimer* last;
};

struct QuorEventLoopTick {
  uint32_t interval;
  uint32_t prev_time;
  QuorEventLoopTickCallback callback;
  void* callback_context;
};

// Every call comes from the owning loop's thread.
QuorEventLoopTimer* quor_event_loop_timer_alloc(QuorEventLoop* loop, QuorEventLoopTimerCallback callback,
                                                QuorEventLoopTimerType type, void* context);
// (Re)arms the timer for `interval` ticks from the moment the loop applies it.
void quor_event_loop_timer_start(QuorEventLoopTimer* timer, uint32_t interval);
void quor_event_loop_timer_stop(QuorEventLoopTimer* timer);
// The memory goes when the loop applies the request; do not touch the timer
// afterwards.
void quor_event_loop_timer_free(QuorEventLoopTimer* timer);
// Armed, as of the last request the loop applied.
bool quor_event_loop_timer_is_running(QuorEventLoopTimer* timer);

void quor_event_loop_tick_set(QuorEventLoop* loop, uint32_t interval, QuorEventLoopTickCallback callback,
                              void* context);

// ---- used by the loop itself -----------------------------------------------------------------

// Applies the filed requests in the order they were made.
void quor_event_loop_timers_apply_requests(QuorEventLoop* loop);
// Fires the first armed timer if it is due; true when one fired.
bool quor_event_loop_timers_fire_one(QuorEventLoop* loop);
// Ticks until the first armed timer is due, QuorWaitForever with none armed.
uint32_t quor_event_loop_timers_get_wait_time(QuorEventLoop* loop);
bool quor_event_loop_timers_any_armed(QuorEventLoop* loop);

void quor_event_loop_tick_start(QuorEventLoop* loop);
// Runs the tick callback if the tick is due; true when it ran.
bool quor_event_loop_tick_process(QuorEventLoop* loop);
uint32_t quor_event_loop_tick_get_wait_time(QuorEventLoop* loop);
