// What the cluster servers' registries share: the cluster instance an
// interface serves (one endpoint, or the cluster on every endpoint), and the
// intrusive list the engine keeps them in (no heap).
#pragma once

#include <cstddef>  // DataModelTypes.h uses size_t

#include <lib/core/DataModelTypes.h>

#include <optional>

namespace chip {
namespace app {

class ClusterScope {
 public:
  // `endpoint` absent: the cluster on every endpoint that has it.
  ClusterScope(std::optional<EndpointId> endpoint, ClusterId cluster) : endpoint_(endpoint), cluster_(cluster) {}

  bool Matches(EndpointId endpoint, ClusterId cluster) const {
    return cluster == cluster_ && (!endpoint_.has_value() || *endpoint_ == endpoint);
  }

 private:
  std::optional<EndpointId> endpoint_;
  ClusterId cluster_;
};

// A singly linked list of interfaces through their `next` member; the
// newest registration is found first.
template <typename T>
class ClusterRegistry {
 public:
  void Register(T* item) {
    Unregister(item);
    item->next = head_;
    head_ = item;
  }
  void Unregister(T* item) {
    for (T** at = &head_; *at != nullptr; at = &(*at)->next) {
      if (*at == item) {
        *at = item->next;
        return;
      }
    }
  }
  T* Find(EndpointId endpoint, ClusterId cluster) const {
    for (T* at = head_; at != nullptr; at = at->next) {
      if (at->Matches(endpoint, cluster)) return at;
    }
    return nullptr;
  }

 private:
  T* head_ = nullptr;
};

}  // namespace app
}  // namespace chip
