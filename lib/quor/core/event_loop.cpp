// The event loop: subscriptions, the waiting list, pending callbacks, custom
// events and the run loop. Timers and the tick live in event_loop_timer.cpp.
#include "quor/core/event_loop.h"

#include "FreeRTOS.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/semaphore.h"
#include "quor/core/stream_buffer.h"
#include "task.h"

namespace {

constexpr const char* kTag = "QuorEventLoop";

// The waiting list, the link slots and the custom bits are shared with other
// threads and interrupts; everything that touches them runs in here.
class CriticalSection {
 public:
  CriticalSection() : info_(__quor_critical_enter()) {}
  ~CriticalSection() { __quor_critical_exit(info_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  __QuorCriticalInfo info_;
};

void check_owner(QuorEventLoop* loop) {
  quor_check(loop != nullptr);
  quor_check(quor_thread_get_current_id() == loop->thread_id);
}

QuorEventLoopEvent direction_of(QuorEventLoopEvent event) { return event & QuorEventLoopEventMask; }

// The link slot that holds the subscription for the item's direction.
QuorEventLoopItem** link_slot(QuorEventLoopLink* link, QuorEventLoopEvent event) {
  QuorEventLoopEvent direction = direction_of(event);
  quor_check(direction == QuorEventLoopEventIn || direction == QuorEventLoopEventOut);  // exactly one
  return direction == QuorEventLoopEventIn ? &link->item_in : &link->item_out;
}

// ---- the waiting list (callers hold the critical section) ------------------------------------

// Only the first item of the list has no predecessor.
bool is_waiting(const QuorEventLoopWaitingList& list, const QuorEventLoopItem* item) {
  return item->waiting_prev != nullptr || list.first == item;
}

void waiting_append(QuorEventLoopWaitingList& list, QuorEventLoopItem* item) {
  item->waiting_prev = list.last;
  item->waiting_next = nullptr;
  if (list.last) {
    list.last->waiting_next = item;
  } else {
    list.first = item;
  }
  list.last = item;
}

void waiting_remove(QuorEventLoopWaitingList& list, QuorEventLoopItem* item) {
  if (item->waiting_prev) {
    item->waiting_prev->waiting_next = item->waiting_next;
  } else {
    list.first = item->waiting_next;
  }
  if (item->waiting_next) {
    item->waiting_next->waiting_prev = item->waiting_prev;
  } else {
    list.last = item->waiting_prev;
  }
  item->waiting_prev = nullptr;
  item->waiting_next = nullptr;
}

// ---- subscriptions ---------------------------------------------------------------------------

void subscribe(QuorEventLoop* loop, void* object, const QuorEventLoopContract* contract, QuorEventLoopEvent event,
               QuorEventLoopEventCallback callback, void* context) {
  check_owner(loop);
  quor_check(object != nullptr);
  quor_check(contract != nullptr);
  quor_check(callback != nullptr);
  quor_check(loop->tree.find(object) == loop->tree.end());

  // Allocation stays outside critical sections: the heap is thread context only.
  auto* item = new QuorEventLoopItem{loop, event, object, contract, callback, context, nullptr, nullptr};
  loop->tree.emplace(object, item);

  QuorEventLoopLink* link = contract->get_link(object);
  {
    CriticalSection critical;
    QuorEventLoopItem** slot = link_slot(link, event);
    quor_check(*slot == nullptr);  // one subscriber per direction of an object
    *slot = item;
  }

  // What was there before the subscription is served too.
  bool edge = (event & QuorEventLoopEventFlagEdge) != 0;
  if (!edge && contract->get_level(object, direction_of(event))) quor_event_loop_item_notify(item);
}

// Clears the item's link slot; the item must still own it.
void unlink_from_object(QuorEventLoopItem* item) {
  QuorEventLoopItem** slot = link_slot(item->contract->get_link(item->object), item->event);
  quor_check(*slot == item);
  *slot = nullptr;
}

// ---- processing ------------------------------------------------------------------------------

QuorEventLoopProcessStatus process_item(QuorEventLoop* loop, QuorEventLoopItem* item) {
  loop->current_item = item;
  // Being the current item, the unsubscription only marks it free-later;
  // the callback below still runs once.
  if (item->event & QuorEventLoopEventFlagOnce) quor_event_loop_unsubscribe(loop, item->object);

  QuorEventLoopProcessStatus status = QuorEventLoopProcessStatusComplete;
  if (item->event & QuorEventLoopEventFlagEdge) {
    item->callback(item->object, item->callback_context);
  } else {
    QuorEventLoopEvent direction = direction_of(item->event);
    if (item->contract->get_level(item->object, direction)) {
      item->callback(item->object, item->callback_context);
      // An item unsubscribed in its callback may have lost its object as
      // well, so its level is not read again.
      if (item->owner != nullptr && item->contract->get_level(item->object, direction)) {
        status = QuorEventLoopProcessStatusIncomplete;
      }
    }
  }

  loop->current_item = nullptr;
  if (item->owner == nullptr) status = QuorEventLoopProcessStatusFreeLater;
  return status;
}

// Serves one waiting item, so that timers, pending callbacks and custom
// events get their turn between two ready objects.
void process_waiting_list(QuorEventLoop* loop) {
  QuorEventLoopItem* item;
  {
    CriticalSection critical;
    item = loop->waiting_list.first;
    if (item == nullptr) return;
    waiting_remove(loop->waiting_list, item);
  }

  switch (process_item(loop, item)) {
    case QuorEventLoopProcessStatusComplete:
      break;
    case QuorEventLoopProcessStatusIncomplete:
      quor_event_loop_item_notify(item);  // to the back of the list
      break;
    case QuorEventLoopProcessStatusFreeLater:
      delete item;
      break;
    default:
      quor_crash();
  }

  CriticalSection critical;
  if (loop->waiting_list.first != nullptr) quor_event_loop_notify(loop, QuorEventLoopFlagEvent);
}

// Runs entries in the order they were pended, including those pended by
// the callbacks themselves, until none is left.
void run_pending_callbacks(QuorEventLoop* loop) {
  std::vector<QuorEventLoopPendingQueueItem>& queue = loop->pending_queue;
  for (size_t i = 0; i < queue.size(); i++) {
    QuorEventLoopPendingQueueItem entry = queue[i];  // a callback may grow the queue
    entry.callback(entry.context);
  }
  queue.clear();
}

void deliver_custom_events(QuorEventLoop* loop) {
  // Without a callback the bits stay for the one installed later.
  if (loop->custom.callback == nullptr) return;
  uint32_t events;
  {
    CriticalSection critical;
    events = loop->custom.events;
    loop->custom.events = 0;
  }
  loop->custom.callback(events, loop->custom.context);
}

uint32_t wait_time(QuorEventLoop* loop) {
  uint32_t timers = quor_event_loop_timers_get_wait_time(loop);
  uint32_t tick = quor_event_loop_tick_get_wait_time(loop);
  return timers < tick ? timers : tick;
}

bool signal_handler(uint32_t signal, void* /*arg*/, void* context) {
  quor_assert(context != nullptr);
  if (signal != QuorSignalExit) return false;
  quor_event_loop_stop(static_cast<QuorEventLoop*>(context));
  return true;
}

}  // namespace

// ---- life cycle -------------------------------------------------------------------------------

QuorEventLoop* quor_event_loop_alloc() {
  QuorThread* thread = quor_thread_get_current();
  quor_check(thread != nullptr);
  auto* loop = new QuorEventLoop{};
  loop->thread_id = quor_thread_get_current_id();
  // Whatever an earlier loop of this thread left behind is not ours.
  xTaskNotifyStateClearIndexed(nullptr, QuorEventLoopNotifyIndex);
  ulTaskNotifyValueClearIndexed(nullptr, QuorEventLoopNotifyIndex, 0xFFFFFFFFu);
  if (quor_thread_get_signal_callback(thread) == nullptr) quor_thread_set_signal_callback(thread, signal_handler, loop);
  return loop;
}

void quor_event_loop_free(QuorEventLoop* loop) {
  check_owner(loop);
  quor_check(loop->state == QuorEventLoopStateStopped);

  QuorThread* thread = quor_thread_get_current();
  if (thread->signal_callback == signal_handler && thread->signal_context == loop) {
    quor_thread_set_signal_callback(thread, nullptr, nullptr);
  }

  quor_event_loop_timers_apply_requests(loop);
  quor_check(!quor_event_loop_timers_any_armed(loop));
  quor_check(loop->waiting_list.first == nullptr);

  // Subscriptions the owner left are dropped; their objects forget the loop.
  for (auto& entry : loop->tree) {
    {
      CriticalSection critical;
      unlink_from_object(entry.second);
    }
    delete entry.second;
  }
  loop->tree.clear();
  loop->pending_queue.clear();

  uint32_t flags = 0;
  if (xTaskNotifyWaitIndexed(QuorEventLoopNotifyIndex, 0, QuorEventLoopFlagAll, &flags, 0) == pdTRUE &&
      (flags & QuorEventLoopFlagAll) != 0) {
    quor_log_print_format(QuorLogLevelDebug, kTag, "Some events were not processed: 0x%lx",
                          static_cast<unsigned long>(flags & QuorEventLoopFlagAll));
  }
  delete loop;
}

void quor_event_loop_run(QuorEventLoop* loop) {
  check_owner(loop);
  quor_event_loop_tick_start(loop);
  loop->state = QuorEventLoopStateRunning;

  for (;;) {
    uint32_t flags = 0;
    if (xTaskNotifyWaitIndexed(QuorEventLoopNotifyIndex, 0, QuorEventLoopFlagAll, &flags, wait_time(loop)) == pdTRUE) {
      if (flags & QuorEventLoopFlagStop) {
        // Whatever else came with the stop is left alone.
        loop->state = QuorEventLoopStateStopped;
        return;
      }
      if (flags & QuorEventLoopFlagEvent) process_waiting_list(loop);
      if (flags & QuorEventLoopFlagTimer) quor_event_loop_timers_apply_requests(loop);
      if (flags & QuorEventLoopFlagPending) run_pending_callbacks(loop);
      if (flags & QuorEventLoopFlagCustom) deliver_custom_events(loop);
    }
    if (!quor_event_loop_timers_fire_one(loop)) quor_event_loop_tick_process(loop);
  }
}

void quor_event_loop_stop(QuorEventLoop* loop) {
  quor_check(loop != nullptr);
  quor_event_loop_notify(loop, QuorEventLoopFlagStop);
}

// ---- subscriptions ----------------------------------------------------------------------------

void quor_event_loop_subscribe_message_queue(QuorEventLoop* loop, QuorMessageQueue* queue, QuorEventLoopEvent event,
                                             QuorEventLoopEventCallback callback, void* context) {
  subscribe(loop, queue, &quor_message_queue_event_loop_contract, event, callback, context);
}

void quor_event_loop_subscribe_stream_buffer(QuorEventLoop* loop, QuorStreamBuffer* stream_buffer,
                                             QuorEventLoopEvent event, QuorEventLoopEventCallback callback,
                                             void* context) {
  subscribe(loop, stream_buffer, &quor_stream_buffer_event_loop_contract, event, callback, context);
}

void quor_event_loop_subscribe_semaphore(QuorEventLoop* loop, QuorSemaphore* semaphore, QuorEventLoopEvent event,
                                         QuorEventLoopEventCallback callback, void* context) {
  subscribe(loop, semaphore, &quor_semaphore_event_loop_contract, event, callback, context);
}

void quor_event_loop_unsubscribe(QuorEventLoop* loop, void* object) {
  check_owner(loop);
  auto found = loop->tree.find(object);
  quor_check(found != loop->tree.end());
  QuorEventLoopItem* item = found->second;
  quor_check(item->owner == loop);
  loop->tree.erase(found);

  bool free_now;
  {
    CriticalSection critical;
    unlink_from_object(item);
    if (is_waiting(loop->waiting_list, item)) waiting_remove(loop->waiting_list, item);
    // The item whose callback runs is freed by the loop once it returns.
    free_now = item != loop->current_item;
    if (!free_now) item->owner = nullptr;
  }
  if (free_now) delete item;
}

bool quor_event_loop_is_subscribed(QuorEventLoop* loop, void* object) {
  check_owner(loop);
  return loop->tree.find(object) != loop->tree.end();
}

// ---- pending callbacks and custom events ---------------------------------------------------------

void quor_event_loop_pend_callback(QuorEventLoop* loop, QuorEventLoopPendingCallback callback, void* context) {
  check_owner(loop);
  quor_check(callback != nullptr);
  loop->pending_queue.push_back({callback, context});
  quor_event_loop_notify(loop, QuorEventLoopFlagPending);
}

void quor_event_loop_set_custom_event_callback(QuorEventLoop* loop, QuorEventLoopCustomCallback callback,
                                               void* context) {
  check_owner(loop);
  quor_check(callback != nullptr);
  bool pending;
  {
    CriticalSection critical;
    loop->custom.callback = callback;
    loop->custom.context = context;
    pending = loop->custom.events != 0;
  }
  if (pending) quor_event_loop_notify(loop, QuorEventLoopFlagCustom);
}

void quor_event_loop_set_custom_event(QuorEventLoop* loop, uint32_t events) {
  quor_check(loop != nullptr);
  {
    CriticalSection critical;
    loop->custom.events |= events;
  }
  quor_event_loop_notify(loop, QuorEventLoopFlagCustom);
}

// ---- notifications ------------------------------------------------------------------------------

void quor_event_loop_notify(QuorEventLoop* loop, uint32_t flags) {
  quor_check(loop != nullptr);
  auto task = static_cast<TaskHandle_t>(loop->thread_id);
  if (xPortIsInsideInterrupt()) {
    BaseType_t woken = pdFALSE;
    xTaskNotifyIndexedFromISR(task, QuorEventLoopNotifyIndex, flags, eSetBits, &woken);
    portYIELD_FROM_ISR(woken);
  } else {
    xTaskNotifyIndexed(task, QuorEventLoopNotifyIndex, flags, eSetBits);
  }
}

void quor_event_loop_item_notify(QuorEventLoopItem* item) {
  quor_check(item != nullptr);
  QuorEventLoop* owner;
  {
    CriticalSection critical;
    owner = item->owner;
    quor_assert(owner != nullptr);
    if (!is_waiting(owner->waiting_list, item)) waiting_append(owner->waiting_list, item);
  }
  // Also when it was already waiting: the loop may have taken the flag.
  quor_event_loop_notify(owner, QuorEventLoopFlagEvent);
}
