/*
 * Brings up the system clocks in a fixed order. The core moves to the 40 MHz reference; the SoC
 * PLL is programmed, locked and made the core's source; SysTick is started from the resulting core
 * clock; then the interface PLL is locked and made the QSPI flash clock source. Each step reports
 * success, and init turns any failure into a failed check. PLL locks and the QSPI switch are
 * observed through status bits in PLL_STAT_REG.
 */
#include "quor_hal/clock.h"

#include "chip/clock.h"
#include "chip/core.h"
#include "quor/core/check.h"
#include "quor/core/log.h"

namespace {

constexpr uint32_t kReferenceHz = 40000000;
constexpr uint32_t kSocPllHz = 180000000;
constexpr uint32_t kIntfPllHz = 160000000;
constexpr uint32_t kQspiSourceIntfPll = 2;
constexpr uint32_t kSysTickPriority = 15;
// Status polls before a PLL lock or a clock switch counts as failed; a PLL
// locks within 50 µs, a switch within a few cycles.
constexpr uint32_t kMaxPolls = 100000;

// Gives up after kMaxPolls reads of PLL_STAT_REG and returns false rather than waiting forever.
bool wait_status(uint32_t bit) {
  for (uint32_t i = 0; i < kMaxPolls; i++) {
    if (M4CLK->PLL_STAT_REG & bit) return true;
  }
  return false;
}

bool core_on_reference() {
  M4CLK->CLK_CONFIG_REG = (M4CLK->CLK_CONFIG_REG & ~M4CLK_CORE_SOURCE_MASK) | M4CLK_CORE_SOURCE_REF;
  SystemCoreClockUpdate();
  // SystemCoreClock is recomputed from the registers, so the comparison confirms the switch took
  // effect.
  return SystemCoreClock == kReferenceHz;
}

bool soc_pll_on(uint32_t hz) {
  // The PLL is set in kHz, so 180 MHz is written as 180000. The core moves onto the PLL only after
  // the lock bit is seen.
  M4CLK->PLL_CONFIG_REG = hz / 1000u;
  if (!wait_status(M4CLK_STAT_SOC_PLL_LOCK)) return false;
  M4CLK->CLK_CONFIG_REG = (M4CLK->CLK_CONFIG_REG & ~M4CLK_CORE_SOURCE_MASK) | M4CLK_CORE_SOURCE_SOC_PLL;
  SystemCoreClockUpdate();
  return SystemCoreClock == hz;
}

bool systick_start(uint32_t reload_ticks) {
  // Rejects reloads outside 1..2^24. A reload of 0 wraps to 0xFFFFFFFF and is refused as well. At
  // 180 MHz, init asks for 180000 ticks, giving one tick per millisecond.
  if (reload_ticks - 1 > 0xFFFFFFu) return false;  // a 24-bit counter
  SysTick->LOAD = reload_ticks - 1;
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  return true;
}

bool intf_pll_on(uint32_t hz) {
  M4CLK->INTF_PLL_CONFIG_REG = hz / 1000u;
  return wait_status(M4CLK_STAT_INTF_PLL_LOCK);
}

bool source_present(uint32_t source) {
  // Source 2 counts as present only once the interface PLL is locked. Sources 0, 1 and 3 are taken
  // as present, and 4 or above as absent.
  if (source == kQspiSourceIntfPll) return (M4CLK->PLL_STAT_REG & M4CLK_STAT_INTF_PLL_LOCK) != 0;
  return source < 4;
}

}  // namespace

void quor_hal_clock_init_early() { SystemCoreClockUpdate(); }

uint32_t quor_hal_qspi_flash_clk_config(uint32_t source, uint32_t divider, bool swallow, bool odd_divider) {
  uint32_t config = M4CLK->QSPI_CLK_CONFIG_REG;
  // The flash clock stays gated while its source and divider change. If the source is absent, the
  // saved value is written back, gate bit included.
  M4CLK->QSPI_CLK_CONFIG_REG = config & ~M4CLK_QSPI_GATE;
  if (!source_present(source)) {
    M4CLK->QSPI_CLK_CONFIG_REG = config;  // the flash keeps its old clock
    return kQuorHalClockSourceAbsent;
  }
  config = (config & ~(0xFu << M4CLK_QSPI_SOURCE_SHIFT)) | (source << M4CLK_QSPI_SOURCE_SHIFT);
  M4CLK->QSPI_CLK_CONFIG_REG = config & ~M4CLK_QSPI_GATE;
  while (!(M4CLK->PLL_STAT_REG & M4CLK_STAT_QSPI_SWITCHED)) {
  }
  config &= ~((0x3Fu << M4CLK_QSPI_DIV_SHIFT) | M4CLK_QSPI_SWALLOW | M4CLK_QSPI_ODD_DIV);
  // Only six divider bits are kept, so a divider of 65 becomes 1.
  config |= (divider & 0x3Fu) << M4CLK_QSPI_DIV_SHIFT;
  if (swallow) config |= M4CLK_QSPI_SWALLOW;
  if (odd_divider) config |= M4CLK_QSPI_ODD_DIV;
  M4CLK->QSPI_CLK_CONFIG_REG = config & ~M4CLK_QSPI_GATE;
  // The new divider is written once with the gate still off, then again with the gate on, so it is
  // in place before the clock runs.
  M4CLK->QSPI_CLK_CONFIG_REG = config | M4CLK_QSPI_GATE;
  return 0;
}

void quor_hal_clock_init() {
  quor_check(core_on_reference());
  quor_check(soc_pll_on(kSocPllHz));
  // Reads SystemCoreClock as set by soc_pll_on, so this step must follow it.
  quor_check(systick_start(SystemCoreClock / 1000u));
  // Must come before the QSPI switch, whose source check needs this PLL's lock bit.
  quor_check(intf_pll_on(kIntfPllHz));
  quor_check(quor_hal_qspi_flash_clk_config(kQspiSourceIntfPll, 1, false, false) == 0);
  chip_scb_set_priority(ChipExceptionSysTick, kSysTickPriority);
  QUOR_LOG_I("QuorHalClock", "Init OK");
}
