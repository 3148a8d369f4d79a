// The event loop: the single-threaded dispatcher every service is built on.
// A service allocates one loop in its thread, subscribes to the queues,
// stream buffers and semaphores it reads, arms timers, and runs the loop;
// other threads and interrupts reach it only through those objects, custom
// event bits and the stop request.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "quor/core/common.h"
#include "quor/core/event_loop_link.h"
#include "quor/core/event_loop_timer.h"
#include "quor/core/thread.h"

struct QuorMessageQueue;
struct QuorStreamBuffer;
struct QuorSemaphore;

enum QuorEventLoopFlag : uint32_t {
  QuorEventLoopFlagEvent = 1,
  QuorEventLoopFlagStop = 2,
  QuorEventLoopFlagTimer = 4,
  QuorEventLoopFlagPending = 8,
  QuorEventLoopFlagCustom = 16,
  QuorEventLoopFlagAll = 0x1F,
};

// Task notification index that belongs to event loops.
constexpr uint32_t QuorEventLoopNotifyIndex = 2;

enum QuorEventLoopState : uint8_t {
  QuorEventLoopStateStopped = 0,
  QuorEventLoopStateRunning = 1,
};

// What processing one waiting item came to.
enum QuorEventLoopProcessStatus : uint8_t {
  QuorEventLoopProcessStatusComplete = 0,
  QuorEventLoopProcessStatusIncomplete = 1,  // the level still holds: queue the item again
  QuorEventLoopProcessStatusFreeLater = 2,   // unsubscribed during its own callback: free it now
};

// Signals the loop's thread signal handler understands.
enum QuorSignal : uint32_t {
  QuorSignalExit = 0,
  QuorSignalAboutToExit = 1,
  QuorSignalCustom = 100,
};

typedef void (*QuorEventLoopEventCallback)(void* object, void* context);
typedef void (*QuorEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*QuorEventLoopPendingCallback)(void* context);

struct QuorEventLoopItem {
  QuorEventLoop* owner;  // cleared when the item must be freed after its running callback
  QuorEventLoopEvent event;
  void* object;
  const QuorEventLoopContract* contract;
  QuorEventLoopEventCallback callback;
  void* callback_context;
  QuorEventLoopItem* waiting_prev;
  QuorEventLoopItem* waiting_next;
};

// Items that were notified and wait for their turn, oldest first.
struct QuorEventLoopWaitingList {
  QuorEventLoopItem* first;
  QuorEventLoopItem* last;
};

struct QuorEventLoopPendingQueueItem {
  QuorEventLoopPendingCallback callback;
  void* context;
};

struct QuorEventLoopCustom {
  uint32_t events;  // raised and not yet delivered
  QuorEventLoopCustomCallback callback;
  void* context;
};

struct QuorEventLoop {
  QuorThreadId thread_id;  // the owner: the thread that allocated the loop
  volatile QuorEventLoopState state;
  QuorEventLoopItem* volatile current_item;  // the subscription whose callback runs
  std::map<void*, QuorEventLoopItem*> tree;  // subscriptions by object address
  QuorEventLoopWaitingList waiting_list;
  QuorEventLoopTimerList timer_list;   // armed timers, soonest first
  QuorEventLoopTimerList timer_queue;  // timers with a request, oldest first
  std::vector<QuorEventLoopPendingQueueItem> pending_queue;
  QuorEventLoopTick tick;
  QuorEventLoopCustom custom;
};

// ---- owner thread only ---------------------------------------------------------------------

QuorEventLoop* quor_event_loop_alloc();
void quor_event_loop_free(QuorEventLoop* loop);
// Dispatches until the loop is stopped.
void quor_event_loop_run(QuorEventLoop* loop);

// One subscription per object per loop, one direction (In or Out) per
// subscription, optionally with QuorEventLoopEventFlagEdge and
// QuorEventLoopEventFlagOnce.
void quor_event_loop_subscribe_message_queue(QuorEventLoop* loop, QuorMessageQueue* queue, QuorEventLoopEvent event,
                                             QuorEventLoopEventCallback callback, void* context);
void quor_event_loop_subscribe_stream_buffer(QuorEventLoop* loop, QuorStreamBuffer* stream_buffer,
                                             QuorEventLoopEvent event, QuorEventLoopEventCallback callback,
                                             void* context);
void quor_event_loop_subscribe_semaphore(QuorEventLoop* loop, QuorSemaphore* semaphore, QuorEventLoopEvent event,
                                         QuorEventLoopEventCallback callback, void* context);
void quor_event_loop_unsubscribe(QuorEventLoop* loop, void* object);
bool quor_event_loop_is_subscribed(QuorEventLoop* loop, void* object);

// Runs `callback(context)` in the next pass of the loop.
void quor_event_loop_pend_callback(QuorEventLoop* loop, QuorEventLoopPendingCallback callback, void* context);
void quor_event_loop_set_custom_event_callback(QuorEventLoop* loop, QuorEventLoopCustomCallback callback,
                                               void* context);

// ---- any thread or interrupt -----------------------------------------------------------------

void quor_event_loop_stop(QuorEventLoop* loop);
// ORs `events` into the bits the custom callback receives next.
void quor_event_loop_set_custom_event(QuorEventLoop* loop, uint32_t events);

// Sets flag bits in the loop thread's notification; any context.
void quor_event_loop_notify(QuorEventLoop* loop, uint32_t flags);
// Queues a notified item on its loop and wakes the loop; any context.
void quor_event_loop_item_notify(QuorEventLoopItem* item);
