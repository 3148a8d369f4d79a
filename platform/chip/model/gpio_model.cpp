// The pads, GPIO controllers and edge detectors of the HP, ULP and UULP
// pins. Every change that may move a level (an outside drive, a pad or
// controller setting, an output value) recomputes what each pin receives;
// a pin whose level changed feeds the edge slots watching it.
#include "model/gpio_model.h"

#include <cstddef>
#include <cstring>
#include <map>

#include "chip/gpio.h"
#include "chip/irq.h"
#include "model/bus.h"
#include "model/interrupt_line.h"
#include "model/register_map.h"

// The five register blocks the firmware sees; Pins attaches each one to its model when g_pins is
// constructed.
PAD_CONFIG_Type chip_sim_pad_config;
EGPIO_Type chip_sim_egpio;
ULP_PAD_CONFIG_Type chip_sim_ulp_pad_config;
ULP_EGPIO_Type chip_sim_ulp_egpio;
UULP_GPIO_Type chip_sim_uulp_gpio;

namespace chip_sim {
namespace {

// The UULP wake interrupt, and the single line shared by all ULP edge slots.
constexpr uint32_t kUulpIrq = ChipIrqUulpGpio;
constexpr uint32_t kUlpSlotIrq = ChipIrqUlpGpioPin;

// Listeners keyed by id; ids only grow, so the map's order is registration order and refresh calls
// them in that order.
std::map<int, std::function<void()>>& listeners() {
  static std::map<int, std::function<void()>> l;
  return l;
}
int g_next_listener = 1;

// Only the PULL_UP setting of the P1_P2 field gives a high level; any other setting reads low when
// nothing drives the pad.
uint32_t pull_level(uint32_t pad_config) {
  return ((pad_config & PADCONFIG_P1_P2) >> PADCONFIG_P1_P2_SHIFT) == PADCONFIG_PULL_UP ? 1u : 0u;
}

// The electrical level on a pad: the chip's own GPIO output, else the
// outside driver, else the pull resistor.
bool pad_level(PadKind kind, uint8_t pad) {
  Drive own = chip_drive(kind, pad);
  if (own != Drive::Floating) return own == Drive::High;
  Drive outside = external_drive(kind, pad);
  if (outside != Drive::Floating) return outside == Drive::High;
  switch (kind) {
    case PadKind::Hp: return pull_level(chip_sim_pad_config.PAD_CONFIG_REG[pad].latch);
    // The ULP pad register holds one configuration group per pad group; shifting by
    // ulp_pad_group_shift(pad) puts that pad's pull field where pull_level reads it.
    case PadKind::Ulp: return pull_level(chip_sim_ulp_pad_config.ULP_PAD_CONFIG_REG.latch >> ulp_pad_group_shift(pad));
    case PadKind::Uulp: break;
  }
  return false;  // UULP pads have no pulls
}

// HP pin numbers from CHIP_HP_PIN_OF_ULP_BASE, for CHIP_ULP_PINS pins, stand for ULP pins routed
// to the SoC and have no pad of their own.
bool is_ulp_seen_from_soc(uint8_t hp_pin) {
  return hp_pin >= CHIP_HP_PIN_OF_ULP_BASE && hp_pin < CHIP_HP_PIN_OF_ULP_BASE + CHIP_ULP_PINS;
}

uint8_t pin_count(PadKind kind) {
  switch (kind) {
    case PadKind::Hp: return CHIP_HP_PINS;
    case PadKind::Ulp: return CHIP_ULP_PINS;
    case PadKind::Uulp: break;
  }
  return CHIP_UULP_PINS;
}

class Pins;
Pins& pins();

// The bits of a pad's configuration (an HP pad register, or one 8-bit group
// of the ULP pad register, whose receive enables are ULP_PAD_REN_REG's).
constexpr uint32_t kPadBits = PADCONFIG_E1_E2 | PADCONFIG_SR | PADCONFIG_REN | PADCONFIG_P1_P2;
// The ULP groups lack REN because ULP receive enables live in ULP_PAD_REN_REG, one bit per pin.
constexpr uint32_t kUlpPadGroupBits = PADCONFIG_E1_E2 | PADCONFIG_SR | PADCONFIG_P1_P2;

RegisterMap build_hp_pad_registers() {
  RegisterMap map(sizeof(PAD_CONFIG_Type));
  map.add_array(0, CHIP_HP_PINS, 4, "PAD_CONFIG_REG[%u]", Access::ReadWrite, kPadBits)
      .add(offsetof(PAD_CONFIG_Type, PAD_SEL_REG1), "PAD_SEL_REG1", Access::ReadWrite)
      .add(offsetof(PAD_CONFIG_Type, PAD_SEL_REG2), "PAD_SEL_REG2", Access::ReadWrite);
  return map;
}

RegisterMap build_ulp_pad_registers() {
  RegisterMap map(sizeof(ULP_PAD_CONFIG_Type));
  // Three copies of the group bits, at bits 0, 8 and 16.
  uint32_t groups = kUlpPadGroupBits | kUlpPadGroupBits << 8 | kUlpPadGroupBits << 16;
  map.add(offsetof(ULP_PAD_CONFIG_Type, ULP_PAD_CONFIG_REG), "ULP_PAD_CONFIG_REG", Access::ReadWrite, groups)
      .add(offsetof(ULP_PAD_CONFIG_Type, ULP_PAD_REN_REG), "ULP_PAD_REN_REG", Access::ReadWrite,
           (1u << CHIP_ULP_PINS) - 1);
  return map;
}

// The HP or ULP controller's pins, then its edge slots. Only the ULP
// controller has SOC_MODE (ULP-on-HP routing).
RegisterMap build_controller_registers(PadKind kind, uint32_t pins) {
  uint32_t config = EGPIO_CONFIG_MODE | EGPIO_CONFIG_OUTPUT_ENABLE;
  if (kind == PadKind::Ulp) config |= EGPIO_CONFIG_SOC_MODE;
  // Byte offset where the edge slots begin; all pin records come first.
  uint32_t slots = pins * sizeof(EGPIO_PIN_Type);
  RegisterMap map(slots + CHIP_GPIO_SLOTS * sizeof(EGPIO_INTR_Type));
  map.add_array(offsetof(EGPIO_PIN_Type, CONFIG), pins, sizeof(EGPIO_PIN_Type), "PIN[%u].CONFIG", Access::ReadWrite,
                config)
      .add_array(offsetof(EGPIO_PIN_Type, OUT_VALUE), pins, sizeof(EGPIO_PIN_Type), "PIN[%u].OUT_VALUE",
                 Access::ReadWrite, EGPIO_OUT_VALUE)
      .add_array(offsetof(EGPIO_PIN_Type, IN_LEVEL), pins, sizeof(EGPIO_PIN_Type), "PIN[%u].IN_LEVEL",
                 Access::ReadOnly);
  // Each pin record's spare word is marked reserved.
  for (uint32_t pin = 0; pin < pins; pin++) {
    map.reserve(pin * sizeof(EGPIO_PIN_Type) + offsetof(EGPIO_PIN_Type, reserved), 4);
  }
  map.add_array(slots + offsetof(EGPIO_INTR_Type, CTRL), CHIP_GPIO_SLOTS, sizeof(EGPIO_INTR_Type), "INTR[%u].CTRL",
                Access::ReadWrite,
                EGPIO_INTR_PIN | EGPIO_INTR_PORT | EGPIO_INTR_RISE_ENABLE | EGPIO_INTR_FALL_ENABLE | EGPIO_INTR_MASK)
      .add_array(slots + offsetof(EGPIO_INTR_Type, STATUS), CHIP_GPIO_SLOTS, sizeof(EGPIO_INTR_Type),
                 "INTR[%u].STATUS", Access::ReadWrite, EGPIO_INTR_STATUS_ALL);
  return map;
}

RegisterMap build_uulp_registers() {
  // One bit per UULP pin; WAKE_INT_ENABLE holds two such per-pin fields, at bit 0 and bit 8, which
  // UULP_WAKE_RISE and UULP_WAKE_FALL select.
  uint32_t pins = (1u << CHIP_UULP_PINS) - 1;
  RegisterMap map(sizeof(UULP_GPIO_Type));
  map.add_array(offsetof(UULP_GPIO_Type, PIN_CONFIG), CHIP_UULP_PINS, 4, "PIN_CONFIG[%u]", Access::ReadWrite,
                UULP_CONFIG_MODE | UULP_CONFIG_OUTPUT_ENABLE | UULP_CONFIG_OUT_VALUE | UULP_CONFIG_INPUT_BUFFER_ENABLE)
      .add(offsetof(UULP_GPIO_Type, GPIO_STATUS), "GPIO_STATUS", Access::ReadOnly)
      .add(offsetof(UULP_GPIO_Type, WAKE_INT_ENABLE), "WAKE_INT_ENABLE", Access::ReadWrite, pins | pins << 8)
      // Bit 0 of the mask and status is the wake-up timer's, which the
      // simulated chip does not have.
      .add(offsetof(UULP_GPIO_Type, WAKE_INT_MASK), "WAKE_INT_MASK", Access::ReadWrite, pins << 1)
      .add(offsetof(UULP_GPIO_Type, WAKE_INT_STATUS), "WAKE_INT_STATUS", Access::ReadWrite, pins << 1);
  return map;
}

// The HP or ULP GPIO controller: pins, then eight edge slots.
class ControllerModel : public MappedModel {
 public:
  ControllerModel(const char* name, PadKind kind, uint8_t pins)
      : MappedModel(name, build_controller_registers(kind, pins)), kind_(kind), pins_(pins) {}

  // IN_LEVEL is computed from pin_level on every read rather than taken from the latch, so it
  // follows the pad without waiting for a refresh.
  uint32_t read(uint32_t offset) override {
    if (offset < slots_offset() && offset % sizeof(EGPIO_PIN_Type) == offsetof(EGPIO_PIN_Type, IN_LEVEL)) {
      return pin_level(kind_, static_cast<uint8_t>(offset / sizeof(EGPIO_PIN_Type))) ? EGPIO_IN_LEVEL : 0u;
    }
    return Model::read(offset);
  }

  void write(uint32_t offset, uint32_t value) override;

  // After reset each slot is masked with both edge enables off.
  void reset() {
    std::memset(base(), 0, size());
    for (uint32_t s = 0; s < CHIP_GPIO_SLOTS; s++) slot_ctrl(s).latch = EGPIO_INTR_MASK;
  }

  // A pin of this controller moved to `level`: the slots watching it record
  // the edge and interrupt when unmasked.
  void edge(uint8_t pin, bool level) {
    for (uint32_t s = 0; s < CHIP_GPIO_SLOTS; s++) {
      uint32_t ctrl = slot_ctrl(s).latch;
      // The slot's port and pin fields give the controller pin number, 16 per port. Example: port
      // 1, pin 3 watches pin 19.
      uint32_t watched = ((ctrl & EGPIO_INTR_PORT) >> EGPIO_INTR_PORT_SHIFT) * 16u + (ctrl & EGPIO_INTR_PIN);
      if (watched != pin) continue;
      if (!(ctrl & (level ? EGPIO_INTR_RISE_ENABLE : EGPIO_INTR_FALL_ENABLE))) continue;
      // The edge is recorded even when the slot is masked; unmasking it later in write() then
      // interrupts at once.
      slot_status(s).latch |= level ? EGPIO_INTR_STATUS_RISE : EGPIO_INTR_STATUS_FALL;
      if (!(ctrl & EGPIO_INTR_MASK)) raise_interrupt(irq(s));
    }
  }

 private:
  uint32_t slots_offset() const { return pins_ * sizeof(EGPIO_PIN_Type); }
  ChipReg32& slot_ctrl(uint32_t s) { return reg(slots_offset() + s * sizeof(EGPIO_INTR_Type)); }
  ChipReg32& slot_status(uint32_t s) {
    return reg(slots_offset() + s * sizeof(EGPIO_INTR_Type) + offsetof(EGPIO_INTR_Type, STATUS));
  }
  // Each HP slot has its own line, ChipIrqHpGpioPin0 + slot; all ULP slots share kUlpSlotIrq.
  uint32_t irq(uint32_t slot) const { return kind_ == PadKind::Hp ? ChipIrqHpGpioPin0 + slot : kUlpSlotIrq; }

  PadKind kind_;
  uint8_t pins_;
};

class HpPadModel : public MappedModel {
 public:
  HpPadModel() : MappedModel("PAD_CONFIG", build_hp_pad_registers()) {}
  void write(uint32_t offset, uint32_t value) override;
};

class UlpPadModel : public MappedModel {
 public:
  UlpPadModel() : MappedModel("ULP_PAD_CONFIG", build_ulp_pad_registers()) {}
  void write(uint32_t offset, uint32_t value) override;
};

class UulpModel : public MappedModel {
 public:
  UulpModel() : MappedModel("UULP_GPIO", build_uulp_registers()) {}

  // GPIO_STATUS is computed live: bit p is the level pin_level gives for UULP pin p.
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(UULP_GPIO_Type, GPIO_STATUS)) {
      uint32_t levels = 0;
      for (uint8_t p = 0; p < CHIP_UULP_PINS; p++) {
        if (pin_level(PadKind::Uulp, p)) levels |= 1u << p;
      }
      return levels;
    }
    return Model::read(offset);
  }

  void write(uint32_t offset, uint32_t value) override;

  // Every wake pin starts masked and the enables start cleared, so no edge is recorded until the
  // firmware sets them.
  void reset() {
    std::memset(base(), 0, size());
    uint32_t all = 0;
    for (uint8_t p = 0; p < CHIP_UULP_PINS; p++) all |= UULP_WAKE_PIN(p);
    reg(offsetof(UULP_GPIO_Type, WAKE_INT_MASK)).latch = all;
  }

  void edge(uint8_t pin, bool level) {
    uint32_t enable = reg(offsetof(UULP_GPIO_Type, WAKE_INT_ENABLE)).latch;
    // Status is recorded only for an enabled direction; the interrupt goes out only if the pin's
    // mask bit is clear.
    if (!(enable & (level ? UULP_WAKE_RISE(pin) : UULP_WAKE_FALL(pin)))) return;
    reg(offsetof(UULP_GPIO_Type, WAKE_INT_STATUS)).latch |= UULP_WAKE_PIN(pin);
    if (!(reg(offsetof(UULP_GPIO_Type, WAKE_INT_MASK)).latch & UULP_WAKE_PIN(pin))) raise_interrupt(kUulpIrq);
  }
};

// Owns all five models. Its members are constructed before the body attaches them to the register
// blocks and resets them.
class Pins {
 public:
  Pins() {
    attach(&chip_sim_pad_config, sizeof chip_sim_pad_config, &hp_pads_);
    attach(&chip_sim_egpio, sizeof chip_sim_egpio, &hp_);
    attach(&chip_sim_ulp_pad_config, sizeof chip_sim_ulp_pad_config, &ulp_pads_);
    attach(&chip_sim_ulp_egpio, sizeof chip_sim_ulp_egpio, &ulp_);
    attach(&chip_sim_uulp_gpio, sizeof chip_sim_uulp_gpio, &uulp_);
    reset();
  }

  // Zeroing the blocks turns every receive enable and input buffer off, so all levels read low,
  // matching the levels_ zeroed here. The pad observer is removed and added again so that one
  // stays registered.
  void reset() {
    std::memset(hp_pads_.base(), 0, hp_pads_.size());
    std::memset(ulp_pads_.base(), 0, ulp_pads_.size());
    hp_.reset();
    ulp_.reset();
    uulp_.reset();
    std::memset(levels_, 0, sizeof levels_);
    remove_pad_observer(observer_);
    // Any change of an outside drive recomputes all levels.
    observer_ = add_pad_observer([this](PadKind, uint8_t, Drive) { refresh(); });
    refresh();
  }

  // Recomputes every pin's level; edges go to the detectors, then the
  // listeners hear that something moved.
  void refresh() {
    // Walks every pin of every kind and compares it with the level seen last time; only a change
    // produces an edge for the matching detector.
    bool moved = false;
    for (PadKind kind : {PadKind::Hp, PadKind::Ulp, PadKind::Uulp}) {
      for (uint8_t pin = 0; pin < pin_count(kind); pin++) {
        bool now = pin_level(kind, pin);
        bool& was = levels_[static_cast<int>(kind)][pin];
        if (now == was) continue;
        was = now;
        moved = true;
        switch (kind) {
          case PadKind::Hp: hp_.edge(pin, now); break;
          case PadKind::Ulp: ulp_.edge(pin, now); break;
          case PadKind::Uulp: uulp_.edge(pin, now); break;
        }
      }
    }
    // Listeners run only when at least one pin changed.
    if (!moved) return;
    auto copy = listeners();  // a listener may add or remove listeners
    for (auto& [id, fn] : copy) fn();
  }

 private:
  HpPadModel hp_pads_;
  ControllerModel hp_{"EGPIO", PadKind::Hp, CHIP_HP_PINS};
  UlpPadModel ulp_pads_;
  ControllerModel ulp_{"ULP_EGPIO", PadKind::Ulp, CHIP_ULP_PINS};
  UulpModel uulp_;
  // The last level seen per kind and pin, indexed by the kind's numeric value.
  bool levels_[3][CHIP_HP_PINS] = {};
  int observer_ = 0;
};

// Writes to pin registers can change mux, direction or output, so they trigger a full refresh;
// writes to IN_LEVEL are dropped.
void ControllerModel::write(uint32_t offset, uint32_t value) {
  if (offset < slots_offset()) {
    if (offset % sizeof(EGPIO_PIN_Type) == offsetof(EGPIO_PIN_Type, IN_LEVEL)) return;  // read-only
    Model::write(offset, value);
    pins().refresh();
    return;
  }
  uint32_t slot = (offset - slots_offset()) / sizeof(EGPIO_INTR_Type);
  // Offsets past the last slot are ignored.
  if (slot >= CHIP_GPIO_SLOTS) return;
  if ((offset - slots_offset()) % sizeof(EGPIO_INTR_Type) == offsetof(EGPIO_INTR_Type, STATUS)) {
    // STATUS is write-one-to-clear: writing EGPIO_INTR_STATUS_RISE clears only the rise record.
    slot_status(slot).latch &= ~value;
    return;
  }
  uint32_t old = slot_ctrl(slot).latch;
  slot_ctrl(slot).latch = value;
  // Unmasking a slot with an edge on record interrupts at once.
  bool unmasked = (old & EGPIO_INTR_MASK) && !(value & EGPIO_INTR_MASK);
  if (unmasked && slot_status(slot).latch) raise_interrupt(irq(slot));
}

// A pad change can turn a receive enable or a pull on or off, so levels are recomputed.
void HpPadModel::write(uint32_t offset, uint32_t value) {
  Model::write(offset, value);
  pins().refresh();
}

void UlpPadModel::write(uint32_t offset, uint32_t value) {
  Model::write(offset, value);
  pins().refresh();
}

void UulpModel::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case offsetof(UULP_GPIO_Type, GPIO_STATUS):
      return;  // read-only
    case offsetof(UULP_GPIO_Type, WAKE_INT_STATUS):
      reg(offset).latch &= ~value;
      return;
    case offsetof(UULP_GPIO_Type, WAKE_INT_MASK): {
      // The bits that were set before and are cleared by this write. Example: mask 0b0110 written
      // with 0b0010 unmasks 0b0100; if that pin's status bit is set, the interrupt goes out at
      // once.
      uint32_t unmasked = reg(offset).latch & ~value;
      reg(offset).latch = value;
      if (unmasked & reg(offsetof(UULP_GPIO_Type, WAKE_INT_STATUS)).latch) raise_interrupt(kUulpIrq);
      return;
    }
    default:
      // Pin config writes change mode, output or input buffer, so levels are recomputed;
      // WAKE_INT_ENABLE writes take this path too.
      Model::write(offset, value);
      pins().refresh();
  }
}

// The single Pins instance, built during this file's static initialization.
Pins g_pins;
Pins& pins() { return g_pins; }

}  // namespace

PinMux pin_mux(PadKind kind, uint8_t pin) {
  // Out-of-range pins report function 0 with no output.
  if (pin >= pin_count(kind)) return PinMux{0, false};
  if (kind == PadKind::Uulp) {
    uint32_t c = chip_sim_uulp_gpio.PIN_CONFIG[pin].latch;
    return PinMux{static_cast<uint8_t>((c & UULP_CONFIG_MODE) >> UULP_CONFIG_MODE_SHIFT),
                  (c & UULP_CONFIG_OUTPUT_ENABLE) != 0};
  }
  uint32_t config = kind == PadKind::Hp ? chip_sim_egpio.PIN[pin].CONFIG.latch : chip_sim_ulp_egpio.PIN[pin].CONFIG.latch;
  return PinMux{static_cast<uint8_t>((config & EGPIO_CONFIG_MODE) >> EGPIO_CONFIG_MODE_SHIFT),
                (config & EGPIO_CONFIG_OUTPUT_ENABLE) != 0};
}

Drive chip_drive(PadKind kind, uint8_t pad) {
  if (pad >= pin_count(kind)) return Drive::Floating;
  // An HP pin in the ULP range never drives; its level comes from the ULP pad.
  if (kind == PadKind::Hp && is_ulp_seen_from_soc(pad)) return Drive::Floating;  // no pad of its own
  PinMux mux = pin_mux(kind, pad);
  // Only a pin in function 0 with its output enabled drives; a peripheral function leaves the pad
  // Floating here.
  if (!mux.output || mux.function != 0) return Drive::Floating;
  bool high;
  switch (kind) {
    case PadKind::Hp: high = chip_sim_egpio.PIN[pad].OUT_VALUE.latch & EGPIO_OUT_VALUE; break;
    case PadKind::Ulp: high = chip_sim_ulp_egpio.PIN[pad].OUT_VALUE.latch & EGPIO_OUT_VALUE; break;
    default: high = chip_sim_uulp_gpio.PIN_CONFIG[pad].latch & UULP_CONFIG_OUT_VALUE; break;
  }
  return high ? Drive::High : Drive::Low;
}

bool pin_level(PadKind kind, uint8_t pin) {
  if (pin >= pin_count(kind)) return false;
  switch (kind) {
    case PadKind::Hp: {
      // An HP pin reads low while its receive enable is off. In the ULP range it reads the ULP pin
      // only when that pin is muxed to EGPIO_ULP_MODE_SOC_PERIPHERAL, and then that ULP pin's own
      // receive enable gates it as well.
      if (!(chip_sim_pad_config.PAD_CONFIG_REG[pin].latch & PADCONFIG_REN)) return false;
      if (!is_ulp_seen_from_soc(pin)) return pad_level(kind, pin);
      auto ulp_pin = static_cast<uint8_t>(pin - CHIP_HP_PIN_OF_ULP_BASE);
      if (pin_mux(PadKind::Ulp, ulp_pin).function != EGPIO_ULP_MODE_SOC_PERIPHERAL) return false;
      return pin_level(PadKind::Ulp, ulp_pin);
    }
    case PadKind::Ulp:
      if (!(chip_sim_ulp_pad_config.ULP_PAD_REN_REG.latch & (1u << pin))) return false;
      return pad_level(kind, pin);
    case PadKind::Uulp:
      if (!(chip_sim_uulp_gpio.PIN_CONFIG[pin].latch & UULP_CONFIG_INPUT_BUFFER_ENABLE)) return false;
      return pad_level(kind, pin);
  }
  return false;
}

// Ids start at 1 and are never reused.
int add_pin_listener(std::function<void()> listener) {
  int id = g_next_listener++;
  listeners().emplace(id, std::move(listener));
  return id;
}

// Removing an unknown id does nothing.
void remove_pin_listener(int id) { listeners().erase(id); }

void reset_gpio() { pins().reset(); }

}  // namespace chip_sim
