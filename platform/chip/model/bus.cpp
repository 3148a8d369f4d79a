/*
 * Routes each register access of the simulated chip to the model whose attached block holds the
 * address. A table of blocks sorted by start maps an address to a model and an offset. Firmware
 * accesses through ChipReg32 arrive at chip_bus_read and chip_bus_write, which cost simulated
 * cycles and are counted, while master_read and master_write serve bus masters by bus address.
 * Lazy models are brought up to date before an access to a block they watch, and replanned after a
 * write to it. Addresses outside every block fall through to the register's own latch or to plain
 * memory.
 */
#include "model/bus.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "rtos_sim.h"

namespace chip_sim {
namespace {

// end is one past the block's last byte, so a block is the range [start, end).
struct Block {
  uintptr_t start;
  uintptr_t end;
  Model* model;
};

// Sorted by start; a handful of blocks, looked up on every access.
std::vector<Block>& blocks() {
  static std::vector<Block> b;
  return b;
}

uint64_t g_accesses = 0;

std::vector<LazyModel*>& lazy_models() {
  static std::vector<LazyModel*> m;
  return m;
}

// Takes the last block starting at or below a and accepts it only if a lies before its end; a
// block at 0x1000 of 0x28 bytes gives address 0x1010 offset 0x10, and address 0x1028 nullptr.
Model* find(uintptr_t a, uint32_t* offset) {
  auto& b = blocks();
  auto it = std::upper_bound(b.begin(), b.end(), a, [](uintptr_t v, const Block& blk) { return v < blk.start; });
  if (it == b.begin()) return nullptr;
  --it;
  if (a >= it->end) return nullptr;
  *offset = static_cast<uint32_t>(a - it->start);
  return it->model;
}

}  // namespace

// Checks that neither the first nor the last byte of the new range already lies in a block, then
// inserts at the sorted position that find's binary search relies on.
void attach(void* block, size_t size, Model* model) {
  rtos_sim::HostScope host;
  auto start = reinterpret_cast<uintptr_t>(block);
  uint32_t unused;
  configASSERT(find(start, &unused) == nullptr && find(start + size - 1, &unused) == nullptr);
  model->base_ = static_cast<uint8_t*>(block);
  model->size_ = size;
  auto& b = blocks();
  b.insert(std::upper_bound(b.begin(), b.end(), start, [](uintptr_t v, const Block& blk) { return v < blk.start; }),
           Block{start, start + size, model});
}

void detach(Model* model) {
  auto& b = blocks();
  b.erase(std::remove_if(b.begin(), b.end(), [model](const Block& blk) { return blk.model == model; }), b.end());
  model->base_ = nullptr;
}

Model* model_at(const void* address, uint32_t* offset) { return find(reinterpret_cast<uintptr_t>(address), offset); }

// The offset is rounded down to its word, and the word is shifted by the byte lane: a bus address
// two bytes into a word returns that word shifted right by 16. Unlike chip_bus_read, this costs no
// cycles and is not counted.
uint32_t master_read(uint32_t bus_address, uint32_t width_bytes) {
  auto a = static_cast<uintptr_t>(bus_address);
  uint32_t offset;
  if (Model* m = find(a, &offset)) {
    offset &= ~3u;
    if (const RegisterMap* map = m->register_map()) map->check_read(*m, offset);
    return m->read(offset) >> (8 * (bus_address & 3u));
  }
  // Outside every block the address is ordinary memory, copied width_bytes at a time.
  uint32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const void*>(a), width_bytes);
  return v;
}

void master_write(uint32_t bus_address, uint32_t value, uint32_t width_bytes) {
  auto a = static_cast<uintptr_t>(bus_address);
  uint32_t offset;
  if (Model* m = find(a, &offset)) {
    offset &= ~3u;
    if (const RegisterMap* map = m->register_map()) map->check_write(*m, offset, value);
    m->write(offset, value);
    return;
  }
  std::memcpy(reinterpret_cast<void*>(a), &value, width_bytes);
}

uint64_t access_count() { return g_accesses; }

void add_lazy_model(LazyModel* model) { lazy_models().push_back(model); }

void catch_up_lazy_models(const Model& block) {
  for (LazyModel* m : lazy_models()) m->before_access(block);
}

void replan_lazy_models(const Model& block) {
  for (LazyModel* m : lazy_models()) m->after_change(block);
}

}  // namespace chip_sim

uint32_t chip_bus_read(const ChipReg32* reg) {
  rtos_sim::advance(chip_sim::kBusAccessCycles);
  chip_sim::g_accesses++;
  uint32_t offset;
  chip_sim::Model* m = chip_sim::find(reinterpret_cast<uintptr_t>(reg), &offset);
  // A register with no model reads back the value last written to its latch.
  if (!m) return reg->latch;
  rtos_sim::HostScope host;
  if (const chip_sim::RegisterMap* map = m->register_map()) map->check_read(*m, offset);
  // A read changes nothing another model plans by (a read with side effects
  // plans its own model again).
  if (m->watched_by_lazy_models()) chip_sim::catch_up_lazy_models(*m);
  return m->read(offset);
}

void chip_bus_write(ChipReg32* reg, uint32_t value) {
  rtos_sim::advance(chip_sim::kBusAccessCycles);
  chip_sim::g_accesses++;
  uint32_t offset;
  chip_sim::Model* m = chip_sim::find(reinterpret_cast<uintptr_t>(reg), &offset);
  if (!m) {
    reg->latch = value;
    return;
  }
  rtos_sim::HostScope host;
  if (const chip_sim::RegisterMap* map = m->register_map()) map->check_write(*m, offset, value);
  if (!m->watched_by_lazy_models()) {
    m->write(offset, value);
    return;
  }
  // The lazy models catch up to the present before the write changes this block, and plan again
  // from the block's new state after it; replanning before the write would use the old state.
  chip_sim::catch_up_lazy_models(*m);
  m->write(offset, value);
  chip_sim::replan_lazy_models(*m);
}

uint32_t chip_bus_address(const volatile void* p) {
  auto a = reinterpret_cast<uintptr_t>(p);
  configASSERT(a <= UINT32_MAX);
  return static_cast<uint32_t>(a);
}
