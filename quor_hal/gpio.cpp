/*
 * Configures and reads the chip's three kinds of pins and dispatches their edge interrupts. HP
 * pins have their own pad register and EGPIO pin registers, ULP pins share one pad-group register
 * and use ULP_EGPIO, and UULP pins keep mode, output value and direction in one PIN_CONFIG
 * register each. An HP or ULP interrupt takes the first free slot of its row in gpio_interrupt,
 * and the slot number picks both the hardware interrupt registers and the handler that later calls
 * back; a UULP pin has one fixed entry per pin. Nothing here frees a slot, so each registration
 * uses one up.
 */
#include "quor_hal/gpio.h"

#include "chip/gpio.h"
#include "quor/core/check.h"
#include "quor_hal/critical_section.h"

namespace {

constexpr uint8_t kMaxAltFn = 15;
constexpr uint8_t kMaxUulpMode = 7;
constexpr uint8_t kPinsPerPort = 16;

struct GpioInterruptSlot {
  const GpioPin* gpio;  // null: free
  GpioExtiCallback callback;
  void* context;
};

struct GpioInterruptUulp {
  GpioExtiCallback callback;
  void* context;
};

struct GpioInterrupt {
  GpioInterruptSlot hp_ulp[2][CHIP_GPIO_SLOTS];  // rows: GpioTypeHp, GpioTypeUlp
  GpioInterruptUulp uulp[CHIP_UULP_PINS];
};

GpioInterrupt gpio_interrupt;

// Crashes on a null pin, a number beyond its kind's pin count, or a type outside the three kinds.
void check_pin(const GpioPin* pin) {
  quor_check(pin != nullptr);
  switch (pin->type) {
    case GpioTypeHp: quor_check(pin->pin < CHIP_HP_PINS); return;
    case GpioTypeUlp: quor_check(pin->pin < CHIP_ULP_PINS); return;
    case GpioTypeUulp: quor_check(pin->pin < CHIP_UULP_PINS); return;
  }
  quor_crash();  // no such kind of pin
}

// Speed, pull and no drive strength, in the layout of an HP pad register
// (the ULP pad groups share it).
uint32_t pad_bits(GpioPull pull, GpioSpeed speed) {
  // The pull value goes straight into the two-bit pull field, so GpioPullUp (1) with high speed
  // gives PADCONFIG_SR | 1 << PADCONFIG_P1_P2_SHIFT; the drive field is left 0 because callers
  // clear all of kPadFields first.
  return (speed == GpioSpeedHigh ? PADCONFIG_SR : 0u) | (uint32_t{pull} << PADCONFIG_P1_P2_SHIFT);
}
constexpr uint32_t kPadFields = PADCONFIG_SR | PADCONFIG_P1_P2 | PADCONFIG_E1_E2;

void configure_controller(EGPIO_PIN_Type& pin, GpioMode mode, GpioAltFn alt_fn) {
  uint32_t config = (pin.CONFIG & ~EGPIO_CONFIG_MODE) | (uint32_t{alt_fn} << EGPIO_CONFIG_MODE_SHIFT);
  switch (mode) {
    case GpioModeInput: config &= ~EGPIO_CONFIG_OUTPUT_ENABLE; break;
    case GpioModeOutputPushPull: config |= EGPIO_CONFIG_OUTPUT_ENABLE; break;
    case GpioModeOutputOpenDrain:
      // Released until switched to an output, which then drives low.
      pin.OUT_VALUE = 0;
      config &= ~EGPIO_CONFIG_OUTPUT_ENABLE;
      break;
  }
  pin.CONFIG = config;
}

void configure_uulp(uint8_t pin, GpioMode mode, GpioAltFn alt_fn) {
  quor_check(alt_fn <= kMaxUulpMode);
  uint32_t config = UULP_GPIO->PIN_CONFIG[pin];
  // The alt function here is limited to 0..7 and replaces only the mode field;
  // UULP_CONFIG_INPUT_BUFFER_ENABLE is set for every mode.
  config = (config & ~UULP_CONFIG_MODE) | (uint32_t{alt_fn} << UULP_CONFIG_MODE_SHIFT) | UULP_CONFIG_INPUT_BUFFER_ENABLE;
  switch (mode) {
    case GpioModeInput: config &= ~UULP_CONFIG_OUTPUT_ENABLE; break;
    case GpioModeOutputPushPull: config |= UULP_CONFIG_OUTPUT_ENABLE; break;
    // Open drain clears both output enable and the output value, so the pin starts released and
    // drives low once output is enabled.
    case GpioModeOutputOpenDrain: config &= ~(UULP_CONFIG_OUTPUT_ENABLE | UULP_CONFIG_OUT_VALUE); break;
  }
  UULP_GPIO->PIN_CONFIG[pin] = config;
}

EGPIO_INTR_Type& slot_registers(GpioType type, uint32_t slot) {
  return type == GpioTypeHp ? EGPIO->INTR[slot] : ULP_EGPIO->INTR[slot];
}

void add_slot_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback, void* context) {
  GpioInterruptSlot* row = gpio_interrupt.hp_ulp[pin->type];
  // Takes the lowest free slot: with slots 0 and 1 already used the pin gets slot 2; when all
  // CHIP_GPIO_SLOTS of its row are used, registration crashes.
  uint32_t slot = 0;
  while (slot < CHIP_GPIO_SLOTS && row[slot].gpio != nullptr) slot++;
  if (slot == CHIP_GPIO_SLOTS) quor_crash("Maximum HP/ULP interrupt count exceeded");
  row[slot] = GpioInterruptSlot{pin, callback, context};

  // The pin number is split into port and pin within the port, 16 to a port: pin 37 becomes port
  // 2, pin 5.
  uint32_t ctrl = (uint32_t{pin->pin} % kPinsPerPort) << EGPIO_INTR_PIN_SHIFT |
                  (uint32_t{pin->pin} / kPinsPerPort) << EGPIO_INTR_PORT_SHIFT;
  if (cond != GpioConditionFall) ctrl |= EGPIO_INTR_RISE_ENABLE;
  if (cond != GpioConditionRise) ctrl |= EGPIO_INTR_FALL_ENABLE;
  EGPIO_INTR_Type& regs = slot_registers(pin->type, slot);
  regs.CTRL = ctrl | EGPIO_INTR_MASK;  // pin and edges first, then unmasked
  regs.CTRL = ctrl;
}

void add_uulp_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback, void* context) {
  quor_assert(pin->pin < CHIP_UULP_PINS);
  // A pin has one entry, so a second registration replaces the callback; the edge bits are ORed
  // in, so edges enabled earlier stay enabled.
  gpio_interrupt.uulp[pin->pin] = GpioInterruptUulp{callback, context};
  uint32_t edges = 0;
  if (cond != GpioConditionFall) edges |= UULP_WAKE_RISE(pin->pin);
  if (cond != GpioConditionRise) edges |= UULP_WAKE_FALL(pin->pin);
  UULP_GPIO->WAKE_INT_ENABLE |= edges;
  UULP_GPIO->WAKE_INT_MASK &= ~UULP_WAKE_PIN(pin->pin);
}

}  // namespace

void quor_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
  check_pin(pin);
  quor_check(mode <= GpioModeOutputOpenDrain);
  quor_check(pull <= GpioPullDown);
  quor_check(alt_fn <= kMaxAltFn);
  // The critical section covers each read-modify-write of the shared pad and configuration
  // registers.
  QuorHalCriticalSection critical;
  switch (pin->type) {
    case GpioTypeHp: {
      ChipReg32& pad = PAD_CONFIG->PAD_CONFIG_REG[pin->pin];
      pad = (pad & ~kPadFields) | PADCONFIG_REN | pad_bits(pull, speed);
      configure_controller(EGPIO->PIN[pin->pin], mode, alt_fn);
      break;
    }
    case GpioTypeUlp: {
      ULP_PAD_CONFIG->ULP_PAD_REN_REG |= 1u << pin->pin;
      // Several ULP pins share ULP_PAD_CONFIG_REG; the shift picks this pin's group, and only its
      // kPadFields bits are replaced.
      uint32_t shift = ulp_pad_group_shift(pin->pin);
      ChipReg32& group = ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG;
      group = (group & ~(kPadFields << shift)) | (pad_bits(pull, speed) << shift);
      configure_controller(ULP_EGPIO->PIN[pin->pin], mode, alt_fn);
      break;
    }
    case GpioTypeUulp:
      quor_check(pull == GpioPullNo);  // the power-domain pads have no pull resistors
      configure_uulp(pin->pin, mode, alt_fn);
      break;
  }
}

void quor_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
  quor_hal_gpio_init_ex(pin, mode, pull, speed, 0);
}

void quor_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
  quor_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void quor_hal_gpio_write(const GpioPin* pin, bool level) {
  check_pin(pin);
  switch (pin->type) {
    // HP and ULP pins have an output register of their own, written in one store, so no critical
    // section is taken.
    case GpioTypeHp: EGPIO->PIN[pin->pin].OUT_VALUE = level ? EGPIO_OUT_VALUE : 0u; break;
    case GpioTypeUlp: ULP_EGPIO->PIN[pin->pin].OUT_VALUE = level ? EGPIO_OUT_VALUE : 0u; break;
    case GpioTypeUulp: {
      QuorHalCriticalSection critical;  // the value shares its register with the configuration
      ChipReg32& config = UULP_GPIO->PIN_CONFIG[pin->pin];
      config = level ? (config | UULP_CONFIG_OUT_VALUE) : (config & ~UULP_CONFIG_OUT_VALUE);
      break;
    }
  }
}

bool quor_hal_gpio_read(const GpioPin* pin) {
  check_pin(pin);
  switch (pin->type) {
    case GpioTypeHp: return (EGPIO->PIN[pin->pin].IN_LEVEL & EGPIO_IN_LEVEL) != 0;
    case GpioTypeUlp: return (ULP_EGPIO->PIN[pin->pin].IN_LEVEL & EGPIO_IN_LEVEL) != 0;
    case GpioTypeUulp: break;
  }
  return ((UULP_GPIO->GPIO_STATUS >> pin->pin) & 1u) != 0;
}

void quor_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
  check_pin(ulp_gpio);
  quor_check(ulp_gpio->type == GpioTypeUlp);
  quor_check(alt_fn <= kMaxAltFn);
  QuorHalCriticalSection critical;
  ChipReg32& config = ULP_EGPIO->PIN[ulp_gpio->pin].CONFIG;
  config = (config & ~EGPIO_CONFIG_SOC_MODE) | (uint32_t{alt_fn} << EGPIO_CONFIG_SOC_MODE_SHIFT);
}

void quor_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback, void* context) {
  quor_check(pin != nullptr);
  quor_check(callback != nullptr);
  quor_check(cond <= GpioConditionRiseFall);
  QuorHalCriticalSection critical;
  switch (pin->type) {
    case GpioTypeHp:
    case GpioTypeUlp:
      // HP and ULP pins are range-checked here; a UULP pin's number is checked by the assert in
      // add_uulp_callback.
      check_pin(pin);
      add_slot_callback(pin, cond, callback, context);
      return;
    case GpioTypeUulp:
      add_uulp_callback(pin, cond, callback, context);
      return;
  }
  quor_crash();  // no such kind of pin
}

void quor_hal_gpio_hp_slot_isr(uint8_t slot) {
  // Each HP slot has its own interrupt, so no status is checked: the slot's callback runs if set,
  // then EGPIO_INTR_STATUS_ALL is written to its status.
  const GpioInterruptSlot& s = gpio_interrupt.hp_ulp[GpioTypeHp][slot];
  if (s.callback) s.callback(s.context);
  EGPIO->INTR[slot].STATUS = EGPIO_INTR_STATUS_ALL;
}

void quor_hal_gpio_ulp_isr() {
  // All ULP slots share one interrupt, so every slot is checked and only those with status bits
  // set are called back and have their status written.
  for (uint32_t slot = 0; slot < CHIP_GPIO_SLOTS; slot++) {
    if (!(ULP_EGPIO->INTR[slot].STATUS & EGPIO_INTR_STATUS_ALL)) continue;
    const GpioInterruptSlot& s = gpio_interrupt.hp_ulp[GpioTypeUlp][slot];
    if (s.callback) s.callback(s.context);
    ULP_EGPIO->INTR[slot].STATUS = EGPIO_INTR_STATUS_ALL;
  }
}

void quor_hal_gpio_uulp_isr() {
  // Each UULP pin with its wake bit set in WAKE_INT_STATUS gets its callback, then that bit is
  // written back to the status register.
  for (uint8_t pin = 0; pin < CHIP_UULP_PINS; pin++) {
    if (!(UULP_GPIO->WAKE_INT_STATUS & UULP_WAKE_PIN(pin))) continue;
    const GpioInterruptUulp& u = gpio_interrupt.uulp[pin];
    if (u.callback) u.callback(u.context);
    UULP_GPIO->WAKE_INT_STATUS = UULP_WAKE_PIN(pin);
  }
}
