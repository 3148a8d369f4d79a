/*
 * Hands an object's state change to the loop item subscribed for that direction, and tells whether
 * any subscriber remains.
 */
#include "quor/core/event_loop_link.h"

#include "quor/core/check.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"

void quor_event_loop_link_notify(QuorEventLoopLink* link, QuorEventLoopEvent event) {
  quor_check(link != nullptr);
  // Held across reading the slot and queuing the item, so an unsubscribe cannot clear it in
  // between.
  __QuorCriticalInfo critical = __quor_critical_enter();
  QuorEventLoopItem* item = nullptr;
  if (event & QuorEventLoopEventIn) {
    item = link->item_in;
  } else if (event & QuorEventLoopEventOut) {
    item = link->item_out;
  } else {
    quor_check(false);  // an event names a direction
  }
  // Nobody subscribed to this direction: nothing to do.
  if (item) quor_event_loop_item_notify(item);
  __quor_critical_exit(critical);
}

bool quor_event_loop_link_is_free(const QuorEventLoopLink* link) {
  return link->item_in == nullptr && link->item_out == nullptr;
}
