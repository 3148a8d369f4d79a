/*
 * Turns the chip's peripheral clock gates on and off using the quor_hal_bus table, which gives
 * each bus value a register group and a bit mask. Groups 0 to 2 are changed by writing only the
 * mask to that group's set or clear register. Group 3 is changed by a read-modify-write of the
 * single ULP enable register. Each change runs in a critical section and first checks that the
 * gate is in the opposite state.
 */
#include "quor_hal/bus.h"

#include "FreeRTOS.h"
#include "chip/clock.h"
#include "quor/core/check.h"

namespace {

constexpr uint8_t kUlpGroup = 3;

// Any group other than 0 and 1 maps to register 3, so callers send group 3 to the ULP register
// before reaching these helpers.
ChipReg32& enable_status(uint8_t group) {
  switch (group) {
    case 0: return M4CLK->CLK_ENABLE_REG1;
    case 1: return M4CLK->CLK_ENABLE_REG2;
    default: return M4CLK->CLK_ENABLE_REG3;
  }
}

ChipReg32& set_register(uint8_t group) {
  switch (group) {
    case 0: return M4CLK->CLK_ENABLE_SET_REG1;
    case 1: return M4CLK->CLK_ENABLE_SET_REG2;
    default: return M4CLK->CLK_ENABLE_SET_REG3;
  }
}

ChipReg32& clear_register(uint8_t group) {
  switch (group) {
    case 0: return M4CLK->CLK_ENABLE_CLR_REG1;
    case 1: return M4CLK->CLK_ENABLE_CLR_REG2;
    default: return M4CLK->CLK_ENABLE_CLR_REG3;
  }
}

bool gate_is_on(const QuorHalBusGate& gate) {
  uint32_t on = gate.group == kUlpGroup ? ULPCLK->ULP_CLK_ENABLE_REG : enable_status(gate.group);
  return (on & gate.mask) != 0;
}

void change_gate(QuorHalBus bus, bool enable) {
  quor_check(bus < QuorHalBusMAX);
  const QuorHalBusGate& gate = quor_hal_bus[bus];
  // Values with a zero mask have no gate. Enabling or disabling them does nothing, and is_enabled
  // reports false for them.
  if (gate.mask == 0) return;
  taskENTER_CRITICAL();
  // Turning on a gate that is on (or off one that is off) means two drivers
  // think they own the same clock.
  quor_check(gate_is_on(gate) != enable);
  // The ULP register has no set/clear pair, so its other bits are read and written back. The
  // critical section keeps that read and write together.
  if (gate.group == kUlpGroup) {
    uint32_t on = ULPCLK->ULP_CLK_ENABLE_REG;
    ULPCLK->ULP_CLK_ENABLE_REG = enable ? (on | gate.mask) : (on & ~gate.mask);
  } else if (enable) {
    set_register(gate.group) = gate.mask;
  } else {
    clear_register(gate.group) = gate.mask;
  }
  taskEXIT_CRITICAL();
}

}  // namespace

void quor_hal_bus_init_early() {}

void quor_hal_bus_enable(QuorHalBus bus) { change_gate(bus, true); }

void quor_hal_bus_disable(QuorHalBus bus) { change_gate(bus, false); }

bool quor_hal_bus_is_enabled(QuorHalBus bus) {
  quor_check(bus < QuorHalBusMAX);
  return quor_hal_bus[bus].mask != 0 && gate_is_on(quor_hal_bus[bus]);
}
