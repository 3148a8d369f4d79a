// Intrusive doubly linked lists: the kernel's ready, delayed and waiting lists.
// An item lives in at most one list at a time and knows which one.
#pragma once

#include <cstdint>

namespace rtos {

struct List;

struct ListItem {
  ListItem* next = nullptr;
  ListItem* prev = nullptr;
  uint64_t value = 0;  // sort key: wake-up tick, or inverted priority
  void* owner = nullptr;
  List* container = nullptr;
};

struct List {
  ListItem head;  // sentinel
  uint32_t count = 0;

  void init() {
    head.next = &head;
    head.prev = &head;
    head.container = this;
    count = 0;
  }
  bool empty() const { return count == 0; }
  ListItem* first() const { return count ? head.next : nullptr; }

  void push_back(ListItem* item) { insert_before(&head, item); }

  // Keeps the list ascending by value; equal values keep arrival order.
  void insert_sorted(ListItem* item) {
    ListItem* pos = head.next;
    while (pos != &head && pos->value <= item->value) pos = pos->next;
    insert_before(pos, item);
  }

  static void remove(ListItem* item) {
    List* list = item->container;
    if (!list) return;
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = item->prev = nullptr;
    item->container = nullptr;
    list->count--;
  }

 private:
  void insert_before(ListItem* pos, ListItem* item) {
    item->next = pos;
    item->prev = pos->prev;
    pos->prev->next = item;
    pos->prev = item;
    item->container = this;
    count++;
  }
};

}  // namespace rtos
