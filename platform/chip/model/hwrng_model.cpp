// While started, each read of the number register gives the next word of a
// seeded sequence (splitmix64); a stopped generator repeats its last word.
#include "model/hwrng_model.h"

#include <cstddef>

#include "chip/hwrng.h"
#include "model/bus.h"
#include "model/register_map.h"

// The register block the firmware addresses; model() hands its address and size to attach together
// with the model instance.
HWRNG_Type chip_sim_hwrng;

namespace chip_sim {
namespace {

RegisterMap build_hwrng_registers() {
  RegisterMap map(sizeof(HWRNG_Type));
  // The number register is read-only in the map; its value comes from read() below, not from a
  // stored latch.
  map.add(offsetof(HWRNG_Type, HWRNG_CTRL_REG), "HWRNG_CTRL_REG", Access::ReadWrite, HWRNG_RNG_ST)
      .add(offsetof(HWRNG_Type, HWRNG_RAND_NUM_REG), "HWRNG_RAND_NUM_REG", Access::ReadOnly);
  return map;
}

class HwrngModel : public MappedModel {
 public:
  HwrngModel() : MappedModel("HWRNG", build_hwrng_registers()) {}

  uint32_t read(uint32_t offset) override {
    if (offset != offsetof(HWRNG_Type, HWRNG_RAND_NUM_REG)) return Model::read(offset);
    // Every read of the number register is counted, including reads while stopped, so
    // hwrng_read_count gives firmware reads rather than fresh words.
    reads_++;
    // A new word is drawn only while the start bit is latched, taking the upper half of the 64-bit
    // output; otherwise last_ is returned again (0 before any draw).
    if (reg(offsetof(HWRNG_Type, HWRNG_CTRL_REG)).latch & HWRNG_RNG_ST) last_ = static_cast<uint32_t>(next() >> 32);
    return last_;
  }
  void write(uint32_t offset, uint32_t value) override {
    // Writes to any offset other than control are dropped, so the number register cannot be
    // overwritten.
    if (offset == offsetof(HWRNG_Type, HWRNG_CTRL_REG)) Model::write(offset, value);
  }

  // Only the sequence restarts; last_ and the read count keep their values.
  void seed(uint64_t s) { state_ = s; }
  uint64_t reads() const { return reads_; }

 private:
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  uint64_t state_ = kHwrngPowerOnSeed;
  uint64_t reads_ = 0;
  uint32_t last_ = 0;
};

HwrngModel& model() {
  static HwrngModel* m = [] {
    static HwrngModel instance;
    // The lambda runs once, when m is first initialised, so the block is attached exactly once.
    attach(&chip_sim_hwrng, sizeof chip_sim_hwrng, &instance);
    return &instance;
  }();
  return *m;
}

struct Attach {
  // Calls model() at static initialisation, so the block is attached before firmware runs, even if
  // nothing calls hwrng_seed.
  Attach() { model(); }
} g_attach;

}  // namespace

void hwrng_seed(uint64_t seed) { model().seed(seed); }
uint64_t hwrng_read_count() { return model().reads(); }

}  // namespace chip_sim
