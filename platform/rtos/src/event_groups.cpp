// Event groups. Waiters are kept in arrival order; each remembers what it
// waits for in its event item, and receives the bits that released it.
#include <new>

#include "event_groups.h"
#include "kernel.h"
#include "timers.h"

namespace rtos {
namespace {

// Marks a live group: group() asserts it, and deletion zeroes it.
constexpr uint32_t kEventGroupMagic = 0x4556'4752u;
// Control flags kept above the caller's bits, inside eventEVENT_BITS_CONTROL_BYTES, which callers
// may never set.
constexpr EventBits_t kClearOnExit = 0x01000000u;
constexpr EventBits_t kUnblockedByBits = 0x02000000u;
constexpr EventBits_t kWaitForAll = 0x04000000u;

struct EventGroup {
  uint32_t magic;
  // True only when the memory came from pvPortMalloc, so that vEventGroupDelete frees it.
  bool owned;
  EventBits_t bits;
  List waiters;
};

static_assert(sizeof(EventGroup) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t must hold the event group");

EventGroup* group(EventGroupHandle_t h) {
  auto* g = reinterpret_cast<EventGroup*>(h);
  configASSERT(g != nullptr && g->magic == kEventGroupMagic);
  return g;
}

// Example: current 0b0110 and wanted 0b0011 give true for any and false for all.
bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
  return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

EventGroup* init_group(void* where) {
  auto* g = new (where) EventGroup{};
  g->magic = kEventGroupMagic;
  g->waiters.init();
  return g;
}

// Sets bits and releases every waiter they satisfy; true when one of them
// outranks the running task.
bool set_bits(EventGroup* g, EventBits_t bits) {
  g->bits |= bits;
  // Clear-on-exit bits are gathered and only cleared after the loop, so every waiter that wants
  // the same bit is released by it.
  EventBits_t to_clear = 0;
  bool higher = false;
  ListItem* item = g->waiters.first();
  while (item && item != &g->waiters.head) {
    // Saved first, because unblock takes the item out of the waiters list.
    ListItem* next = item->next;
    EventBits_t control = static_cast<EventBits_t>(item->value);
    EventBits_t wanted = control & ~eventEVENT_BITS_CONTROL_BYTES;
    if (satisfied(g->bits, wanted, control & kWaitForAll)) {
      if (control & kClearOnExit) to_clear |= wanted;
      Tcb* t = static_cast<Tcb*>(item->owner);
      // The waiter gets the bits as they stood at its release, before the clearing below, with the
      // flag that tells wait_for it was not a time-out.
      t->event_bits = g->bits | kUnblockedByBits;
      higher |= unblock(t);
    }
    item = next;
  }
  g->bits &= ~to_clear;
  return higher;
}

// Runs in the timer task after xTimerPendFunctionCallFromISR.
void pended_set_bits(void* group_handle, uint32_t bits) {
  xEventGroupSetBits(static_cast<EventGroupHandle_t>(group_handle), bits);
}

void pended_clear_bits(void* group_handle, uint32_t bits) {
  xEventGroupClearBits(static_cast<EventGroupHandle_t>(group_handle), bits);
}

// Blocks the current task until `wanted` is satisfied or the time-out; the
// result is the bits that released it, or the bits at the time-out.
EventBits_t wait_for(EventGroup* g, EventBits_t wanted, bool clear, bool all, TickType_t ticks) {
  Tcb* t = k.current;
  // Cleared so that a release left over from an earlier wait cannot be mistaken for this one.
  t->event_bits = 0;
  t->event_item.value = wanted | (clear ? kClearOnExit : 0) | (all ? kWaitForAll : 0);
  g->waiters.push_back(&t->event_item);
  // No event list is given, because the item is already queued in arrival order on the group's own
  // list.
  block_current(nullptr, ticks);
  if (t->event_bits & kUnblockedByBits) return t->event_bits & ~eventEVENT_BITS_CONTROL_BYTES;
  EventBits_t now = g->bits;  // timed out: report the bits as they are
  // Timed out, yet the bits may have arrived without a release; the clear is still done then.
  if (satisfied(now, wanted, all) && clear) g->bits &= ~wanted;
  return now & ~eventEVENT_BITS_CONTROL_BYTES;
}

}  // namespace
}  // namespace rtos

using namespace rtos;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
  configASSERT(buffer != nullptr);
  return reinterpret_cast<EventGroupHandle_t>(init_group(buffer));
}

EventGroupHandle_t xEventGroupCreate(void) {
  // Sized as the static buffer, which the static_assert shows is large enough.
  void* buffer = pvPortMalloc(sizeof(StaticEventGroup_t));
  if (!buffer) return nullptr;
  EventGroup* g = init_group(buffer);
  g->owned = true;
  return reinterpret_cast<EventGroupHandle_t>(g);
}

void vEventGroupDelete(EventGroupHandle_t h) {
  KernelCall call;
  EventGroup* g = group(h);
  bool higher = false;
  // Ends only because each unblock takes the waiter off the list; the woken waiters' wait_for
  // returns 0.
  while (ListItem* item = g->waiters.first()) {
    Tcb* t = static_cast<Tcb*>(item->owner);
    t->event_bits = kUnblockedByBits;  // released with no bits
    higher |= unblock(t);
  }
  g->magic = 0;
  if (g->owned) vPortFree(g);
  yield_if(higher);
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t h, EventBits_t wanted, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks) {
  KernelCall call;
  EventGroup* g = group(h);
  configASSERT(!in_isr());
  configASSERT(wanted != 0 && (wanted & eventEVENT_BITS_CONTROL_BYTES) == 0);
  EventBits_t now = g->bits;
  // Returns the bits from before any clearing; with ticks 0 it never blocks.
  if (satisfied(now, wanted, wait_for_all)) {
    if (clear_on_exit) g->bits &= ~wanted;
    return now;
  }
  if (ticks == 0) return now;
  return wait_for(g, wanted, clear_on_exit, wait_for_all, ticks);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t h, EventBits_t bits) {
  KernelCall call;
  EventGroup* g = group(h);
  configASSERT((bits & eventEVENT_BITS_CONTROL_BYTES) == 0);
  bool higher = set_bits(g, bits);
  // Read after set_bits, so bits cleared for released waiters are already gone.
  EventBits_t result = g->bits;
  yield_if(higher);
  return result;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t h, EventBits_t bits) {
  KernelCall call;
  EventGroup* g = group(h);
  configASSERT((bits & eventEVENT_BITS_CONTROL_BYTES) == 0);
  EventBits_t before = g->bits;
  g->bits &= ~bits;
  // Returns the value from before the clear.
  return before;
}

EventBits_t xEventGroupSync(EventGroupHandle_t h, EventBits_t bits_to_set, EventBits_t wanted, TickType_t ticks) {
  KernelCall call;
  EventGroup* g = group(h);
  configASSERT(!in_isr());
  configASSERT(wanted != 0 && (wanted & eventEVENT_BITS_CONTROL_BYTES) == 0);
  EventBits_t original = g->bits;
  bool higher = set_bits(g, bits_to_set);
  // Tested on original | bits_to_set, not g->bits, since set_bits may already have cleared them
  // for other waiters. Example: original 0b001, set 0b010, wanted 0b011: this task completes it
  // and gets 0b011.
  if (((original | bits_to_set) & wanted) == wanted) {
    // This task completes the rendezvous.
    EventBits_t result = original | bits_to_set;
    g->bits &= ~wanted;
    yield_if(higher);
    return result;
  }
  if (ticks == 0) {
    EventBits_t now = g->bits;
    yield_if(higher);
    return now;
  }
  // A waiting party always waits for all bits and clears them when released.
  return wait_for(g, wanted, true, true, ticks);
}

// Reads the bits without a kernel call.
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t h) { return group(h)->bits; }

// The change runs later in the timer task; the result only says whether it was queued.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t h, EventBits_t bits, BaseType_t* woken) {
  return xTimerPendFunctionCallFromISR(pended_set_bits, h, bits, woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t h, EventBits_t bits) {
  return xTimerPendFunctionCallFromISR(pended_clear_bits, h, bits, nullptr);
}

}  // extern "C"
