// The core clock frequency, computed from the clock controller's set-up.
#include "chip/clock.h"

namespace {
constexpr uint32_t kReferenceHz = 40000000;
}

uint32_t SystemCoreClock = kReferenceHz;

void SystemCoreClockUpdate(void) {
  uint32_t source = M4CLK->CLK_CONFIG_REG & M4CLK_CORE_SOURCE_MASK;
  bool locked = (M4CLK->PLL_STAT_REG & M4CLK_STAT_SOC_PLL_LOCK) != 0;
  if (source == M4CLK_CORE_SOURCE_SOC_PLL && locked) {
    SystemCoreClock = M4CLK->PLL_CONFIG_REG * 1000u;  // the PLL is programmed in kHz
  } else {
    SystemCoreClock = kReferenceHz;
  }
}
