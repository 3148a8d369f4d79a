// Clock gates: a gate has one owner, so turning it on twice (or off when it
// is off) is a fault of the caller; values without a gate are ignored.
#include "quor_hal/bus.h"

#include "chip/clock.h"
#include "model/clock_model.h"
#include "rtos_port.h"
#include "runtime_fixture.h"

namespace hal_test {
namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;
// Death tests expect the process to end with the port's halt status.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

class Bus : public RuntimeTest {};
using BusDeathTest = Bus;

// For each gate: off at the start, on in the controller after enable, and off again after disable.
TEST_F(Bus, EnableAndDisableReachTheClockController) {
  run_in_thread([] {
    const QuorHalBus gates[] = {QuorHalBusUSART1_PCLK, QuorHalBusUDMA_HCLK, QuorHalBusULPSS_CLK,
                                QuorHalBusUlpEGPIO_CLK_EN};
    for (QuorHalBus bus : gates) {
      const QuorHalBusGate& gate = quor_hal_bus[bus];
      // Group 3 gates are read from the ULP controller; every other group is read from the SoC
      // controller by group number.
      auto on = [&] {
        return gate.group == 3 ? chip_sim::ulp_gate_on(gate.mask) : chip_sim::soc_gate_on(gate.group, gate.mask);
      };
      // A failing expectation then names the bus value it came from.
      SCOPED_TRACE(static_cast<int>(bus));
      EXPECT_FALSE(on());
      quor_hal_bus_enable(bus);
      EXPECT_TRUE(on());
      EXPECT_TRUE(quor_hal_bus_is_enabled(bus));
      quor_hal_bus_disable(bus);
      EXPECT_FALSE(on());
    }
  });
}

TEST_F(Bus, UlpGatesKeepTheirNeighbours) {
  run_in_thread([] {
    quor_hal_bus_enable(QuorHalBusUlpSCLK_UART);
    quor_hal_bus_enable(QuorHalBusUlpPCLK_UART);
    // Turning off the SCLK gate must leave the PCLK gate on.
    quor_hal_bus_disable(QuorHalBusUlpSCLK_UART);
    EXPECT_TRUE(quor_hal_bus_is_enabled(QuorHalBusUlpPCLK_UART));
    EXPECT_FALSE(quor_hal_bus_is_enabled(QuorHalBusUlpSCLK_UART));
  });
}

// Every value the drivers use must have a nonzero mask, and the table must have 107 entries.
TEST_F(Bus, TheTableHasAGateForEveryUsedValueAndFourGroups) {
  const QuorHalBus used[] = {QuorHalBusUSART1_PCLK, QuorHalBusUSART1_SCLK, QuorHalBusUSART2_PCLK,
                             QuorHalBusUSART2_SCLK, QuorHalBusULPSS_CLK,   QuorHalBusUlpSCLK_UART,
                             QuorHalBusUlpPCLK_UART, QuorHalBusUDMA_HCLK,  QuorHalBusQEI_PCLK,
                             QuorHalBusMCPWM_PCLK,  QuorHalBusEGPIO_CLK,   QuorHalBusUlpEGPIO_CLK_EN,
                             QuorHalBusHWRNG_PCLK};
  for (QuorHalBus bus : used) EXPECT_NE(quor_hal_bus[bus].mask, 0u) << static_cast<int>(bus);
  EXPECT_EQ(QuorHalBusMAX, 107);
  // The table is expected to place index 28 in group 0, 29 in group 1, 56 in group 2, and both 79
  // and 106 in group 3.
  EXPECT_EQ(quor_hal_bus[28].group, 0);
  EXPECT_EQ(quor_hal_bus[29].group, 1);
  EXPECT_EQ(quor_hal_bus[56].group, 2);
  EXPECT_EQ(quor_hal_bus[79].group, 3);
  EXPECT_EQ(quor_hal_bus[106].group, 3);
}

TEST_F(Bus, AValueWithoutAGateIsIgnored) {
  run_in_thread([] {
    // A reserved value has no gate, so neither enable trips the check against changing a gate to
    // the state it is already in.
    quor_hal_bus_enable(QuorHalBusReserved77);
    quor_hal_bus_enable(QuorHalBusReserved77);  // not a double enable: there is nothing to enable
    EXPECT_FALSE(quor_hal_bus_is_enabled(QuorHalBusReserved77));
  });
}

// Each case is one misuse run in a thread, paired with the check text it must trip.
struct MisuseCase {
  const char* name;
  void (*misuse)();
  const char* condition;  // the check that must fail, in quor_hal/bus.cpp
};

// Must match the failed check's condition text in quor_hal/bus.cpp exactly.
constexpr const char* kGateChanges = "gate_is_on(gate) != enable";

class BusMisuse : public Bus, public ::testing::WithParamInterface<MisuseCase> {};

// Expects the halt exit status and a failed-check message naming both the condition and the file.
TEST_P(BusMisuse, IsAFailedCheck) {
  EXPECT_EXIT(run_in_thread([] { GetParam().misuse(); }), kHalted,
              failed_check(GetParam().condition, "quor_hal/bus.cpp"));
}

// Each instance is named after its case. The out-of-range case uses 107, which equals
// QuorHalBusMAX and so trips the range check instead of the gate check.
INSTANTIATE_TEST_SUITE_P(
    Hal, BusMisuse,
    ::testing::Values(MisuseCase{"EnableTwice",
                                 [] {
                                   quor_hal_bus_enable(QuorHalBusUSART1_PCLK);
                                   quor_hal_bus_enable(QuorHalBusUSART1_PCLK);
                                 },
                                 kGateChanges},
                      MisuseCase{"DisableWhenOff", [] { quor_hal_bus_disable(QuorHalBusUSART1_PCLK); }, kGateChanges},
                      MisuseCase{"UlpEnableTwice",
                                 [] {
                                   quor_hal_bus_enable(QuorHalBusUlpPCLK_UART);
                                   quor_hal_bus_enable(QuorHalBusUlpPCLK_UART);
                                 },
                                 kGateChanges},
                      MisuseCase{"ValueOutOfRange", [] { quor_hal_bus_enable(static_cast<QuorHalBus>(107)); },
                                 "bus < QuorHalBusMAX"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hal_test
