/*
 * Holds one fixed-size value, zeroed at alloc and stored after the struct in the same allocation,
 * behind a normal mutex, plus a doubly linked list of subscribers, oldest first. Acquire locks and
 * hands out the value for change in place. Release, called by the same thread, runs each
 * subscriber on the new value and then unlocks. Get copies the value under the lock. Subscribe
 * appends a callback and calls it once with the current value. Waiting more than 5000 ms for the
 * lock crashes.
 */
#include "quor/core/state.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/mutex.h"
#include "quor/core/thread.h"

// A state held longer than this by one thread is a bug (or a deadlock): the
// next thread that waits for it crashes instead of hanging.
constexpr uint32_t kStateLockTimeoutMs = 5000;

struct QuorStateSub {
  QuorState* state;
  QuorStateCallback callback;
  void* context;
  QuorStateSub* prev;
  QuorStateSub* next;
};

struct QuorStateSubList {
  QuorStateSub* head;
  QuorStateSub* tail;
};

// The value lives in the flexible array at the end, aligned to 8 so it can hold 8-byte-aligned
// types.
struct QuorState {
  QuorMutex* mutex;
  QuorStateSubList sub_list;
  size_t item_size;
  alignas(8) uint8_t item[];  // in the same allocation
};

static bool held_by_caller(QuorState* state) {
  QuorThreadId owner = quor_mutex_get_owner(state->mutex);
  // Null means unheld, which is never the caller.
  return owner != nullptr && owner == quor_thread_get_current_id();
}

static void state_lock(QuorState* state) {
  // A callback re-entering its own state would wait for itself.
  quor_check(!held_by_caller(state));
  // A failed or timed-out wait fails the check.
  quor_check(quor_mutex_acquire(state->mutex, quor_ms_to_ticks(kStateLockTimeoutMs)) == QuorStatusOk);
}

static void state_unlock(QuorState* state) { quor_check(quor_mutex_release(state->mutex) == QuorStatusOk); }

QuorState* quor_state_alloc(size_t item_size) {
  quor_check(item_size != 0);
  // The value follows the struct: item_size 12 allocates sizeof(QuorState) + 12.
  auto* state = static_cast<QuorState*>(malloc(sizeof(QuorState) + item_size));
  state->mutex = quor_mutex_alloc(QuorMutexTypeNormal);
  state->sub_list = {};
  state->item_size = item_size;
  memset(state->item, 0, item_size);
  return state;
}

void* quor_state_acquire(QuorState* state) {
  quor_check(state != nullptr);
  state_lock(state);
  return state->item;
}

void quor_state_release(QuorState* state) {
  quor_check(state != nullptr);
  // Only the thread that acquired the value can release it.
  quor_check(held_by_caller(state));
  for (QuorStateSub* sub = state->sub_list.head; sub != nullptr; sub = sub->next) {
    // Callbacks run in subscription order with the lock held and see the value as it stands after
    // the change.
    sub->callback(state->item, sub->context);
  }
  state_unlock(state);
}

void quor_state_get(QuorState* state, void* item_out) {
  quor_check(state != nullptr);
  quor_check(item_out != nullptr);
  state_lock(state);
  memcpy(item_out, state->item, state->item_size);
  state_unlock(state);
}

QuorStateSub* quor_state_subscribe(QuorState* state, QuorStateCallback callback, void* context) {
  quor_check(state != nullptr);
  quor_check(callback != nullptr);
  state_lock(state);
  auto* sub = static_cast<QuorStateSub*>(malloc(sizeof(QuorStateSub)));
  *sub = {state, callback, context, state->sub_list.tail, nullptr};
  if (state->sub_list.tail != nullptr) {
    state->sub_list.tail->next = sub;
  } else {
    state->sub_list.head = sub;
  }
  state->sub_list.tail = sub;
  // The new subscriber sees the current value at once, before any change.
  callback(state->item, context);
  state_unlock(state);
  return sub;
}

void quor_state_unsubscribe(QuorStateSub* sub) {
  quor_check(sub != nullptr);
  QuorState* state = sub->state;
  state_lock(state);
  QuorStateSubList& list = state->sub_list;
  // Removing the only node leaves both head and tail null; at either end, the matching list
  // pointer moves to the neighbour.
  if (sub->prev != nullptr) {
    sub->prev->next = sub->next;
  } else {
    list.head = sub->next;
  }
  if (sub->next != nullptr) {
    sub->next->prev = sub->prev;
  } else {
    list.tail = sub->prev;
  }
  state_unlock(state);
  // Freed after unlocking, since release can no longer reach the unlinked node.
  free(sub);
}
