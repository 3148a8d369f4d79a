/*
 * Keeps timers in a singly linked list of caller-owned nodes, sorted by awaken time, earliest
 * first. Add inserts in order, PopIfEarlier takes the head once it is due, and Remove and
 * GetRemainingTime find a node by its callback and state pair.
 */
#include "system/TimerList.h"

namespace chip {
namespace System {

TimerList::Node* TimerList::Add(Node* node) {
  Node** at = &head_;
  while (*at != nullptr && (*at)->awaken <= node->awaken) at = &(*at)->next;
  node->next = *at;
  *at = node;
  // Returns the head so the caller can see whether the earliest timer changed.
  return head_;
}

TimerList::Node* TimerList::Remove(TimerCompleteCallback callback, void* state) {
  for (Node** at = &head_; *at != nullptr; at = &(*at)->next) {
    if ((*at)->callback == callback && (*at)->state == state) {
      Node* found = *at;
      *at = found->next;
      found->next = nullptr;
      return found;
    }
  }
  return nullptr;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Timestamp limit) {
  // The comparison is strict, so a timer due exactly at limit stays in the list.
  if (head_ == nullptr || head_->awaken >= limit) return nullptr;
  Node* first = head_;
  head_ = first->next;
  first->next = nullptr;
  return first;
}

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback callback, void* state, Clock::Timestamp now) const {
  for (const Node* n = head_; n != nullptr; n = n->next) {
    if (n->callback == callback && n->state == state) {
      // Zero when the timer is already due. An unknown pair also gives zero.
      return n->awaken > now ? std::chrono::duration_cast<Clock::Timeout>(n->awaken - now) : Clock::Timeout(0);
    }
  }
  return Clock::Timeout(0);
}

}  // namespace System
}  // namespace chip
