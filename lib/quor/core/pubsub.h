// Publish/subscribe without state: publishing calls every current
// subscriber with a pointer to the message, most recent subscriber first.
// Nothing is stored, so late subscribers see only later messages.
//
// Callbacks run in the publisher's thread with the object's (non-recursive)
// lock held: they must not use the same object again (that is a check
// failure) and should only copy the message or raise an event for their own
// loop. Not for interrupt handlers.
#pragma once

struct QuorPubSub;
struct QuorPubSubSubscription;

// `message` is the publisher's, valid only during the call.
typedef void (*QuorPubSubCallback)(const void* message, void* context);

// Lives as long as its owner; there is no free.
QuorPubSub* quor_pubsub_alloc();

QuorPubSubSubscription* quor_pubsub_subscribe(QuorPubSub* pubsub, QuorPubSubCallback callback, void* context);
// `subscription` must be a live subscription of this object.
void quor_pubsub_unsubscribe(QuorPubSub* pubsub, QuorPubSubSubscription* subscription);

void quor_pubsub_publish(QuorPubSub* pubsub, const void* message);
