// Pipes: a bidirectional byte channel between two threads, two stream
// buffers with one side for each party (Alice and Bob). The command line
// connects a shell to whatever carries its bytes through one.
//
// Each side is used by one thread at a time and freed by its party; the
// shared block and both buffers go with the last side. From the moment
// either side is freed the pipe is broken for good: sends return short once
// nothing more fits, receives return what was buffered and then short.
// Blocked operations re-check the state every 100 ms, so a party waiting on
// a vanished peer returns within that period.
//
// Misuse (a null side, attaching twice, detaching or setting a callback on
// an unattached side, freeing an attached side, direction bits in callback
// flags) is a failed check.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "quor/core/event_loop_link.h"

struct QuorEventLoop;
struct QuorMutex;
struct QuorSemaphore;
struct QuorStreamBuffer;

enum PipeRole : uint8_t {
  PipeRoleAlice = 0,
  PipeRoleBob = 1,
};

enum PipeState : uint8_t {
  PipeStateOpen = 0,
  PipeStateBroken = 1,
};

// What one side receives: the capacity in bytes of the stream buffer it reads
// from, and its trigger level (bytes present before a blocked reader wakes).
struct PipeSideReceiveSettings {
  size_t capacity;
  size_t trigger_level;
};

struct PipeSide;

// A side's notifications, on its event loop's thread; `context` is the
// side's callback context.
typedef void (*PipeSideCallback)(PipeSide* side, void* context);
typedef PipeSideCallback PipeSideDataArrivedCallback;
typedef PipeSideCallback PipeSideSpaceFreedCallback;
typedef PipeSideCallback PipeSideBrokenCallback;

struct PipeSideBundle {
  PipeSide* alices_side;
  PipeSide* bobs_side;
};

// One per pipe, owned jointly by the two sides.
struct PipeShared {
  QuorSemaphore* instance_count;       // Alice's liveness token: max 1, count 1 while the pipe is open
  QuorSemaphore* bobs_instance_count;  // Bob's liveness token, the same way
  QuorMutex* state_transition;         // serialises the two frees
  std::atomic<bool> force_broken;      // reads as broken when set; nothing here sets it
  int sides_alive;                     // guarded by state_transition
};

// One per party.
struct PipeSide {
  PipeRole role;
  PipeShared* shared;
  QuorStreamBuffer* sending;    // the other side's receiving buffer
  QuorStreamBuffer* receiving;  // the buffer this side reads from
  QuorEventLoop* event_loop;    // null while detached
  void* callback_context;
  PipeSideDataArrivedCallback on_data_arrived;
  PipeSideSpaceFreedCallback on_space_freed;
  PipeSideBrokenCallback on_pipe_broken;
  uint32_t state_check_period;  // ticks a blocked send or receive waits before it re-checks the state
};

// Both directions with the same settings.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
// Each side's settings describe what it receives.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
// Frees the calling party's side (it must be detached from its event loop).
void pipe_free(PipeSide* side);

PipeState pipe_state(PipeSide* side);

// Blocking: returns the bytes moved, `length` unless the pipe broke.
size_t pipe_send(PipeSide* side, const void* data, size_t length);
size_t pipe_receive(PipeSide* side, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* side);   // waiting in the receiving buffer
size_t pipe_spaces_available(PipeSide* side);  // free in the sending buffer

// Makes this side the calling thread's standard output and input (reads wait
// without limit, whatever time-out the caller passes).
void pipe_install_as_stdio(PipeSide* side);

// Notifications on the event loop of the side's owner thread. `flags` takes
// only QuorEventLoopEventFlagEdge and QuorEventLoopEventFlagOnce; a null
// callback removes the notification.
void pipe_attach_to_event_loop(PipeSide* side, QuorEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* side);
void pipe_set_callback_context(PipeSide* side, void* context);
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback, QuorEventLoopEvent flags);
void pipe_set_space_freed_callback(PipeSide* side, PipeSideSpaceFreedCallback callback, QuorEventLoopEvent flags);
void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback, QuorEventLoopEvent flags);
