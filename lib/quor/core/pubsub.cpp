/*
 * Keeps subscriptions in a singly linked list, newest at the head, behind a normal mutex.
 * Subscribe pushes a new node at the head. Unsubscribe unlinks the node under the lock and frees
 * it afterwards. Publish calls every callback in list order while holding the lock, so subscribe
 * and unsubscribe from other threads wait until a publish ends. The lock helper turns a callback
 * that re-enters its own object into a check failure instead of a deadlock.
 */
#include "quor/core/pubsub.h"

#include <stdlib.h>

#include "quor/core/check.h"
#include "quor/core/common.h"
#include "quor/core/mutex.h"
#include "quor/core/thread.h"

struct QuorPubSubSubscription {
  QuorPubSubCallback callback;
  void* callback_context;
  QuorPubSubSubscription* next;
};

struct QuorPubSub {
  QuorPubSubSubscription* items;  // newest first
  QuorMutex* mutex;
};

static void pubsub_lock(QuorPubSub* pubsub) {
  // A callback re-entering its own object would wait for itself for ever.
  QuorThreadId owner = quor_mutex_get_owner(pubsub->mutex);
  // Null means nobody holds the lock; any other holder must be a different thread.
  quor_check(owner == nullptr || owner != quor_thread_get_current_id());
  quor_check(quor_mutex_acquire(pubsub->mutex, QuorWaitForever) == QuorStatusOk);
}

static void pubsub_unlock(QuorPubSub* pubsub) { quor_check(quor_mutex_release(pubsub->mutex) == QuorStatusOk); }

QuorPubSub* quor_pubsub_alloc() {
  // No null check is needed because heap exhaustion crashes instead of returning null.
  auto* pubsub = static_cast<QuorPubSub*>(malloc(sizeof(QuorPubSub)));
  pubsub->items = nullptr;
  pubsub->mutex = quor_mutex_alloc(QuorMutexTypeNormal);
  return pubsub;
}

QuorPubSubSubscription* quor_pubsub_subscribe(QuorPubSub* pubsub, QuorPubSubCallback callback, void* context) {
  quor_check(pubsub != nullptr);
  quor_check(callback != nullptr);
  // The node is allocated before locking, so the lock covers only the two pointer stores.
  auto* subscription = static_cast<QuorPubSubSubscription*>(malloc(sizeof(QuorPubSubSubscription)));
  subscription->callback = callback;
  subscription->callback_context = context;
  pubsub_lock(pubsub);
  subscription->next = pubsub->items;
  pubsub->items = subscription;
  pubsub_unlock(pubsub);
  return subscription;
}

void quor_pubsub_unsubscribe(QuorPubSub* pubsub, QuorPubSubSubscription* subscription) {
  quor_check(pubsub != nullptr);
  quor_check(subscription != nullptr);
  pubsub_lock(pubsub);
  // Walking pointers to links makes removing the head the same store as removing any other node.
  // For the list C, B, A, removing B stops at &C->next, which then gets A.
  QuorPubSubSubscription** link = &pubsub->items;
  while (*link != nullptr && *link != subscription) link = &(*link)->next;
  quor_check(*link != nullptr);  // not one of this object's subscriptions
  *link = subscription->next;
  pubsub_unlock(pubsub);
  // Freed after unlocking; a publish cannot be using the node, since unlinking happened under the
  // lock publish holds.
  free(subscription);
}

void quor_pubsub_publish(QuorPubSub* pubsub, const void* message) {
  quor_check(pubsub != nullptr);
  pubsub_lock(pubsub);
  for (QuorPubSubSubscription* s = pubsub->items; s != nullptr; s = s->next) {
    // Runs with the lock held, so the callback must not touch this object.
    s->callback(message, s->callback_context);
  }
  pubsub_unlock(pubsub);
}
