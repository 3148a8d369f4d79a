// Shared state: one value of fixed size behind a mutex. Writers change it in
// place between acquire and release; every subscriber is called with the new
// value on release, and a new subscriber at once with the current value, so
// it never misses the state it starts from.
//
// Callbacks run in the writer's thread with the state's (non-recursive) lock
// held: they must not use the same state again (that is a check failure) and
// should only copy the value or raise an event for their own loop. Not for
// interrupt handlers.
#pragma once

#include <stddef.h>

struct QuorState;
struct QuorStateSub;

// `item` points at the state's value, valid only during the call.
typedef void (*QuorStateCallback)(const void* item, void* context);

// A state holding `item_size` (non-zero) zero bytes. Lives as long as its
// owner; there is no free.
QuorState* quor_state_alloc(size_t item_size);

// Locks the state (waiting at most 5 s, a crash after that) and returns the
// value for reading and writing in place.
void* quor_state_acquire(QuorState* state);
// After an acquire by the same thread: notifies every subscriber, in the
// order they subscribed, then unlocks.
void quor_state_release(QuorState* state);

// Copies the value into `item_out` (item_size bytes).
void quor_state_get(QuorState* state, void* item_out);

// The callback is called once with the current value before this returns.
QuorStateSub* quor_state_subscribe(QuorState* state, QuorStateCallback callback, void* context);
// Removes and frees the subscription.
void quor_state_unsubscribe(QuorStateSub* sub);
