// Runtime threads on kernel tasks: life cycle, reaper, thread flags and
// per-thread standard streams.
#include "quor/core/thread.h"

#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/memmgr.h"
#include "quor/core/message_queue.h"
#include "quor/core/string.h"
#include "quor_hal/memory.h"
#include "task.h"

namespace {

// Thread-local slot holding the task's QuorThread. thread_body fills it, quor_thread_get_current
// and quor_thread_get_appid read it, and the reaper clears it before deleting the task. A task
// that is not a runtime thread has nothing here.
constexpr BaseType_t kThreadSlot = 2;        // thread-local storage slot of the QuorThread
// Task notification index used for thread flags, so flags do not mix with notifications on other
// indices.
constexpr UBaseType_t kFlagsIndex = 1;       // notification index of thread flags
// Stack sizes are in bytes and are handed to the kernel as 4-byte words, so this limit is 65535
// words times 4.
constexpr size_t kMaxStackSize = 262140;     // 65535 words
// Bit 31 is refused by both quor_thread_flags_set and quor_thread_flags_wait.
constexpr uint32_t kReservedFlag = 0x80000000u;
constexpr const char* kTag = "QuorThread";

// Carries finished threads from thread_body to quor_thread_scrub. quor_thread_init creates it with
// room for 8 pointers, and a put waits forever while it is full.
QuorMessageQueue* g_reaper_queue = nullptr;

// A null name stays null; any other text is copied to the heap and later released with free.
char* copy_text(const char* text) { return text ? strdup(text) : nullptr; }

// Gate used by the setters: configuration is allowed only in the Stopped state.
void require_stopped(QuorThread* thread) {
  quor_check(thread != nullptr);
  quor_check(thread->state == QuorThreadStateStopped);
}

// The state is stored before the callback runs. The callback runs in whichever task makes the
// transition: the starter, the thread itself or the reaper.
void set_state(QuorThread* thread, QuorThreadState state) {
  thread->state = state;
  if (thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Decided once at allocation. In All mode every new thread is traced; in Tree mode only one
// created by a traced runtime thread; otherwise none.
bool trace_heap_for_new_thread() {
  switch (quor_hal_memory_get_heap_track_mode()) {
    case QuorHalMemoryHeapTrackModeAll:
      return true;
    case QuorHalMemoryHeapTrackModeTree: {
      QuorThread* parent = quor_thread_get_current();
      return parent != nullptr && parent->heap_trace_enabled;
    }
    default:
      return false;
  }
}

// Threads made before the scheduler starts get "driver". Later ones copy their creator's appid, or
// get "unknown" when the creator is not a runtime thread or has no appid.
const char* initial_appid() {
  if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return "driver";
  QuorThread* current = quor_thread_get_current();
  return current && current->appid ? current->appid : "unknown";
}

// Set-up shared by both allocators: fresh stdout and pushed-back stdin buffers, the inherited
// appid, normal priority and the heap-trace choice.
void init_common(QuorThread* thread) {
  thread->output.buffer = quor_string_alloc();
  thread->input.unread_buffer = quor_string_alloc();
  thread->appid = copy_text(initial_appid());
  thread->priority = QuorThreadPriorityNormal;
  thread->heap_trace_enabled = trace_heap_for_new_thread();
}

// Entry of each runtime task, run on the thread's own stack. It drives the state from Starting
// through Running to Stopping, then hands the thread to the reaper.
void thread_body(void* parameter) {
  auto* thread = static_cast<QuorThread*>(parameter);
  quor_check(thread != nullptr);
  // The slot must be empty on entry; filling it here is what makes quor_thread_get_current work
  // inside the callback.
  quor_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot) == nullptr);
  vTaskSetThreadLocalStoragePointer(nullptr, kThreadSlot, thread);

  quor_check(thread->state == QuorThreadStateStarting);
  set_state(thread, QuorThreadStateRunning);
  if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

  // The callback's return value is kept in ret for whoever joins the thread.
  thread->ret = thread->callback(thread->context);
  if (thread->is_service) quor_crash("Service threads MUST NOT return");

  if (thread->heap_trace_enabled) {
    quor_delay_ms(33);  // let deferred frees of the body land first
    thread->heap_size = memmgr_heap_get_thread_memory(thread);
    // A non-zero balance is logged as an error; zero is logged only as information.
    quor_log_print_format(thread->heap_size ? QuorLogLevelError : QuorLogLevelInfo, kTag, "%s allocation balance: %zu",
                          thread->name ? thread->name : "Thread", thread->heap_size);
    memmgr_heap_disable_thread_trace(thread);
  }

  quor_check(thread->state == QuorThreadStateRunning);
  // Pending stdout without a line feed is sent before the thread leaves Running.
  quor_thread_stdout_flush();
  set_state(thread, QuorThreadStateStopping);

  // The task runs on stack_buffer, which quor_thread_free releases. So the reaper deletes the task
  // and only then sets Stopped, and free and join rely on that order.
  quor_check(quor_message_queue_put(g_reaper_queue, &thread, QuorWaitForever) == QuorStatusOk);
  // Suspended until the reaper deletes the task; the crash below is reached only if something
  // resumes it.
  vTaskSuspend(nullptr);
  quor_crash("You are doing it wrong");
}

// Empty writes are dropped. Without a registered callback, text goes to the log transmitter.
void stdout_target(QuorThread* thread, const char* data, size_t size) {
  if (size == 0) return;
  if (thread->output.write_callback) {
    thread->output.write_callback(data, size, thread->output.context);
  } else {
    quor_log_tx(reinterpret_cast<const uint8_t*>(data), size);
  }
}

// Sends whatever is pending, even without a line feed, and empties the buffer.
void flush_line(QuorThread* thread) {
  QuorString* line = thread->output.buffer;
  size_t size = quor_string_size(line);
  if (size == 0) return;
  stdout_target(thread, quor_string_get_cstr(line), size);
  quor_string_reset(line);
}

// Stream functions must be called from a runtime thread. A plain kernel task, or a call before the
// scheduler starts, fails this check.
QuorThread* current_runtime_thread() {
  QuorThread* thread = quor_thread_get_current();
  quor_check(thread != nullptr);
  return thread;
}

}  // namespace

// ---- allocation and set-up --------------------------------------------------------------

QuorThread* quor_thread_alloc() {
  auto* thread = static_cast<QuorThread*>(malloc(sizeof(QuorThread)));
  init_common(thread);
  return thread;
}

// Goes through the setters, so the name is copied and the stack size is bounds-checked and its
// buffer allocated.
QuorThread* quor_thread_alloc_ex(const char* name, uint32_t stack_size, QuorThreadCallback callback, void* context) {
  QuorThread* thread = quor_thread_alloc();
  quor_thread_set_name(thread, name);
  quor_thread_set_stack_size(thread, stack_size);
  quor_thread_set_callback(thread, callback);
  quor_thread_set_context(thread, context);
  return thread;
}

QuorThread* quor_thread_alloc_service(const char* name, uint32_t stack_size, QuorThreadCallback callback,
                                      void* context) {
  // Service threads come from the memory pool and set their stack size directly, skipping the size
  // checks. free, join and set_stack_size refuse them afterwards.
  auto* thread = static_cast<QuorThread*>(memmgr_alloc_from_pool(sizeof(QuorThread)));
  init_common(thread);
  thread->is_service = true;
  thread->stack_size = stack_size;
  thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
  thread->name = copy_text(name);
  thread->callback = callback;
  thread->context = context;
  return thread;
}

void quor_thread_free(QuorThread* thread) {
  require_stopped(thread);
  quor_check(!thread->is_service);
  free(thread->name);
  free(thread->appid);
  free(thread->stack_buffer);
  quor_string_free(thread->output.buffer);
  quor_string_free(thread->input.unread_buffer);
  free(thread);
}

void quor_thread_set_name(QuorThread* thread, const char* name) {
  require_stopped(thread);
  free(thread->name);
  thread->name = copy_text(name);
}

void quor_thread_set_appid(QuorThread* thread, const char* appid) {
  require_stopped(thread);
  free(thread->appid);
  thread->appid = copy_text(appid);
}

void quor_thread_set_stack_size(QuorThread* thread, size_t stack_size) {
  require_stopped(thread);
  quor_check(!thread->is_service);
  // For example, 4096 passes, 1026 fails the multiple-of-4 test and 262144 fails the maximum.
  quor_check(stack_size > 0 && stack_size <= kMaxStackSize && stack_size % 4 == 0);
  // Any earlier buffer is released before the new one is allocated, so a second call does not
  // leave two stacks behind.
  free(thread->stack_buffer);
  thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
  thread->stack_size = stack_size;
}

void quor_thread_set_callback(QuorThread* thread, QuorThreadCallback callback) {
  require_stopped(thread);
  thread->callback = callback;
}

void quor_thread_set_context(QuorThread* thread, void* context) {
  require_stopped(thread);
  thread->context = context;
}

void quor_thread_set_priority(QuorThread* thread, QuorThreadPriority priority) {
  require_stopped(thread);
  quor_check(priority <= 31);
  thread->priority = priority;
}

void quor_thread_set_state_callback(QuorThread* thread, QuorThreadStateCallback callback) {
  require_stopped(thread);
  thread->state_callback = callback;
}

void quor_thread_set_state_context(QuorThread* thread, void* context) {
  require_stopped(thread);
  thread->state_context = context;
}

void quor_thread_set_signal_callback(QuorThread* thread, QuorThreadSignalCallback callback, void* context) {
  quor_check(thread != nullptr);
  // Unlike the other setters, this one is also allowed on a running thread, but only by that
  // thread itself.
  quor_check(thread->state == QuorThreadStateStopped || thread == quor_thread_get_current());
  thread->signal_callback = callback;
  thread->signal_context = context;
}

// ---- running ------------------------------------------------------------------------------

void quor_thread_start(QuorThread* thread) {
  require_stopped(thread);
  quor_check(thread->callback != nullptr);
  quor_check(thread->stack_size > 0);
  // Starting is set in the caller before the task exists, so the state callback sees that
  // transition in the starter.
  set_state(thread, QuorThreadStateStarting);
  // The depth is given in words, so 2048 bytes become 512. The static stack buffer and the
  // thread's container back the task.
  TaskHandle_t task = xTaskCreateStatic(thread_body, thread->name, static_cast<uint32_t>(thread->stack_size / 4),
                                        thread, thread->priority, thread->stack_buffer, &thread->container);
  // The task handle must equal the QuorThread address, because ids, quor_thread_get_id and the
  // reaper convert freely between the two.
  quor_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

bool quor_thread_join(QuorThread* thread) {
  quor_check(thread != nullptr);
  quor_check(!thread->is_service);
  quor_check(thread != quor_thread_get_current());
  while (thread->state != QuorThreadStateStopped) quor_delay_tick(2);
  return true;
}

QuorThreadState quor_thread_get_state(QuorThread* thread) {
  quor_check(thread != nullptr);
  return thread->state;
}

QuorThreadId quor_thread_get_id(QuorThread* thread) {
  quor_check(thread != nullptr);
  return thread;
}

QuorThreadSignalCallback quor_thread_get_signal_callback(QuorThread* thread) {
  quor_check(thread != nullptr);
  return thread->signal_callback;
}

// Null before the scheduler runs; afterwards it is the current task's handle, whether or not that
// task is a runtime thread.
QuorThreadId quor_thread_get_current_id() {
  if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
  return xTaskGetCurrentTaskHandle();
}

QuorThread* quor_thread_get_current() {
  if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
  return static_cast<QuorThread*>(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot));
}

const char* quor_thread_get_appid(QuorThreadId thread_id) {
  if (xPortIsInsideInterrupt() || thread_id == nullptr) return "system";
  // Another task's slot is read through its handle. A task with no QuorThread yields null and so
  // "system".
  auto* thread = static_cast<QuorThread*>(pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kThreadSlot));
  if (thread == nullptr || thread->appid == nullptr) return "system";
  return thread->appid;
}

uint32_t quor_thread_get_stack_space(QuorThreadId thread_id) {
  if (xPortIsInsideInterrupt() || thread_id == nullptr) return 0;
  // The high-water mark comes in words and is turned into bytes.
  return uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) * 4;
}

void quor_thread_suspend(QuorThreadId thread_id) {
  quor_check(thread_id != nullptr);
  vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

// Must run before any runtime thread finishes, because thread_body puts the finished thread into
// this queue.
void quor_thread_init() { g_reaper_queue = quor_message_queue_alloc(8, sizeof(QuorThread*)); }

// Reaper loop. It never returns, so it occupies the task that calls it.
void quor_thread_scrub() {
  for (;;) {
    QuorThread* thread = nullptr;
    quor_check(quor_message_queue_get(g_reaper_queue, &thread, QuorWaitForever) == QuorStatusOk);
    auto task = reinterpret_cast<TaskHandle_t>(thread);
    quor_check(pvTaskGetThreadLocalStoragePointer(task, kThreadSlot) == thread);
    // The slot is cleared and the task deleted before Stopped is set, so anyone waiting for
    // Stopped finds the task already gone.
    vTaskSetThreadLocalStoragePointer(task, kThreadSlot, nullptr);
    vTaskDelete(task);
    set_state(thread, QuorThreadStateStopped);
  }
}

// ---- thread flags ----------------------------------------------------------------------------

uint32_t quor_thread_flags_set(QuorThreadId thread_id, uint32_t flags) {
  // Setting 0x1 on an empty word returns 0x1. The value is read in a second call, so it also shows
  // bits that other setters added in between.
  if (thread_id == nullptr || (flags & kReservedFlag)) return QuorFlagErrorParameter;
  auto task = static_cast<TaskHandle_t>(thread_id);
  uint32_t value = 0;
  if (xPortIsInsideInterrupt()) {
    BaseType_t woken = pdFALSE;
    // From an interrupt the FromISR variants are used, and a context switch is requested if the
    // notification woke a higher-priority task.
    xTaskNotifyIndexedFromISR(task, kFlagsIndex, flags, eSetBits, &woken);
    xTaskNotifyAndQueryIndexedFromISR(task, kFlagsIndex, 0, eNoAction, &value, nullptr);
    portYIELD_FROM_ISR(woken);
  } else {
    xTaskNotifyIndexed(task, kFlagsIndex, flags, eSetBits);
    xTaskNotifyAndQueryIndexed(task, kFlagsIndex, 0, eNoAction, &value);
  }
  return value;
}

uint32_t quor_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
  if (xPortIsInsideInterrupt()) return QuorFlagErrorISR;
  if (flags & kReservedFlag) return QuorFlagErrorParameter;
  // Requested bits are cleared from the word when a wait returns, unless NoClear is given.
  // Unrequested bits stay for a later wait.
  uint32_t clear = (options & QuorFlagNoClear) ? 0 : flags;
  uint32_t start = quor_get_tick();
  uint32_t remaining = timeout;
  uint32_t result = 0;
  for (;;) {
    uint32_t notified = 0;
    // Fails when no notification arrives within the remaining ticks: a time-out error for a
    // non-zero timeout, a resource error for zero.
    if (xTaskNotifyWaitIndexed(kFlagsIndex, 0, clear, &notified, remaining) != pdTRUE) {
      return timeout != 0 ? QuorFlagErrorTimeout : QuorFlagErrorResource;
    }
    // Requested bits seen on an earlier wake-up are kept and all newly notified bits are ORed in,
    // so unrequested bits appear in the result.
    result = (result & flags) | notified;
    bool done = (options & QuorFlagWaitAll) ? (result & flags) == flags : (result & flags) != 0;
    if (done) return result;
    // A zero timeout allows one look only. A notification that does not satisfy the wait still had
    // its requested bits cleared.
    if (timeout == 0) return QuorFlagErrorResource;
    uint32_t elapsed = quor_get_tick() - start;
    // Unsigned subtraction keeps elapsed correct across tick wrap-around. For example, a timeout
    // of 20 with 12 ticks gone leaves 8.
    remaining = elapsed >= timeout ? 0 : timeout - elapsed;
  }
}

// ---- standard streams ----------------------------------------------------------------------

void quor_thread_set_stdout_callback(QuorThreadStdoutWriteCallback callback, void* context) {
  QuorThread* thread = current_runtime_thread();
  // Pending text goes to the old target before the switch.
  flush_line(thread);
  thread->output.write_callback = callback;
  thread->output.context = context;
}

void quor_thread_set_stdin_callback(QuorThreadStdinReadCallback callback, void* context) {
  QuorThread* thread = current_runtime_thread();
  thread->input.read_callback = callback;
  thread->input.context = context;
}

size_t quor_thread_stdout_write(const char* data, size_t size) {
  QuorThread* thread = current_runtime_thread();
  // An empty or null write only flushes.
  if (size == 0 || data == nullptr) {
    flush_line(thread);
    return 0;
  }
  // Data ending in a line feed goes out in one call after the pending text, as "dex" then "yz\n"
  // in the tests.
  if (data[size - 1] == '\n') {
    flush_line(thread);
    stdout_target(thread, data, size);
    return size;
  }
  // Otherwise bytes are buffered one at a time, and each line feed sends the line so far; bytes
  // after the last feed stay pending.
  for (size_t i = 0; i < size; i++) {
    quor_string_push_back(thread->output.buffer, data[i]);
    if (data[i] == '\n') flush_line(thread);
  }
  return size;
}

int32_t quor_thread_stdout_flush() {
  flush_line(current_runtime_thread());
  return 0;
}

size_t quor_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
  QuorThread* thread = current_runtime_thread();
  QuorString* unread = thread->input.unread_buffer;
  size_t pushed_back = quor_string_size(unread);
  // Pushed-back bytes come first: n of them, at most size.
  size_t n = size < pushed_back ? size : pushed_back;
  size_t read = 0;
  if (thread->input.read_callback) {
    // The callback fills the part after the pushed-back bytes and may return fewer bytes than
    // asked.
    read = thread->input.read_callback(buffer + n, size - n, timeout, thread->input.context);
  }
  if (n > 0) {
    memcpy(buffer, quor_string_get_cstr(unread), n);
    // The n bytes just copied are taken out of the pushed-back buffer, so they are not handed out
    // twice.
    quor_string_right(unread, n);
  }
  return n + read;
}
