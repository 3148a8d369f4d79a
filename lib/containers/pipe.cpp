/*
 * Implements the two-sided byte pipe. pipe_alloc_ex builds two stream buffers crossed between the
 * sides, so each side sends into the buffer the other receives from, plus one shared block with
 * two liveness semaphores, a mutex and a count of live sides. The pipe reads as open while Alice's
 * token still has its count of 1. The first pipe_free takes both tokens, which makes both sides
 * see a broken pipe, and the second free releases the buffers, semaphores, mutex and shared block.
 * Sends and receives go through transfer, and notifications need pipe_attach_to_event_loop first
 * and pipe_detach_from_event_loop before pipe_free.
 */
#include "containers/pipe.h"

#include "quor/core/check.h"
#include "quor/core/common.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "quor/core/mutex.h"
#include "quor/core/semaphore.h"
#include "quor/core/stream_buffer.h"
#include "quor/core/thread.h"

namespace {

// Turned into ticks for each side in side_alloc.
constexpr uint32_t kStateCheckPeriodMs = 100;

PipeSide* side_alloc(PipeRole role, PipeShared* shared, QuorStreamBuffer* sending, QuorStreamBuffer* receiving) {
  // Value-initialised, so the event loop, the callback context and the three callbacks start null.
  auto* side = new PipeSide{};
  side->role = role;
  side->shared = shared;
  side->sending = sending;
  side->receiving = receiving;
  side->state_check_period = quor_ms_to_ticks(kStateCheckPeriodMs);
  return side;
}

// This side's own liveness token: it becomes releasable when the other side
// is freed, which is what the broken notification listens for.
QuorSemaphore* own_token(PipeSide* side) {
  return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

// Moves `length` bytes through `step` (one time-limited send or receive),
// pass after pass, until done or until a pass moves nothing on a broken pipe.
template <typename Step>
size_t transfer(PipeSide* side, size_t length, Step step) {
  // Example: sending 10 bytes with 4 free moves 4 on the first pass, and further passes wait up to
  // state_check_period each; if the peer is freed, the next pass that moves nothing returns 4.
  size_t moved = 0;
  while (moved < length) {
    const size_t now = step(moved, length - moved, side->state_check_period);
    moved += now;
    // A pass that moves nothing on an open pipe just tries again, so the call waits until bytes
    // move or the pipe breaks.
    if (now == 0 && pipe_state(side) == PipeStateBroken) break;
  }
  return moved;
}

// The event loop passes the subscribed object first, which is ignored; the side comes back as the
// context, and its callback slot is read at dispatch time.
void on_receiving_level(void*, void* context) {
  auto* side = static_cast<PipeSide*>(context);
  side->on_data_arrived(side, side->callback_context);
}

void on_sending_level(void*, void* context) {
  auto* side = static_cast<PipeSide*>(context);
  side->on_space_freed(side, side->callback_context);
}

void on_token_releasable(void*, void* context) {
  auto* side = static_cast<PipeSide*>(context);
  side->on_pipe_broken(side, side->callback_context);
}

void unsubscribe_if_subscribed(PipeSide* side, void* object) {
  // Makes clearing or replacing a notification that was never set a no-op rather than an error.
  if (quor_event_loop_is_subscribed(side->event_loop, object)) quor_event_loop_unsubscribe(side->event_loop, object);
}

// Stores `callback` in `slot` (one of the side's three) and subscribes what
// tells of it: data arrived = the receiving buffer's In level, space freed =
// the sending buffer's Out level, broken = the side's own token's Out level
// (it can be given back once the other side took it on its free). The side
// must be attached and `flags` carry no direction bits; the earlier
// subscription goes first, and a null callback leaves none.
void set_notification(PipeSide* side, PipeSideCallback* slot, PipeSideCallback callback, QuorEventLoopEvent flags) {
  quor_check(side != nullptr);
  quor_check(side->event_loop != nullptr);
  // Direction bits are refused because this function adds In or Out itself, depending on the slot.
  quor_check((flags & ~(QuorEventLoopEventFlagEdge | QuorEventLoopEventFlagOnce)) == 0);
  QuorEventLoop* loop = side->event_loop;
  if (slot == &side->on_data_arrived) {
    unsubscribe_if_subscribed(side, side->receiving);
    if (callback != nullptr) {
      quor_event_loop_subscribe_stream_buffer(loop, side->receiving, QuorEventLoopEventIn | flags, on_receiving_level,
                                              side);
    }
  } else if (slot == &side->on_space_freed) {
    unsubscribe_if_subscribed(side, side->sending);
    if (callback != nullptr) {
      quor_event_loop_subscribe_stream_buffer(loop, side->sending, QuorEventLoopEventOut | flags, on_sending_level, side);
    }
  } else {
    unsubscribe_if_subscribed(side, own_token(side));
    if (callback != nullptr) {
      quor_event_loop_subscribe_semaphore(loop, own_token(side), QuorEventLoopEventOut | flags, on_token_releasable,
                                          side);
    }
  }
  *slot = callback;
}

// Blocks until all bytes fit or the pipe breaks; the byte count returned by pipe_send is dropped.
void stdout_write(const char* data, size_t size, void* context) {
  pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t stdin_read(char* buffer, size_t size, uint32_t /*timeout: a pipe's reader waits for its bytes*/,
                  void* context) {
  return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
  const PipeSideReceiveSettings settings{capacity, trigger_level};
  return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
  // The Alice-to-Bob buffer is sized by Bob's settings because Bob reads from it, and the
  // Bob-to-Alice buffer is sized by Alice's.
  QuorStreamBuffer* alice_to_bob = quor_stream_buffer_alloc(bob.capacity, bob.trigger_level);
  QuorStreamBuffer* bob_to_alice = quor_stream_buffer_alloc(alice.capacity, alice.trigger_level);

  auto* shared = new PipeShared{};
  shared->instance_count = quor_semaphore_alloc(1, 1);
  shared->bobs_instance_count = quor_semaphore_alloc(1, 1);
  shared->state_transition = quor_mutex_alloc(QuorMutexTypeNormal);
  shared->force_broken = false;
  shared->sides_alive = 2;

  // Crossed buffers: Alice sends into the buffer Bob receives from, and the other way round.
  return {side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
          side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob)};
}

void pipe_free(PipeSide* side) {
  quor_check(side != nullptr);
  quor_check(side->event_loop == nullptr);
  PipeShared* shared = side->shared;

  // The mutex makes the two frees take turns, so exactly one of them sees sides_alive reach 0.
  quor_check(quor_mutex_acquire(shared->state_transition, QuorWaitForever) == QuorStatusOk);
  // Taking both tokens marks the pipe broken for both sides; a token taken by
  // the first free stays taken.
  quor_semaphore_acquire(shared->instance_count, 0);
  quor_semaphore_acquire(shared->bobs_instance_count, 0);
  // On the second free both zero-time-out acquires fail and are ignored, since the tokens are
  // already at 0.
  shared->sides_alive--;
  const bool last = shared->sides_alive == 0;
  quor_mutex_release(shared->state_transition);

  if (last) {
    // Whichever side is last, its sending and receiving buffers are the pipe's two buffers, so
    // both go here.
    quor_stream_buffer_free(side->sending);
    quor_stream_buffer_free(side->receiving);
    quor_semaphore_free(shared->instance_count);
    quor_semaphore_free(shared->bobs_instance_count);
    quor_mutex_free(shared->state_transition);
    delete shared;
  }
  delete side;
}

PipeState pipe_state(PipeSide* side) {
  quor_check(side != nullptr);
  PipeShared* shared = side->shared;
  if (shared->force_broken.load()) return PipeStateBroken;
  // Both frees take Alice's token, so reading that one token reveals a break by either side.
  return quor_semaphore_get_count(shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

size_t pipe_send(PipeSide* side, const void* data, size_t length) {
  quor_check(side != nullptr);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The offset moves forward by each pass's count, so every pass continues where the previous one
  // stopped.
  return transfer(side, length, [&](size_t offset, size_t remaining, uint32_t timeout) {
    return quor_stream_buffer_send(side->sending, bytes + offset, remaining, timeout);
  });
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
  quor_check(side != nullptr);
  auto* bytes = static_cast<uint8_t*>(data);
  return transfer(side, length, [&](size_t offset, size_t remaining, uint32_t timeout) {
    return quor_stream_buffer_receive(side->receiving, bytes + offset, remaining, timeout);
  });
}

size_t pipe_bytes_available(PipeSide* side) {
  quor_check(side != nullptr);
  return quor_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
  quor_check(side != nullptr);
  return quor_stream_buffer_spaces_available(side->sending);
}

// Both callbacks keep `side` as their context, so they must be cleared before this side is freed.
void pipe_install_as_stdio(PipeSide* side) {
  quor_check(side != nullptr);
  quor_thread_set_stdout_callback(stdout_write, side);
  quor_thread_set_stdin_callback(stdin_read, side);
}

void pipe_attach_to_event_loop(PipeSide* side, QuorEventLoop* loop) {
  quor_check(side != nullptr);
  quor_check(loop != nullptr);
  // A side can be attached to only one loop; attaching it a second time fails the check.
  quor_check(side->event_loop == nullptr);
  side->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* side) {
  quor_check(side != nullptr);
  quor_check(side->event_loop != nullptr);
  // Removes whichever of the three subscriptions exist, so pipe_free's check on event_loop can
  // then pass.
  unsubscribe_if_subscribed(side, side->receiving);
  unsubscribe_if_subscribed(side, side->sending);
  unsubscribe_if_subscribed(side, own_token(side));
  side->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
  quor_check(side != nullptr);
  side->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, QuorEventLoopEvent flags) {
  set_notification(side, &side->on_data_arrived, callback, flags);
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, QuorEventLoopEvent flags) {
  set_notification(side, &side->on_space_freed, callback, flags);
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, QuorEventLoopEvent flags) {
  set_notification(side, &side->on_pipe_broken, callback, flags);
}
