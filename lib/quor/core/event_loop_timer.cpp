// Event-loop timers and the loop's tick. Calls only file requests; the loop
// applies them when it sees its Timer flag, so a timer never changes under
// a running callback of the same loop.
#include "quor/core/event_loop_timer.h"

#include "quor/core/check.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"

namespace {

void check_owner(QuorEventLoop* loop) {
  quor_check(loop != nullptr);
  quor_check(quor_thread_get_current_id() == loop->thread_id);
}

// Operations on one of the two intrusive timer lists, chosen by its links.
template <QuorEventLoopTimer* QuorEventLoopTimer::*Prev, QuorEventLoopTimer* QuorEventLoopTimer::*Next>
struct TimerLinks {
  // Inserts after `position`, or at the front when `position` is null.
  static void insert_after(QuorEventLoopTimerList& list, QuorEventLoopTimer* position, QuorEventLoopTimer* timer) {
    QuorEventLoopTimer* next = position ? position->*Next : list.first;
    timer->*Prev = position;
    timer->*Next = next;
    if (position) {
      position->*Next = timer;
    } else {
      list.first = timer;
    }
    if (next) {
      next->*Prev = timer;
    } else {
      list.last = timer;
    }
  }

  static void push_back(QuorEventLoopTimerList& list, QuorEventLoopTimer* timer) {
    insert_after(list, list.last, timer);
  }

  static void remove(QuorEventLoopTimerList& list, QuorEventLoopTimer* timer) {
    QuorEventLoopTimer* prev = timer->*Prev;
    QuorEventLoopTimer* next = timer->*Next;
    if (prev) {
      prev->*Next = next;
    } else {
      list.first = next;
    }
    if (next) {
      next->*Prev = prev;
    } else {
      list.last = prev;
    }
    timer->*Prev = nullptr;
    timer->*Next = nullptr;
  }
};

using Armed = TimerLinks<&QuorEventLoopTimer::armed_prev, &QuorEventLoopTimer::armed_next>;
using Requests = TimerLinks<&QuorEventLoopTimer::request_prev, &QuorEventLoopTimer::request_next>;

// Unsigned arithmetic, so the tick counter may wrap.
uint32_t remaining_time(const QuorEventLoopTimer* timer, uint32_t now) {
  uint32_t elapsed = now - timer->start_time;
  return elapsed >= timer->interval ? 0 : timer->interval - elapsed;
}

// After the last timer due no later than this one, so that timers due
// together fire in the order they were armed.
void insert_armed(QuorEventLoop* loop, QuorEventLoopTimer* timer, uint32_t now) {
  __QuorCriticalInfo critical = __quor_critical_enter();
  uint32_t remaining = remaining_time(timer, now);
  QuorEventLoopTimer* position = loop->timer_list.last;
  while (position != nullptr && remaining_time(position, now) > remaining) position = position->armed_prev;
  Armed::insert_after(loop->timer_list, position, timer);
  __quor_critical_exit(critical);
}

// A new request replaces a pending one; nothing may follow a free.
void file_request(QuorEventLoopTimer* timer, QuorEventLoopTimerRequest request, uint32_t interval) {
  quor_check(timer != nullptr);
  QuorEventLoop* loop = timer->owner;
  check_owner(loop);
  if (timer->request != QuorEventLoopTimerRequestNone) {
    quor_check(timer->request != QuorEventLoopTimerRequestFree);
    Requests::remove(loop->timer_queue, timer);
  }
  if (request == QuorEventLoopTimerRequestStart) timer->next_interval = interval;
  timer->request = request;
  Requests::push_back(loop->timer_queue, timer);
  quor_event_loop_notify(loop, QuorEventLoopFlagTimer);
}

}  // namespace

// ---- timers -----------------------------------------------------------------------------------

QuorEventLoopTimer* quor_event_loop_timer_alloc(QuorEventLoop* loop, QuorEventLoopTimerCallback callback,
                                                QuorEventLoopTimerType type, void* context) {
  check_owner(loop);
  quor_check(callback != nullptr);
  quor_check(type <= QuorEventLoopTimerTypePeriodic);
  auto* timer = new QuorEventLoopTimer{};
  timer->owner = loop;
  timer->callback = callback;
  timer->context = context;
  timer->periodic = type == QuorEventLoopTimerTypePeriodic;
  return timer;
}

void quor_event_loop_timer_start(QuorEventLoopTimer* timer, uint32_t interval) {
  file_request(timer, QuorEventLoopTimerRequestStart, interval);
}

void quor_event_loop_timer_stop(QuorEventLoopTimer* timer) { file_request(timer, QuorEventLoopTimerRequestStop, 0); }

void quor_event_loop_timer_free(QuorEventLoopTimer* timer) { file_request(timer, QuorEventLoopTimerRequestFree, 0); }

bool quor_event_loop_timer_is_running(QuorEventLoopTimer* timer) {
  quor_check(timer != nullptr);
  check_owner(timer->owner);
  return timer->active;
}

void quor_event_loop_timers_apply_requests(QuorEventLoop* loop) {
  while (QuorEventLoopTimer* timer = loop->timer_queue.first) {
    Requests::remove(loop->timer_queue, timer);
    if (timer->active) Armed::remove(loop->timer_list, timer);
    switch (timer->request) {
      case QuorEventLoopTimerRequestStart: {
        uint32_t now = quor_get_tick();
        timer->active = true;
        timer->interval = timer->next_interval;
        timer->start_time = now;
        timer->request = QuorEventLoopTimerRequestNone;
        insert_armed(loop, timer, now);
        break;
      }
      case QuorEventLoopTimerRequestStop:
        timer->active = false;
        timer->request = QuorEventLoopTimerRequestNone;
        break;
      case QuorEventLoopTimerRequestFree:
        delete timer;
        break;
      default:
        quor_crash();
    }
  }
}

bool quor_event_loop_timers_fire_one(QuorEventLoop* loop) {
  QuorEventLoopTimer* timer = loop->timer_list.first;
  if (timer == nullptr) return false;
  uint32_t now = quor_get_tick();
  if (remaining_time(timer, now) != 0) return false;
  // The request takes it out of the list when the loop applies it.
  if (timer->request == QuorEventLoopTimerRequestStop || timer->request == QuorEventLoopTimerRequestFree) return false;

  Armed::remove(loop->timer_list, timer);
  if (timer->periodic) {
    // Missed periods are skipped; the phase stays.
    uint32_t elapsed = now - timer->start_time;
    timer->start_time = timer->interval ? timer->start_time + elapsed / timer->interval * timer->interval : now;
    insert_armed(loop, timer, now);
  } else {
    timer->active = false;
  }
  timer->callback(timer->context);
  return true;
}

uint32_t quor_event_loop_timers_get_wait_time(QuorEventLoop* loop) {
  QuorEventLoopTimer* first = loop->timer_list.first;
  return first ? remaining_time(first, quor_get_tick()) : QuorWaitForever;
}

bool quor_event_loop_timers_any_armed(QuorEventLoop* loop) { return loop->timer_list.first != nullptr; }

// ---- tick -------------------------------------------------------------------------------------

void quor_event_loop_tick_set(QuorEventLoop* loop, uint32_t interval, QuorEventLoopTickCallback callback,
                              void* context) {
  check_owner(loop);
  // Counted from now, so that setting it while the loop runs works too.
  loop->tick = {interval, quor_get_tick(), callback, context};
}

void quor_event_loop_tick_start(QuorEventLoop* loop) {
  if (loop->tick.callback) loop->tick.prev_time = quor_get_tick();
}

bool quor_event_loop_tick_process(QuorEventLoop* loop) {
  QuorEventLoopTick& tick = loop->tick;
  if (tick.callback == nullptr) return false;
  if (quor_get_tick() - tick.prev_time < tick.interval) return false;
  // One interval per pass: a late tick catches up over several passes.
  tick.prev_time += tick.interval;
  tick.callback(tick.callback_context);
  return true;
}

uint32_t quor_event_loop_tick_get_wait_time(QuorEventLoop* loop) {
  const QuorEventLoopTick& tick = loop->tick;
  if (tick.callback == nullptr) return QuorWaitForever;
  uint32_t elapsed = quor_get_tick() - tick.prev_time;
  return elapsed >= tick.interval ? 0 : tick.interval - elapsed;
}
