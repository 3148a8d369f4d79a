// Armed timers, earliest first, and the fixed pool their nodes come from.
// Not thread-safe: the system layer's owner serialises (the stack lock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/SystemLayer.h"

namespace chip {
namespace System {

class TimerList {
 public:
  struct Node {
    Clock::Timestamp awaken{};
    Layer* layer = nullptr;
    TimerCompleteCallback callback = nullptr;
    void* state = nullptr;
    Node* next = nullptr;
    void Fire() { callback(layer, state); }
  };

  // Inserts `node` after every node that awakens no later; returns the
  // earliest node then (`node` itself when it became the first).
  Node* Add(Node* node);
  // Takes out the node for `callback` and `state`; nullptr when none.
  Node* Remove(TimerCompleteCallback callback, void* state);
  // Takes out the earliest node if it awakens before `limit`.
  Node* PopIfEarlier(Clock::Timestamp limit);
  Node* Earliest() const { return head_; }
  bool Empty() const { return head_ == nullptr; }
  // The time from `now` until that timer awakens (0 if due or absent).
  Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* state, Clock::Timestamp now) const;

 private:
  Node* head_ = nullptr;
};

// `N` nodes, handed out and back; counts in use and their high-water mark.
template <size_t N>
class TimerPool {
 public:
  TimerList::Node* Create(Layer* layer, Clock::Timestamp awaken, TimerCompleteCallback callback, void* state) {
    for (size_t i = 0; i < N; i++) {
      if (!used_[i]) {
        used_[i] = true;
        in_use_++;
        if (in_use_ > high_water_) high_water_ = in_use_;
        nodes_[i] = TimerList::Node{awaken, layer, callback, state, nullptr};
        return &nodes_[i];
      }
    }
    return nullptr;
  }
  void Release(TimerList::Node* node) {
    const size_t i = static_cast<size_t>(node - nodes_);
    if (i < N && used_[i]) {
      used_[i] = false;
      in_use_--;
    }
  }
  size_t InUse() const { return in_use_; }
  size_t HighWater() const { return high_water_; }
  static constexpr size_t Capacity() { return N; }

 private:
  TimerList::Node nodes_[N];
  bool used_[N] = {};
  size_t in_use_ = 0;
  size_t high_water_ = 0;
};

}  // namespace System
}  // namespace chip
