// Threads of the runtime: the only way the firmware creates threads. A
// thread is allocated, configured while stopped, started, and once its body
// returns, handed to the reaper, which deletes the kernel task.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "quor/core/common.h"

struct QuorString;
struct QuorEventLoopLink;

// Values 0 to 3; the header's rule that setters need a stopped thread refers to
// QuorThreadStateStopped.
enum QuorThreadState : uint8_t {
  QuorThreadStateStopped = 0,
  QuorThreadStateStopping = 1,
  QuorThreadStateStarting = 2,
  QuorThreadStateRunning = 3,
};

// Kernel priority numbers: the everyday levels 14 to 18 sit next to each other, with Idle at 0 and
// Isr at 31, above the timer task's 30 named in the timer header.
enum QuorThreadPriority : uint8_t {
  QuorThreadPriorityIdle = 0,
  QuorThreadPriorityInit = 4,
  QuorThreadPriorityLowest = 14,
  QuorThreadPriorityLow = 15,
  QuorThreadPriorityNormal = 16,
  QuorThreadPriorityHigh = 17,
  QuorThreadPriorityHighest = 18,
  QuorThreadPriorityIsr = 31,
};

// Holds a kernel task handle, since the thread list passes one to quor_thread_get_appid; because
// the task container comes first in QuorThread, a runtime thread's id and its QuorThread share one
// address.
typedef void* QuorThreadId;
struct QuorThread;

typedef int32_t (*QuorThreadCallback)(void* context);
typedef void (*QuorThreadStateCallback)(QuorThread* thread, QuorThreadState state, void* context);
typedef bool (*QuorThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*QuorThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*QuorThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

struct QuorThreadStdout {
  QuorThreadStdoutWriteCallback write_callback;
  QuorString* buffer;  // the pending partial line
  void* context;
};

struct QuorThreadStdin {
  QuorThreadStdinReadCallback read_callback;
  QuorString* unread_buffer;  // pushed-back input
  void* context;
};

struct QuorThread {
  StaticTask_t container;  // first: a thread and its task handle share one address
  StackType_t* stack_buffer;
  // Volatile, so every read goes back to memory, as needed when one thread polls a state that
  // another thread changes.
  volatile QuorThreadState state;
  int32_t ret;
  QuorThreadCallback callback;
  void* context;
  QuorThreadStateCallback state_callback;
  void* state_context;
  QuorThreadSignalCallback signal_callback;
  void* signal_context;
  char* name;
  char* appid;
  QuorThreadPriority priority;
  size_t stack_size;
  size_t heap_size;
  QuorThreadStdout output;
  QuorThreadStdin input;
  bool is_service;
  bool heap_trace_enabled;
};

// Allocation and set-up (setters need a stopped thread).
QuorThread* quor_thread_alloc();
QuorThread* quor_thread_alloc_ex(const char* name, uint32_t stack_size, QuorThreadCallback callback, void* context);
QuorThread* quor_thread_alloc_service(const char* name, uint32_t stack_size, QuorThreadCallback callback,
                                      void* context);
void quor_thread_free(QuorThread* thread);
void quor_thread_set_name(QuorThread* thread, const char* name);
void quor_thread_set_appid(QuorThread* thread, const char* appid);
void quor_thread_set_stack_size(QuorThread* thread, size_t stack_size);
void quor_thread_set_callback(QuorThread* thread, QuorThreadCallback callback);
void quor_thread_set_context(QuorThread* thread, void* context);
void quor_thread_set_priority(QuorThread* thread, QuorThreadPriority priority);
void quor_thread_set_state_callback(QuorThread* thread, QuorThreadStateCallback callback);
void quor_thread_set_state_context(QuorThread* thread, void* context);
void quor_thread_set_signal_callback(QuorThread* thread, QuorThreadSignalCallback callback, void* context);

// Running.
void quor_thread_start(QuorThread* thread);
bool quor_thread_join(QuorThread* thread);
QuorThreadState quor_thread_get_state(QuorThread* thread);
QuorThreadId quor_thread_get_id(QuorThread* thread);
QuorThreadSignalCallback quor_thread_get_signal_callback(QuorThread* thread);
QuorThreadId quor_thread_get_current_id();
QuorThread* quor_thread_get_current();
const char* quor_thread_get_appid(QuorThreadId thread_id);
uint32_t quor_thread_get_stack_space(QuorThreadId thread_id);
void quor_thread_suspend(QuorThreadId thread_id);
// quor_init calls this before the log and record set-up, while the scheduler has not yet started.
void quor_thread_init();
// Never returns; quor_background runs it as its whole body.
[[noreturn]] void quor_thread_scrub();

// Thread flags (task notification index 1).
uint32_t quor_thread_flags_set(QuorThreadId thread_id, uint32_t flags);
uint32_t quor_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Standard streams of the calling thread.
void quor_thread_set_stdout_callback(QuorThreadStdoutWriteCallback callback, void* context);
void quor_thread_set_stdin_callback(QuorThreadStdinReadCallback callback, void* context);
size_t quor_thread_stdout_write(const char* data, size_t size);
int32_t quor_thread_stdout_flush();
size_t quor_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

// Thread list, for the `top` command.
struct QuorThreadListItem {
  // Null when the task's thread-local slot 2 holds no pointer; heap then reads 0.
  QuorThread* thread;
  const char* app_id;
  const char* name;
  uint32_t priority;
  // The stack base address cut to 32 bits.
  uint32_t stack_address;
  size_t heap;
  // In bytes: end of stack minus base plus one 4-byte word.
  uint32_t stack_size;
  // In bytes: the kernel's high-water mark in words times 4.
  uint32_t stack_min_free;
  const char* state;
  // Percent of run time between the last two enumerations; 0 on a task's first sighting, because
  // its previous counter is still 0.
  float cpu;
  // The run-time counters from the previous and the latest enumeration.
  uint32_t counter_previous;
  uint32_t counter_current;
  // Tick of the enumeration that last saw the task; a mismatch makes that enumeration drop the
  // item.
  uint32_t tick;
};
struct QuorThreadList;
QuorThreadList* quor_thread_list_alloc();
void quor_thread_list_free(QuorThreadList* list);
size_t quor_thread_list_size(QuorThreadList* list);
// Position must be below the list size. The item stays owned by the list, and a later enumerate
// frees it once its task is no longer seen.
QuorThreadListItem* quor_thread_list_get_at(QuorThreadList* list, size_t position);
// A fraction, not a percent: ISR time over total run time between the last two enumerations, e.g.
// 300 of 10000 gives 0.03; 0 when no run time has passed.
float quor_thread_list_get_isr_time(QuorThreadList* list);
// Always returns true. Each call shifts the previous/current pairs, so CPU figures need at least
// two calls.
bool quor_thread_enumerate(QuorThreadList* list);
