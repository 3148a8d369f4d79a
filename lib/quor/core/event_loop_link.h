// The link that every object an event loop can subscribe to carries, and the
// contract that tells a loop how to read an object's level.
#pragma once

#include <stdint.h>

struct QuorEventLoop;
struct QuorEventLoopItem;

typedef uint32_t QuorEventLoopEvent;
enum : uint32_t {
  QuorEventLoopEventIn = 1,   // data arrived / the object can be taken
  QuorEventLoopEventOut = 2,  // space freed / the object can be given
  QuorEventLoopEventMask = 3,
  QuorEventLoopEventFlagEdge = 4,
  QuorEventLoopEventFlagOnce = 8,
  QuorEventLoopEventFlagMask = 0xFFFFFFFC,
  QuorEventLoopEventReserved = 0xFFFFFFFF,
};

struct QuorEventLoopLink {
  QuorEventLoopItem* item_in;
  QuorEventLoopItem* item_out;
};

struct QuorEventLoopContract {
  QuorEventLoopLink* (*get_link)(void* object);
  bool (*get_level)(void* object, QuorEventLoopEvent event);
};

// Called by subscribable objects when their state changes; any context.
void quor_event_loop_link_notify(QuorEventLoopLink* link, QuorEventLoopEvent event);
// True when neither direction has a subscriber (objects check it on free).
bool quor_event_loop_link_is_free(const QuorEventLoopLink* link);
