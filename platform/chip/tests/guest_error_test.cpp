// Driver misuse of the register blocks: each model names the register and
// what was wrong with the access, accesses real drivers make stay silent,
// and without a handler the run ends with the guest-error status.
#include "model/guest_error.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "chip/clock.h"
#include "chip/core.h"
#include "chip/gpio.h"
#include "chip/hwrng.h"
#include "chip/mcpwm.h"
#include "chip/qei.h"
#include "chip/uart.h"
#include "chip/udma.h"
#include "model/bus.h"
#include "model/register_map.h"
#include "rtos_port.h"
#include "rtos_sim.h"
#include "world/world.h"

namespace chip_test {
namespace {

using chip_sim::GuestErrorRecorder;

// Every test in the file starts from a reset simulator and world, so no model state or simulated
// time carries over. The death test's expected cycle count depends on this reset.
class GuestErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtos_sim::reset();
    world::reset();
  }
};

// Reads whose value the test does not need: the access is what counts.
void touch(const ChipReg32& reg) { (void)static_cast<uint32_t>(reg); }

// Describes one misuse case. name becomes the test's suffix through the name generator below, so
// it must be a valid gtest name. access is a captureless lambda converted to a plain function
// pointer. report is the exact message the model must produce.
struct MisuseCase {
  const char* name;
  void (*access)();
  const char* report;
};

// Each access must raise exactly one report, because the test compares against a one-element
// vector; an access that also tripped a second check would fail. Offsets in a report are byte
// offsets from the block's base. The mask after "it has" lists the bits the register implements,
// and the reported bits are the written value with those removed: 0x43 against 0x9F leaves 0x40,
// and 0x600 against 0x1F leaves 0x600. "It has none" means that any set bit is reported.
const MisuseCase kMisuse[] = {
    // UARTs: LSR and SRR, the reserved gap, and bits the model lacks
    // (break control, loopback, IER's high bits, the divisor's 8 bits).
    {"UartWriteToLsr", [] { USART0->LSR = UART_LSR_DR; }, "USART0+0x14 (LSR): write to a read-only register"},
    {"UartReadOfSrr", [] { touch(USART0->SRR); }, "USART0+0x88 (SRR): read of a write-only register"},
    {"UartReservedGap", [] { UART1->reserved0[0] = 0; }, "UART1+0x20: write to a reserved offset"},
    {"UartBreakControl", [] { ULP_UART->LCR = UART_LCR_8N1 | UART_LCR_BC; },
     "ULP_UART+0x0C (LCR): write of 0x43 sets bits 0x40 the register does not implement (it has 0x9F)"},
    {"UartLoopback", [] { UART1->MCR = UART_MCR_LOOPBACK; },
     "UART1+0x10 (MCR): write of 0x10 sets bits 0x10 the register does not implement (it has 0x22)"},
    {"UartIerHighBits", [] { USART0->IER = 0x80; },
     "USART0+0x04 (IER): write of 0x80 sets bits 0x80 the register does not implement (it has 0xF)"},
    {"UartDivisorLatchHigh",
     [] {
       // Setting DLAB is itself silent. It switches offset 0x04 from IER to the divisor latch high
       // byte, which is why the report names DLH at +0x04.
       USART0->LCR = UART_LCR_DLAB;
       // DLH keeps only its 8 bits (0xFF), so 0x100 is reported. Without the LCR write above, the
       // same offset would be checked as IER instead.
       USART0->DLH = 0x100;
     },
     "USART0+0x04 (DLH): write of 0x100 sets bits 0x100 the register does not implement (it has 0xFF)"},
    // µDMA: the usual write-only clear registers, the status, the table's
    // alignment, the reserved words.
    {"UdmaReadOfEnableClear", [] { touch(UDMA0->CHNL_ENABLE_CLR); },
     "UDMA0+0x2C (CHNL_ENABLE_CLR): read of a write-only register"},
    {"UdmaWriteToStatus", [] { UDMA0->DMA_STATUS = 0; }, "UDMA0+0x00 (DMA_STATUS): write to a read-only register"},
    {"UdmaUnalignedTable", [] { UDMA0->CTRL_BASE_PTR = 0x20000100u; },
     "UDMA0+0x08 (CTRL_BASE_PTR): write of 0x20000100 sets bits 0x100 the register does not implement (it has "
     "0xFFFFFC00)"},
    {"UdmaReservedRead", [] { touch(UDMA0->reserved0[1]); }, "UDMA0+0x44: read of a reserved offset"},
    // Pins: the input level, the HP controller's missing SOC_MODE, a pin's
    // reserved word, edge status bits, pad bits, the UULP wake-up timer.
    {"GpioWriteToInLevel", [] { EGPIO->PIN[5].IN_LEVEL = 1; },
     "EGPIO+0x58 (PIN[5].IN_LEVEL): write to a read-only register"},
    {"GpioHpSocMode", [] { EGPIO->PIN[5].CONFIG = 6u << EGPIO_CONFIG_SOC_MODE_SHIFT; },
     "EGPIO+0x50 (PIN[5].CONFIG): write of 0x600 sets bits 0x600 the register does not implement (it has 0x1F)"},
    {"GpioPinReservedWord", [] { touch(ULP_EGPIO->PIN[3].reserved); }, "ULP_EGPIO+0x3C: read of a reserved offset"},
    {"GpioEdgeStatusBit", [] { EGPIO->INTR[2].STATUS = 4; },
     "EGPIO+0x614 (INTR[2].STATUS): write of 0x4 sets bits 0x4 the register does not implement (it has 0x3)"},
    {"PadUnusedBit", [] { PAD_CONFIG->PAD_CONFIG_REG[7] = 1u << 5; },
     "PAD_CONFIG+0x1C (PAD_CONFIG_REG[7]): write of 0x20 sets bits 0x20 the register does not implement (it has "
     "0xDB)"},
    {"UlpPadReceiveEnableInGroup", [] { ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG = PADCONFIG_REN << 8; },
     "ULP_PAD_CONFIG+0x00 (ULP_PAD_CONFIG_REG): write of 0x1000 sets bits 0x1000 the register does not implement "
     "(it has 0xCBCBCB)"},
    {"UulpWriteToStatus", [] { UULP_GPIO->GPIO_STATUS = 1; },
     "UULP_GPIO+0x10 (GPIO_STATUS): write to a read-only register"},
    {"UulpWakeUpTimer", [] { UULP_GPIO->WAKE_INT_STATUS = 1; },
     "UULP_GPIO+0x1C (WAKE_INT_STATUS): write of 0x1 sets bits 0x1 the register does not implement (it has 0x1E)"},
    // Clocks.
    {"ClockReadOfGateSet", [] { touch(M4CLK->CLK_ENABLE_SET_REG2); },
     "M4CLK+0x08 (CLK_ENABLE_SET_REG2): read of a write-only register"},
    {"ClockWriteToGateState", [] { M4CLK->CLK_ENABLE_REG3 = 1; },
     "M4CLK+0x20 (CLK_ENABLE_REG3): write to a read-only register"},
    {"ClockWriteToPllStatus", [] { M4CLK->PLL_STAT_REG = M4CLK_STAT_SOC_PLL_LOCK; },
     "M4CLK+0x30 (PLL_STAT_REG): write to a read-only register"},
    {"UlpUartClockSelect", [] { ULPCLK->ULP_UART_CLK_REG = 0x10; },
     "ULPCLK+0x04 (ULP_UART_CLK_REG): write of 0x10 sets bits 0x10 the register does not implement (it has 0xF)"},
    // The core's blocks: lines past the last, priority bits below the top 6,
    // what the simulated core does not have.
    {"NvicWriteToActive", [] { NVIC->IABR[0] = 1; }, "NVIC+0x200 (IABR[0]): write to a read-only register"},
    {"NvicLinePastTheLast", [] { NVIC->ISER[4] = 1; },
     "NVIC+0x10 (ISER[4]): write of 0x1 sets bits 0x1 the register does not implement (it has none)"},
    {"NvicReservedRead", [] { touch(NVIC->reserved0[0]); }, "NVIC+0x20: read of a reserved offset"},
    {"NvicLowPriorityBits", [] { NVIC->IPR[1] = 0x01; },
     "NVIC+0x304 (IPR[1]): write of 0x1 sets bits 0x1 the register does not implement (it has 0xFCFCFCFC)"},
    {"ScbWriteToCpuid", [] { SCB->CPUID = 0; }, "SCB+0x00 (CPUID): write to a read-only register"},
    {"ScbVectorTableRelocation", [] { SCB->VTOR = 0x20000000u; },
     "SCB+0x08 (VTOR): write of 0x20000000 sets bits 0x20000000 the register does not implement (it has none)"},
    {"ScbReservedExceptionPriority", [] { SCB->SHPR[1] = 0x00FC0000u; },
     "SCB+0x1C (SHPR[1]): write of 0xFC0000 sets bits 0xFC0000 the register does not implement (it has "
     "0xFC000000)"},
    {"ScbResetRequestWithoutKey", [] { SCB->AIRCR = SCB_AIRCR_SYSRESETREQ; },
     "SCB+0x0C (AIRCR): write without the key 0x05FA in bits 16..31 (ignored)"},
    {"SysTickWriteToCalib", [] { SysTick->CALIB = 0; }, "SysTick+0x0C (CALIB): write to a read-only register"},
    {"SysTickReloadPast24Bits", [] { SysTick->LOAD = 0x1000000u; },
     "SysTick+0x04 (LOAD): write of 0x1000000 sets bits 0x1000000 the register does not implement (it has "
     "0xFFFFFF)"},
    {"DwtUnmodelledControl", [] { DWT->CTRL = 2; },
     "DWT+0x00 (CTRL): write of 0x2 sets bits 0x2 the register does not implement (it has 0x1)"},
    {"CoreDebugReadOfDcrsr", [] { touch(CoreDebug->DCRSR); }, "CoreDebug+0x04 (DCRSR): read of a write-only register"},
    // PWM, decoder, random generator.
    {"PwmWriteToCounter", [] { MCPWM->CH[2].COUNTER = 5; },
     "MCPWM+0x2C (CH[2].COUNTER): write to a read-only register"},
    {"PwmPeriodPast16Bits", [] { MCPWM->CH[1].PERIOD = 0x10000u; },
     "MCPWM+0x10 (CH[1].PERIOD): write of 0x10000 sets bits 0x10000 the register does not implement (it has "
     "0xFFFF)"},
    {"PwmFifthChannel", [] { MCPWM->OUTPUT_ENABLE = 0x10; },
     "MCPWM+0x44 (OUTPUT_ENABLE): write of 0x10 sets bits 0x10 the register does not implement (it has 0xF)"},
    {"QeiReadOfAck", [] { touch(QEI->INTR_ACK); }, "QEI+0x24 (INTR_ACK): read of a write-only register"},
    {"QeiWriteToVelocity", [] { QEI->VELOCITY = 1; }, "QEI+0x18 (VELOCITY): write to a read-only register"},
    {"QeiUndefinedCtrlBit", [] { QEI->CTRL = 1u << 2; },
     "QEI+0x04 (CTRL): write of 0x4 sets bits 0x4 the register does not implement (it has 0x1313)"},
    {"RngWriteToNumber", [] { HWRNG->HWRNG_RAND_NUM_REG = 0; },
     "HWRNG+0x04 (HWRNG_RAND_NUM_REG): write to a read-only register"},
    {"RngUndefinedCtrlBit", [] { HWRNG->HWRNG_CTRL_REG = 2; },
     "HWRNG+0x00 (HWRNG_CTRL_REG): write of 0x2 sets bits 0x2 the register does not implement (it has 0x1)"},
};

// gtest calls PrintTo when it shows a parameter, for example in a failure message. Printing only
// the name avoids a byte dump of the struct.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

// Inherits the reset SetUp and receives one MisuseCase for each instantiated test.
class Misuse : public GuestErrorTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(Misuse, IsReportedWithTheBlockTheRegisterAndWhatWasWrong) {
  // The recorder must exist before the access. Otherwise the report goes to the default handler,
  // which ends the process.
  GuestErrorRecorder recorder;
  GetParam().access();
  // take() returns the reports collected so far. Comparing the whole vector also catches extra or
  // repeated reports.
  EXPECT_EQ(recorder.take(), std::vector<std::string>{GetParam().report});
}

// The generator turns each case's name into the test suffix, for example
// Models/Misuse.IsReportedWithTheBlockTheRegisterAndWhatWasWrong/UartLoopback.
INSTANTIATE_TEST_SUITE_P(Models, Misuse, ::testing::ValuesIn(kMisuse),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

// Accesses that look like misuse but are what drivers do.
struct LegitimateCase {
  const char* name;
  void (*access)();
};

// Each entry would trip a naive check: reading a shared offset, writing back read-only bits, or
// writing every bit. Each still matches what the models allow, so the recorder must stay empty.
const LegitimateCase kLegitimate[] = {
    // One offset, two registers: RBR/THR, IIR/FCR; DLL/DLH under DLAB.
    {"UartDataRegisterBothWays",
     [] {
       // THR and RBR share one offset, and the model picks the register by direction. A write
       // followed by a read of the same word therefore raises nothing.
       USART0->THR = 0x55;
       touch(USART0->RBR);
     }},
    {"UartIirAndFcr",
     [] {
       // FCR is the write side of the offset that IIR reads. The FIFO enable, DMA mode and trigger
       // bits written here all fall inside FCR's implemented bits.
       USART0->FCR = UART_FCR_FIFOE | UART_FCR_DMAM | (3u << UART_FCR_RT_SHIFT);
       touch(USART0->IIR);
     }},
    {"UartDivisorLatch",
     [] {
       // With DLAB set, the divisor latch bytes take over the offsets. 0xFF fits DLH's 0xFF mask,
       // and DLL may be read back.
       USART0->LCR = UART_LCR_DLAB;
       USART0->DLL = 0xFF;
       USART0->DLH = 0xFF;
       touch(USART0->DLL);
       // DLAB is cleared before IER is written. If it were left set, the IER write would land on
       // DLH instead.
       USART0->LCR = UART_LCR_8N1;
       USART0->IER = UART_IER_ERBFI;
     }},
    {"UartZeroToUnimplementedBits", [] { UART1->MCR = 0; }},
    {"UartDmaAcknowledgeReadsZero", [] { touch(USART0->DMASA); }},
    // Write-1-to-clear status registers, written with what a read gave.
    {"GpioEdgeStatusClear", [] { EGPIO->INTR[0].STATUS = EGPIO_INTR_STATUS_ALL; }},
    {"UulpWakeStatusClear", [] { UULP_GPIO->WAKE_INT_STATUS = UULP_WAKE_PIN(3); }},
    {"UdmaDoneClear", [] { UDMA0->UDMA_DONE_STATUS_REG = UDMA0->UDMA_DONE_STATUS_REG | 1u << 31; }},
    {"ScbFaultStatusClear", [] { SCB->CFSR = SCB->CFSR; }},
    // Read-modify-write of a register with a read-only bit set.
    {"QeiCtrlWhileMeasuring",
     [] {
       QEI->MEASUREMENT_CLOCK = QEI_MEASUREMENT_CLOCK_MASK;
       QEI->MEASUREMENT_PERIOD = 1000;
       QEI->CTRL = QEI_CTRL_VELOCITY_START;
       // CTRL is read back and rewritten with POS_RESET added. The value read carries a read-only
       // bit, and writing it back unchanged must not be reported.
       QEI->CTRL = QEI->CTRL | QEI_CTRL_POS_RESET;
     }},
    // The last line and the top priority bits; a reload of 24 bits.
    {"NvicLastLine",
     [] {
       // PORT_IRQ_LINES - 1 is the last line that exists, and 63 is the largest value that 6
       // priority bits can hold. These calls go through the port's helpers, so the check covers
       // what those helpers actually write.
       chip_nvic_set_priority(PORT_IRQ_LINES - 1, 63);
       chip_nvic_disable(PORT_IRQ_LINES - 1);
     }},
    {"SystemHandlerPriorities",
     [] {
       // 0 and 63 are the two ends of the 6-bit priority range. Both must land in implemented bits
       // of the system handler priority words.
       chip_scb_set_priority(ChipExceptionSvCall, 0);
       chip_scb_set_priority(ChipExceptionPendSv, 63);
     }},
    {"SysTickValueClearedWithAnyCount", [] { SysTick->VAL = 0xFFFFFF; }},
    {"PwmTimerReset", [] { MCPWM->CH[0].TIMER_CTRL = MCPWM_TIMER_RESET | MCPWM_TIMER_MODE_FREE_RUNNING; }},
    {"UlpPadGroups", [] { ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG = 0xCBCBCBu; }},
};

void PrintTo(const LegitimateCase& c, std::ostream* os) { *os << c.name; }

class Legitimate : public GuestErrorTest, public ::testing::WithParamInterface<LegitimateCase> {};

TEST_P(Legitimate, AccessIsSilent) {
  GuestErrorRecorder recorder;
  GetParam().access();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Models, Legitimate, ::testing::ValuesIn(kLegitimate),
                         [](const ::testing::TestParamInfo<LegitimateCase>& info) {
                           return std::string(info.param.name);
                         });

// The DMA is checked as the core is: a channel whose destination is a
// read-only register is the driver's mistake too.
alignas(1024) UdmaDescriptor g_table[2 * UDMA_CHANNELS];
// The single byte the channel copies. The destination, not the value, is what the model checks.
uint8_t g_byte = 0x5A;

// g_table is aligned to 1024 because CTRL_BASE_PTR implements only bits 0xFFFFFC00. An unaligned
// base would itself be reported, as in UdmaUnalignedTable.
TEST_F(GuestErrorTest, DmaIntoAReadOnlyRegisterIsReported) {
  constexpr uint32_t kChannel = 5;
  // g_table is a global, so the descriptor is cleared before use rather than relying on whatever
  // it held.
  g_table[kChannel] = {};
  // Neither side increments, so every item read comes from g_byte and every item written goes to
  // LSR.
  g_table[kChannel].control = (1u << UDMA_CTRL_CYCLE_SHIFT) | (UDMA_INC_NONE << UDMA_CTRL_SRC_INC_SHIFT) |
                              (UDMA_INC_NONE << UDMA_CTRL_DST_INC_SHIFT);
  // The descriptor fields and CTRL_BASE_PTR are filled with addresses as chip_bus_address gives
  // them, the same form the controller reads from the table.
  g_table[kChannel].src_end = chip_bus_address(&g_byte);
  g_table[kChannel].dst_end = chip_bus_address(&USART0->LSR);
  UDMA0->CTRL_BASE_PTR = chip_bus_address(g_table);
  UDMA0->DMA_CFG = UDMA_CFG_ENABLE;
  UDMA0->CHNL_ENABLE_SET = 1u << kChannel;
  // The recorder is created only after the controller and channel are set up. The vector then
  // holds just what the software request causes: the DMA's write to LSR, reported under the UART's
  // name as a core access would be.
  GuestErrorRecorder recorder;
  UDMA0->CHNL_SW_REQUEST = 1u << kChannel;
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"USART0+0x14 (LSR): write to a read-only register"});
}

// A block whose map leaves a word undeclared: an access there is outside
// any register, which no model of the chip has (their maps cover their
// layouts whole).
struct GappedBlock {
  ChipReg32 CTRL;
  ChipReg32 reserved;
  // Not declared in the map below, so any access here falls outside every register.
  ChipReg32 undeclared;
};
GappedBlock g_gapped;

// The map spans all 12 bytes: CTRL at 0, read-write with bits 0x3; a reserved word at 4; nothing
// at 8.
chip_sim::RegisterMap gapped_registers() {
  chip_sim::RegisterMap map(sizeof(GappedBlock));
  map.add(offsetof(GappedBlock, CTRL), "CTRL", chip_sim::Access::ReadWrite, 0x3u)
      .reserve(offsetof(GappedBlock, reserved), 4);
  return map;
}

TEST_F(GuestErrorTest, AccessOutsideEveryRegisterOfTheMapIsReported) {
  chip_sim::MappedModel model("GAPPED", gapped_registers());
  // From here on, accesses to g_gapped go through model.
  chip_sim::attach(&g_gapped, sizeof g_gapped, &model);
  GuestErrorRecorder recorder;
  // A write within CTRL's implemented bits is silent, so the first report comes from the
  // undeclared word.
  g_gapped.CTRL = 0x3;
  touch(g_gapped.undeclared);
  g_gapped.undeclared = 0;
  touch(g_gapped.reserved);
  // model is a local that dies when the test returns, while g_gapped lives on, so it is detached
  // first.
  chip_sim::detach(&model);
  // Reports arrive in access order. A read and a write at the undeclared offset each produce their
  // own report.
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"GAPPED+0x08: read outside any register of the block",
                                                       "GAPPED+0x08: write outside any register of the block",
                                                       "GAPPED+0x04: read of a reserved offset"}));
}

using GuestErrorDeathTest = GuestErrorTest;

// No recorder exists here, so the default handler runs: it prints the message and the simulated
// time, then exits with kGuestErrorExitStatus. EXPECT_EXIT runs the statement in a child process,
// so the exit does not end the test binary.
TEST_F(GuestErrorDeathTest, DefaultHandlerHaltsTheRunWithItsStatus) {
  // The expected cycle works out as 180000000 cycles for one second, plus 180, plus the access's
  // 4, giving 180000184; 180 cycles past one second print as 1.000001 s.
  rtos_sim::advance(rtos_sim::kCyclesPerSecond + 180);  // 1.000001 s, then the access's own 4 cycles
  // The pattern is a regular expression, so +, ( and ) are escaped, and .* skips part of the
  // second line that the test does not pin down.
  EXPECT_EXIT(USART0->LSR = 1, ::testing::ExitedWithCode(chip_sim::kGuestErrorExitStatus),
              "vumo-sim: guest error: USART0\\+0x14 \\(LSR\\): write to a read-only register\n"
              "vumo-sim: at 1\\.000001 s of simulated time \\(cycle 180000184\\); .*: fix the driver that made it\n");
}

TEST_F(GuestErrorDeathTest, DefaultComesBackOnceTheRecorderIsGone) {
  {
    // While the recorder lives it takes the report, so this first read does not end the process.
    GuestErrorRecorder recorder;
    touch(QEI->INTR_ACK);
    EXPECT_EQ(recorder.take().size(), 1u);
  }
  // Once the recorder is destroyed, the same read reaches the default handler again and exits.
  // Here only the first line of the message is matched.
  EXPECT_EXIT(touch(QEI->INTR_ACK), ::testing::ExitedWithCode(chip_sim::kGuestErrorExitStatus),
              "vumo-sim: guest error: QEI\\+0x24 \\(INTR_ACK\\): read of a write-only register\n");
}

}  // namespace
}  // namespace chip_test
