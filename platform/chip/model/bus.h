// The simulated chip's register bus: which model owns which block, and the
// cost of an access. A model is a small object per peripheral that reacts
// to register reads and writes as the hardware would, on simulated time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "chip/reg.h"
#include "model/register_map.h"

namespace chip_sim {

// Cycles the core spends on one peripheral register access.
constexpr uint32_t kBusAccessCycles = 4;

class Model {
 public:
  // `name` names the block in reports ("USART0"); a string literal.
  explicit Model(const char* name) : name_(name) {}
  virtual ~Model() = default;
  // A read of the register at `offset` bytes into the block. The default
  // returns the latch.
  virtual uint32_t read(uint32_t offset) { return reg(offset).latch; }
  // A write of `value`; the default stores it in the latch.
  virtual void write(uint32_t offset, uint32_t value) { reg(offset).latch = value; }

  // The block this model owns (set by attach).
  ChipReg32& reg(uint32_t offset) { return *reinterpret_cast<ChipReg32*>(base_ + offset); }
  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  const char* name() const { return name_; }

  // The block's registers, which the bus checks every access against
  // (null: every access is fine). A model whose layout depends on its state
  // (a UART's divisor latch) installs the map that holds now.
  const RegisterMap* register_map() const { return register_map_; }
  void set_register_map(const RegisterMap* map) { register_map_ = map; }

  // Whether a lazy model (below) depends on this block's state: accesses
  // to it bring the lazy models up to now before, and plan them again
  // after. Set once, by the model's owner.
  void mark_watched_by_lazy_models() { watched_ = true; }
  bool watched_by_lazy_models() const { return watched_; }

 private:
  friend void attach(void* block, size_t size, Model* model);
  friend void detach(Model* model);
  const char* name_;
  const RegisterMap* register_map_ = nullptr;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  bool watched_ = false;
};

// A model with one fixed register map of its own.
class MappedModel : public Model {
 public:
  MappedModel(const char* name, RegisterMap registers) : Model(name), registers_(std::move(registers)) {
    set_register_map(&registers_);
  }

 private:
  const RegisterMap registers_;
};

// Puts `model` behind the register block at `block` (`size` bytes). Blocks
// must not overlap; a register outside every block is plain memory.
void attach(void* block, size_t size, Model* model);
void detach(Model* model);
// The model owning `address`, with the register's offset, or null.
Model* model_at(const void* address, uint32_t* offset);

// Register accesses made by other masters (the DMA): the same models, but
// no cost to the core.
uint32_t master_read(uint32_t bus_address, uint32_t width_bytes);
void master_write(uint32_t bus_address, uint32_t value, uint32_t width_bytes);

// Counts of register accesses since start (the benchmarks report them).
uint64_t access_count();

// A model that runs behind the clock: work whose outcome nobody can see yet
// (bytes moving at a known rate) is done only when someone looks. Before
// every register access of a block it watches (its own, the DMA, the
// clocks), and whenever another model changes something it depends on, it
// catches up to now; after such an access it plans again when it must next
// act on time. Both run on the simulated core.
class LazyModel {
 public:
  virtual ~LazyModel() = default;
  // `block` is about to be accessed: if that access may see this model's
  // state or change what it depends on, do every step due by now, exactly
  // as it would have happened on time.
  virtual void before_access(const Model& block) = 0;
  // `block` has changed: find the next step that someone may see when it
  // happens (an interrupt, a line change, a peer that needs a byte) and
  // wake up for it.
  virtual void after_change(const Model& block) = 0;
};
// Registers `model` for the calls below; for the program's lifetime.
void add_lazy_model(LazyModel* model);
void catch_up_lazy_models(const Model& block);
void replan_lazy_models(const Model& block);

}  // namespace chip_sim
