/*
 * Keeps one outside drive per pad, split by pad kind, in a store built on first use; slot asserts
 * the index against that kind's pad count. set_external_drive notifies observers only when the
 * level really changes, in increasing id order, because the map is keyed by ids. reset_pads
 * replaces the whole store, so ids restart at 1.
 */
#include "model/pins.h"

#include <map>

#include "FreeRTOS.h"

namespace chip_sim {
namespace {

struct Pads {
  Drive hp[kHpPads] = {};
  Drive ulp[kUlpPads] = {};
  Drive uulp[kUulpPads] = {};
  std::map<int, PadObserver> observers;
  int next_id = 1;
};

Pads& pads() {
  static Pads p;
  return p;
}

Drive& slot(PadKind kind, uint8_t pad) {
  Pads& p = pads();
  switch (kind) {
    case PadKind::Hp: configASSERT(pad < kHpPads); return p.hp[pad];
    case PadKind::Ulp: configASSERT(pad < kUlpPads); return p.ulp[pad];
    case PadKind::Uulp: break;
  }
  configASSERT(pad < kUulpPads);
  return p.uulp[pad];
}

}  // namespace

void set_external_drive(PadKind kind, uint8_t pad, Drive drive) {
  Drive& d = slot(kind, pad);
  if (d == drive) return;
  d = drive;
  // A copy: an observer may add or remove observers.
  auto observers = pads().observers;
  for (auto& [id, fn] : observers) fn(kind, pad, drive);
}

Drive external_drive(PadKind kind, uint8_t pad) { return slot(kind, pad); }

int add_pad_observer(PadObserver observer) {
  Pads& p = pads();
  int id = p.next_id++;
  p.observers.emplace(id, std::move(observer));
  return id;
}

void remove_pad_observer(int id) { pads().observers.erase(id); }

void reset_pads() { pads() = Pads{}; }

}  // namespace chip_sim
