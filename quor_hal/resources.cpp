/*
 * Names every wired pin of the board and brings the pins up in two stages.
 * quor_hal_resources_init_early clocks the GPIO blocks, takes the board's pad groups from the
 * radio core, and sets the unused pins and the control lines as inputs. quor_hal_resources_init
 * then installs the pin interrupt handlers and enables the per-slot and shared pin interrupts at
 * one priority. The group interrupts get a handler but are not enabled here.
 */
#include "quor_hal/resources.h"

#include "chip/core.h"
#include "chip/gpio.h"
#include "chip/irq.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor_hal/bus.h"
#include "quor_hal/input_pins.h"

const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_vumo = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};

namespace {

// These are set as pulled-up inputs at start, so they do not float.
const GpioPin kUnusedPins[] = {
    {GpioTypeHp, 6},  {GpioTypeHp, 12}, {GpioTypeHp, 25}, {GpioTypeHp, 26}, {GpioTypeHp, 27}, {GpioTypeHp, 28},
    {GpioTypeHp, 29}, {GpioTypeHp, 46}, {GpioTypeHp, 48}, {GpioTypeHp, 49}, {GpioTypeHp, 52}, {GpioTypeHp, 57},
};

// SoC pad groups this core takes from the radio core: those of the HP pads
// the board uses.
constexpr uint32_t kPadSelection1 = 0x003FFDFEu;
constexpr uint32_t kPadSelection2 = 0x00000FCEu;

// Below the kernel's mask, so the callbacks may signal threads.
constexpr uint32_t kPinInterruptPriority = 5;

// One stub per HP pin slot, because a vector takes no argument: the template parameter names the
// slot.
template <uint8_t slot>
void hp_slot_handler() {
  quor_hal_gpio_hp_slot_isr(slot);
}

// Indexed by slot: entry n serves interrupt ChipIrqHpGpioPin0 + n.
constexpr ChipHandler kHpSlotHandlers[CHIP_GPIO_SLOTS] = {
    hp_slot_handler<0>, hp_slot_handler<1>, hp_slot_handler<2>, hp_slot_handler<3>,
    hp_slot_handler<4>, hp_slot_handler<5>, hp_slot_handler<6>, hp_slot_handler<7>,
};

void group_handler() { quor_crash("Not implemented"); }

constexpr uint32_t kGroupIrqs[] = {ChipIrqHpGpioGroup0, ChipIrqHpGpioGroup1, ChipIrqUlpGpioGroup};
constexpr uint32_t kSharedPinIrqs[] = {ChipIrqUlpGpioPin, ChipIrqUulpGpio};

}  // namespace

// Pointers, so the unused pins reach quor_hal_gpio_init as the same const GpioPin* as the named
// pins.
const GpioPin* const unused_pins[12] = {
    &kUnusedPins[0], &kUnusedPins[1], &kUnusedPins[2], &kUnusedPins[3], &kUnusedPins[4],  &kUnusedPins[5],
    &kUnusedPins[6], &kUnusedPins[7], &kUnusedPins[8], &kUnusedPins[9], &kUnusedPins[10], &kUnusedPins[11],
};

void quor_hal_resources_init_early() {
  quor_hal_bus_enable(QuorHalBusEGPIO_CLK);
  quor_hal_bus_enable(QuorHalBusUlpEGPIO_CLK_EN);
  // The GPIO clocks are enabled first, and the pad groups are taken before any pin below is
  // configured.
  PAD_CONFIG->PAD_SEL_REG1 = kPadSelection1;
  PAD_CONFIG->PAD_SEL_REG2 = kPadSelection2;
  for (const GpioPin* pin : unused_pins) quor_hal_gpio_init(pin, GpioModeInput, GpioPullUp, GpioSpeedLow);
  for (size_t i = 0; i < input_pins_count; i++) {
    const GpioPin* pin = input_pins[i].gpio;
    // The power-domain pads have no pull resistors: the board pulls those lines up.
    GpioPull pull = pin->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
    quor_hal_gpio_init(pin, GpioModeInput, pull, GpioSpeedLow);
  }
}

void quor_hal_resources_init() {
  // Every handler is in place before any pin interrupt is enabled below.
  for (uint8_t slot = 0; slot < CHIP_GPIO_SLOTS; slot++) chip_set_irq_handler(ChipIrqHpGpioPin0 + slot, kHpSlotHandlers[slot]);
  chip_set_irq_handler(ChipIrqUlpGpioPin, quor_hal_gpio_ulp_isr);
  chip_set_irq_handler(ChipIrqUulpGpio, quor_hal_gpio_uulp_isr);
  // These vectors are installed but are not enabled in this function.
  for (uint32_t irq : kGroupIrqs) chip_set_irq_handler(irq, group_handler);

  for (uint32_t slot = 0; slot < CHIP_GPIO_SLOTS; slot++) {
    // Each of the eight HP slots gets priority 5, the same as the shared ULP and UULP pin
    // interrupts below.
    chip_nvic_set_priority(ChipIrqHpGpioPin0 + slot, kPinInterruptPriority);
    chip_nvic_enable(ChipIrqHpGpioPin0 + slot);
  }
  for (uint32_t irq : kSharedPinIrqs) {
    chip_nvic_set_priority(irq, kPinInterruptPriority);
    chip_nvic_enable(irq);
  }
  QUOR_LOG_I("QuorHalResources", "Init OK");
}
