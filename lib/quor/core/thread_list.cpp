// The thread list behind `top`: per-thread figures from the kernel's
// system-state snapshot and CPU shares between two enumerations.
#include <stdlib.h>

#include <new>

#include <unordered_map>
#include <vector>

#include "quor/core/check.h"
#include "quor/core/memmgr.h"
#include "quor/core/thread.h"
#include "quor_hal/interrupt.h"
#include "task.h"

// Items keep their order of first sight, while the map finds an item by its task key. Each
// previous/current pair holds totals from the last two enumerations, and their differences drive
// the CPU and ISR figures.
struct QuorThreadList {
  std::vector<QuorThreadListItem*> items;  // in order of first sight
  std::unordered_map<uint32_t, QuorThreadListItem*> search;
  uint32_t runtime_previous;
  uint32_t runtime_current;
  uint32_t isr_previous;
  uint32_t isr_current;
};

namespace {

// Returns a static string, and "?" for a value outside the listed states.
const char* state_text(eTaskState state) {
  switch (state) {
    case eRunning:
      return "Running";
    case eReady:
      return "Ready";
    case eBlocked:
      return "Blocked";
    case eSuspended:
      return "Suspended";
    case eDeleted:
      return "Deleted";
    case eInvalid:
      return "Invalid";
  }
  return "?";
}

// The key is the task handle's address cut to 32 bits.
uint32_t id_key(TaskHandle_t handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// Runs after every snapshot. It shifts the run-time and ISR totals, frees the items this pass did
// not see, and sets cpu for the rest, e.g. a counter delta of 500 over a run-time delta of 10000
// gives 5%.
void process(QuorThreadList* list, uint32_t runtime, uint32_t tick) {
  list->runtime_previous = list->runtime_current;
  list->runtime_current = runtime;
  list->isr_previous = list->isr_current;
  list->isr_current = quor_hal_interrupt_get_time_in_isr_total();
  uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
  for (size_t i = 0; i < list->items.size();) {
    QuorThreadListItem* item = list->items[i];
    if (item->tick != tick) {
      // Not seen this time: the thread has ended.
      for (auto it = list->search.begin(); it != list->search.end(); ++it) {
        if (it->second == item) {
          list->search.erase(it);
          break;
        }
      }
      // No i++ on this path: the erase moves the next item into slot i.
      list->items.erase(list->items.begin() + static_cast<long>(i));
      free(item);
      continue;
    }
    uint32_t counter_delta = item->counter_current - item->counter_previous;
    if (counter_delta == 0 || item->counter_previous == 0 || item->counter_current == 0 || runtime_delta == 0) {
      item->cpu = 0.0f;
    } else {
      item->cpu = static_cast<float>(counter_delta) / static_cast<float>(runtime_delta) * 100.0f;
      // Shares above 200 are shown as 0.
      if (item->cpu > 200.0f) item->cpu = 0.0f;
    }
    i++;
  }
}

}  // namespace

QuorThreadList* quor_thread_list_alloc() {
  // Raw calloc storage is turned into an object by placement new; quor_thread_list_free undoes
  // this with an explicit destructor call and then free.
  auto* list = static_cast<QuorThreadList*>(calloc(1, sizeof(QuorThreadList)));
  new (list) QuorThreadList();
  return list;
}

void quor_thread_list_free(QuorThreadList* list) {
  quor_check(list != nullptr);
  // Items come from calloc, so they are freed one by one before the vector that points to them is
  // destroyed.
  for (QuorThreadListItem* item : list->items) free(item);
  list->~QuorThreadList();
  free(list);
}

size_t quor_thread_list_size(QuorThreadList* list) {
  quor_check(list != nullptr);
  return list->items.size();
}

QuorThreadListItem* quor_thread_list_get_at(QuorThreadList* list, size_t position) {
  quor_check(list != nullptr);
  quor_check(position < list->items.size());
  return list->items[position];
}

float quor_thread_list_get_isr_time(QuorThreadList* list) {
  quor_check(list != nullptr);
  uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
  if (runtime_delta == 0) return 0.0f;
  return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(runtime_delta);
}

bool quor_thread_enumerate(QuorThreadList* list) {
  quor_check(list != nullptr);
  quor_check(!xPortIsInsideInterrupt());
  // The scheduler stays suspended from counting the tasks until processing ends, so no task
  // appears or vanishes between the count and the snapshot.
  vTaskSuspendAll();
  uint32_t tick = xTaskGetTickCount();
  UBaseType_t count = uxTaskGetNumberOfTasks();
  auto* status = static_cast<TaskStatus_t*>(malloc(sizeof(TaskStatus_t) * count));
  configRUN_TIME_COUNTER_TYPE runtime = 0;
  UBaseType_t filled = uxTaskGetSystemState(status, count, &runtime);
  for (UBaseType_t i = 0; i < filled; i++) {
    const TaskStatus_t& s = status[i];
    uint32_t key = id_key(s.xHandle);
    QuorThreadListItem* item;
    auto found = list->search.find(key);
    if (found == list->search.end()) {
      item = static_cast<QuorThreadListItem*>(calloc(1, sizeof(QuorThreadListItem)));
      list->items.push_back(item);
      list->search.emplace(key, item);
    } else {
      item = found->second;
    }
    // Thread-local slot 2 of a task holds its QuorThread pointer.
    item->thread = static_cast<QuorThread*>(pvTaskGetThreadLocalStoragePointer(s.xHandle, 2));
    item->app_id = quor_thread_get_appid(s.xHandle);
    item->name = s.pcTaskName;
    item->priority = s.uxCurrentPriority;
    item->stack_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.pxStackBase));
    // SIZE_MAX, whether from a null thread or from memmgr, shows as 0.
    size_t heap = item->thread ? memmgr_heap_get_thread_memory(item->thread) : SIZE_MAX;
    item->heap = heap == SIZE_MAX ? 0 : heap;
    // Example: base 0x2000 and end 0x2FFC give 0xFFC + 4 = 4096 bytes.
    item->stack_size = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.pxEndOfStack) -
                                             reinterpret_cast<uintptr_t>(s.pxStackBase) + 4);
    item->stack_min_free = s.usStackHighWaterMark * 4;
    item->state = state_text(s.eCurrentState);
    // Shifted before the new value is stored, so process sees the change since the last pass.
    item->counter_previous = item->counter_current;
    item->counter_current = s.ulRunTimeCounter;
    item->tick = tick;
  }
  free(status);
  process(list, runtime, tick);
  xTaskResumeAll();
  return true;
}
