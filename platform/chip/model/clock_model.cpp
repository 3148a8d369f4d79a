// The clock controllers: gates that turn on and off, PLLs that lock a little
// after they are programmed, and clock selects that report the switch done
// a few cycles after they are written (drivers wait for it).
#include <cstddef>

#include "chip/clock.h"
#include "model/bus.h"
#include "model/clock_model.h"
#include "model/register_map.h"
#include "rtos_sim.h"

M4CLK_Type chip_sim_m4clk;
ULPCLK_Type chip_sim_ulpclk;

namespace chip_sim {
namespace {

constexpr uint64_t kSwitchCycles = 24;      // a clock-select switch settles
constexpr uint64_t kPllLockCycles = 9000;   // 50 µs for a PLL to lock
constexpr uint32_t kReferenceKhz = 40000;

// The gate registers take any mask (which gates exist is the board's
// business); the set and clear registers are write-only, the gates' state
// and the lock and switch bits read-only.
RegisterMap build_m4_registers() {
  constexpr uint32_t kConfigBits =
      M4CLK_CORE_SOURCE_MASK | M4CLK_FIELD_MASK << M4CLK_USART0_SEL_SHIFT | M4CLK_FIELD_MASK << M4CLK_USART0_DIV_SHIFT |
      M4CLK_FIELD_MASK << M4CLK_UART1_SEL_SHIFT | M4CLK_FIELD_MASK << M4CLK_UART1_DIV_SHIFT;
  constexpr uint32_t kQspiBits = M4CLK_QSPI_GATE | 0xFu << M4CLK_QSPI_SOURCE_SHIFT | 0x3Fu << M4CLK_QSPI_DIV_SHIFT |
                                 M4CLK_QSPI_SWALLOW | M4CLK_QSPI_ODD_DIV;
  RegisterMap map(sizeof(M4CLK_Type));
  map.add_array(offsetof(M4CLK_Type, CLK_ENABLE_SET_REG1), 3, 8, "CLK_ENABLE_SET_REG%u", Access::WriteOnly, ~0u, 1)
      .add_array(offsetof(M4CLK_Type, CLK_ENABLE_CLR_REG1), 3, 8, "CLK_ENABLE_CLR_REG%u", Access::WriteOnly, ~0u, 1)
      .add_array(offsetof(M4CLK_Type, CLK_ENABLE_REG1), 3, 4, "CLK_ENABLE_REG%u", Access::ReadOnly, ~0u, 1)
      .add(offsetof(M4CLK_Type, CLK_CONFIG_REG), "CLK_CONFIG_REG", Access::ReadWrite, kConfigBits)
      .add(offsetof(M4CLK_Type, PLL_CONFIG_REG), "PLL_CONFIG_REG", Access::ReadWrite)
      .add(offsetof(M4CLK_Type, INTF_PLL_CONFIG_REG), "INTF_PLL_CONFIG_REG", Access::ReadWrite)
      .add(offsetof(M4CLK_Type, PLL_STAT_REG), "PLL_STAT_REG", Access::ReadOnly)
      .add(offsetof(M4CLK_Type, QSPI_CLK_CONFIG_REG), "QSPI_CLK_CONFIG_REG", Access::ReadWrite, kQspiBits);
  return map;
}

RegisterMap build_ulp_registers() {
  RegisterMap map(sizeof(ULPCLK_Type));
  map.add(offsetof(ULPCLK_Type, ULP_CLK_ENABLE_REG), "ULP_CLK_ENABLE_REG", Access::ReadWrite)
      .add(offsetof(ULPCLK_Type, ULP_UART_CLK_REG), "ULP_UART_CLK_REG", Access::ReadWrite, ULPCLK_UART_SEL_MASK);
  return map;
}

class M4ClockModel : public MappedModel {
 public:
  M4ClockModel() : MappedModel("M4CLK", build_m4_registers()) {}

  void write(uint32_t offset, uint32_t value) override {
    switch (offset) {
      case offsetof(M4CLK_Type, CLK_ENABLE_SET_REG1):
      case offsetof(M4CLK_Type, CLK_ENABLE_SET_REG2):
      case offsetof(M4CLK_Type, CLK_ENABLE_SET_REG3):
        status(offset / 8).latch |= value;
        return;
      case offsetof(M4CLK_Type, CLK_ENABLE_CLR_REG1):
      case offsetof(M4CLK_Type, CLK_ENABLE_CLR_REG2):
      case offsetof(M4CLK_Type, CLK_ENABLE_CLR_REG3):
        status(offset / 8).latch &= ~value;
        return;
      case offsetof(M4CLK_Type, CLK_ENABLE_REG1):
      case offsetof(M4CLK_Type, CLK_ENABLE_REG2):
      case offsetof(M4CLK_Type, CLK_ENABLE_REG3):
      case offsetof(M4CLK_Type, PLL_STAT_REG):
        return;  // read-only
      case offsetof(M4CLK_Type, CLK_CONFIG_REG): {
        uint32_t old = reg(offset).latch;
        reg(offset).latch = value;
        uint32_t usart0 = M4CLK_FIELD_MASK << M4CLK_USART0_SEL_SHIFT;
        uint32_t uart1 = M4CLK_FIELD_MASK << M4CLK_UART1_SEL_SHIFT;
        if ((old ^ value) & usart0) settle(M4CLK_STAT_USART0_SWITCHED, kSwitchCycles);
        if ((old ^ value) & uart1) settle(M4CLK_STAT_UART1_SWITCHED, kSwitchCycles);
        return;
      }
      case offsetof(M4CLK_Type, PLL_CONFIG_REG):
        reg(offset).latch = value;
        settle(M4CLK_STAT_SOC_PLL_LOCK, kPllLockCycles);
        return;
      case offsetof(M4CLK_Type, INTF_PLL_CONFIG_REG):
        reg(offset).latch = value;
        settle(M4CLK_STAT_INTF_PLL_LOCK, kPllLockCycles);
        return;
      case offsetof(M4CLK_Type, QSPI_CLK_CONFIG_REG): {
        uint32_t old = reg(offset).latch;
        reg(offset).latch = value;
        uint32_t source = 0xFu << M4CLK_QSPI_SOURCE_SHIFT;
        if ((old ^ value) & source) settle(M4CLK_STAT_QSPI_SWITCHED, kSwitchCycles);
        return;
      }
      default:
        Model::write(offset, value);
    }
  }

  void power_on() {
    for (size_t offset = 0; offset < sizeof(M4CLK_Type); offset += 4) reg(static_cast<uint32_t>(offset)).latch = 0;
    // Out of reset: the switches are settled, the PLLs are off, the core
    // runs on the 40 MHz reference.
    reg(offsetof(M4CLK_Type, PLL_STAT_REG)).latch =
        M4CLK_STAT_USART0_SWITCHED | M4CLK_STAT_UART1_SWITCHED | M4CLK_STAT_QSPI_SWITCHED;
  }

 private:
  ChipReg32& status(uint32_t group) { return reg(offsetof(M4CLK_Type, CLK_ENABLE_REG1) + 4 * group); }

  void settle(uint32_t bit, uint64_t cycles) {
    ChipReg32& stat = reg(offsetof(M4CLK_Type, PLL_STAT_REG));
    stat.latch &= ~bit;
    rtos_sim::schedule_chip_event(rtos_sim::now_cycles() + cycles, [this, bit] {
      // A lock may change the core clock, and with it every baud rate.
      catch_up_lazy_models(*this);
      reg(offsetof(M4CLK_Type, PLL_STAT_REG)).latch |= bit;
      replan_lazy_models(*this);
    });
  }
};

struct ClockBlocks {
  M4ClockModel m4;
  MappedModel ulp{"ULPCLK", build_ulp_registers()};  // the ULP gates and clock select are plain latches
  ClockBlocks() {
    attach(&chip_sim_m4clk, sizeof chip_sim_m4clk, &m4);
    attach(&chip_sim_ulpclk, sizeof chip_sim_ulpclk, &ulp);
    m4.mark_watched_by_lazy_models();  // gates and clocks set every baud rate
    ulp.mark_watched_by_lazy_models();
    m4.power_on();
  }
};

ClockBlocks g_clock_blocks;

}  // namespace

void reset_clocks() {
  g_clock_blocks.m4.power_on();
  chip_sim_ulpclk.ULP_CLK_ENABLE_REG.latch = 0;
  chip_sim_ulpclk.ULP_UART_CLK_REG.latch = 0;
}

bool soc_gate_on(uint32_t group, uint32_t mask) {
  const ChipReg32* regs[] = {&chip_sim_m4clk.CLK_ENABLE_REG1, &chip_sim_m4clk.CLK_ENABLE_REG2,
                             &chip_sim_m4clk.CLK_ENABLE_REG3};
  return group < 3 && (regs[group]->latch & mask) == mask;
}

bool ulp_gate_on(uint32_t mask) { return (chip_sim_ulpclk.ULP_CLK_ENABLE_REG.latch & mask) == mask; }

uint32_t core_clock_khz() {
  uint32_t config = chip_sim_m4clk.CLK_CONFIG_REG.latch;
  bool locked = chip_sim_m4clk.PLL_STAT_REG.latch & M4CLK_STAT_SOC_PLL_LOCK;
  if ((config & M4CLK_CORE_SOURCE_MASK) == M4CLK_CORE_SOURCE_SOC_PLL && locked) {
    return chip_sim_m4clk.PLL_CONFIG_REG.latch;
  }
  return kReferenceKhz;
}

}  // namespace chip_sim
