// The quadrature decoder: counting in each encoding mode from the encoder
// pads through the pin-mux, its position events, and the velocity timer on
// simulated time.
#include "chip/qei.h"

#include "chip/core.h"
#include "chip/gpio.h"
#include "chip/irq.h"
#include "quor/core/kernel.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/controls.h"
#include "world/world.h"

namespace chip_test {
namespace {

// Fixture for decoder tests that run on the simulated runtime. After the runtime's own SetUp it
// resets the world, so each test starts from a fresh simulated world.
class QeiModel : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }
};

// The encoder's ULP pads (9, 10) pulled up and routed to the SoC, where HP
// pins 73 and 74 hand them to the decoder.
void route_encoder(uint32_t mode) {
  // Sets the receive-enable bits for pads 9 and 10 only. The register is assigned rather than
  // ORed, so every other ULP pad loses its receive enable.
  ULP_PAD_CONFIG->ULP_PAD_REN_REG = (1u << 9) | (1u << 10);
  // Puts the pull-up code in the P1/P2 field of the group holding pad 9. Being a plain assignment,
  // it writes every other group's field as zero.
  ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG = (PADCONFIG_PULL_UP << PADCONFIG_P1_P2_SHIFT) << ulp_pad_group_shift(9);
  for (uint32_t pin : {9u, 10u}) ULP_EGPIO->PIN[pin].CONFIG = EGPIO_ULP_MODE_SOC_PERIPHERAL << EGPIO_CONFIG_MODE_SHIFT;
  // The HP pins get receive enable and the decoder's pad function. Both registers are overwritten,
  // so no earlier setting on these pins survives.
  for (uint32_t pin : {QEI_PHASE_A_HP_PIN, QEI_PHASE_B_HP_PIN}) {
    PAD_CONFIG->PAD_CONFIG_REG[pin] = PADCONFIG_REN;
    EGPIO->PIN[pin].CONFIG = QEI_PAD_FUNCTION << EGPIO_CONFIG_MODE_SHIFT;
  }
  // CTRL is written whole: only the encoding mode is set, and every other CTRL field is written as
  // zero.
  QEI->CTRL = mode << QEI_CTRL_ENCODING_MODE_SHIFT;
}

// One counting case. steps is signed, with negative turning the encoder backward. position is the
// raw POSITION value expected afterwards, so backward counts show as 16-bit wrap-around: X4 one
// step back gives 0xFFFC, that is 65536 - 4.
struct CountCase {
  const char* name;
  uint32_t mode;
  int32_t steps;
  uint32_t position;
};

class Counting : public QeiModel, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Counting, FollowsTheEncodingMode) {
  const CountCase c = GetParam();
  run_in_thread([&] {
    route_encoder(c.mode);
    ASSERT_TRUE(world::controls::turn_encoder(c.steps, 1000));
    // The velocity test below places 3000-spaced counts at 2.25 ms + 3 ms x i, so 1000-spaced
    // counts land at 0.75 ms + 1 ms x i. Waiting |steps| + 2 ms covers the last one, e.g. 4 ms for
    // -2 steps.
    quor_delay_ms(static_cast<uint32_t>(c.steps < 0 ? -c.steps : c.steps) + 2);
    EXPECT_EQ(static_cast<uint32_t>(QEI->POSITION), c.position);
  });
}

// X4 counts four per step and X2 two, so 1 step gives 4 and 3 steps give 6. Mode 3 must leave
// POSITION at zero after three steps.
INSTANTIATE_TEST_SUITE_P(Chip, Counting,
                         ::testing::Values(CountCase{"X4Forward", QEI_ENCODING_X4, 1, 4},
                                           CountCase{"X4Backward", QEI_ENCODING_X4, -1, 0xFFFC},
                                           CountCase{"X2Forward", QEI_ENCODING_X2, 3, 6},
                                           CountCase{"X1Forward", QEI_ENCODING_X1, 3, 3},
                                           CountCase{"X1Backward", QEI_ENCODING_X1, -2, 0xFFFE},
                                           CountCase{"Reserved", 3, 3, 0}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST_F(QeiModel, PhasesNotMuxedToTheDecoderDoNotCount) {
  run_in_thread([] {
    route_encoder(QEI_ENCODING_X4);
    // Clearing phase A's pin mode takes it away from the decoder while phase B stays routed.
    EGPIO->PIN[QEI_PHASE_A_HP_PIN].CONFIG = 0;
    world::controls::turn_encoder(2, 1000);
    quor_delay_ms(4);
    EXPECT_EQ(static_cast<uint32_t>(QEI->POSITION), 0u) << "phase B alone gives no direction";
  });
}

// Log of the first eight decoder interrupts. count keeps rising past eight, so extra interrupts
// still fail the count checks.
struct Interrupts {
  uint32_t count;
  uint32_t status[8];
  uint32_t velocity[8];
  uint64_t cycles[8];
};
Interrupts g_qei;

void record_and_ack() {
  Interrupts& r = g_qei;
  // Status is read once, and the same value is both logged and written back, so the acknowledge
  // covers exactly the bits that were logged.
  uint32_t status = QEI->INTR_STATUS;
  if (r.count < 8) {
    r.status[r.count] = status;
    r.velocity[r.count] = QEI->VELOCITY;
    r.cycles[r.count] = rtos_sim::now_cycles();
  }
  r.count++;
  QEI->INTR_ACK = status;
}

void listen() {
  // Clears the log before hooking the handler, so nothing from an earlier test is counted.
  g_qei = Interrupts{};
  chip_set_irq_handler(ChipIrqQei, record_and_ack);
  chip_nvic_enable(ChipIrqQei);
}

struct FirstStepCase {
  const char* name;
  int32_t step;
  uint32_t status;
};

class FirstStep : public QeiModel, public ::testing::WithParamInterface<FirstStepCase> {};

TEST_P(FirstStep, FromZeroMatchesForwardAndWrapsBackward) {
  const FirstStepCase c = GetParam();
  run_in_thread([&] {
    listen();
    route_encoder(QEI_ENCODING_X1);
    // With X1, one forward step from zero lands on position 1 and raises POSITION_MATCH. One
    // backward step wraps instead and raises POSITION_RESET.
    QEI->POSITION_MATCH = 1;
    // A set mask bit suppresses that source: the velocity events are masked here, leaving only the
    // position events.
    QEI->INTR_MASK = QEI_INTR_VELOCITY_DONE | QEI_INTR_VELOCITY_LESS;
    world::controls::turn_encoder(c.step, 1000);
    quor_delay_ms(3);
    ASSERT_EQ(g_qei.count, 1u);
    EXPECT_EQ(g_qei.status[0], c.status);
  });
}

INSTANTIATE_TEST_SUITE_P(Chip, FirstStep,
                         ::testing::Values(FirstStepCase{"Forward", 1, QEI_INTR_POSITION_MATCH},
                                           FirstStepCase{"Backward", -1, QEI_INTR_POSITION_RESET}),
                         [](const ::testing::TestParamInfo<FirstStepCase>& info) { return std::string(info.param.name); });

// Expected spacing between period-end interrupts for a 10000 µs MEASUREMENT_PERIOD, written as ten
// simulator ticks.
constexpr uint64_t kPeriodCycles = 10 * rtos_sim::kCyclesPerTick;

void start_velocity_timer(uint32_t clock, uint32_t period_us) {
  QEI->MEASUREMENT_CLOCK = clock;
  QEI->MEASUREMENT_PERIOD = period_us;
  // With threshold 1, a period with zero counts also raises VELOCITY_LESS while three counts do
  // not, as the test below expects.
  QEI->VELOCITY_THRESHOLD = 1;
  QEI->INTR_MASK = QEI_INTR_POSITION_MATCH | QEI_INTR_POSITION_RESET;
  // Keeps the mode chosen by route_encoder and sets the start bit. Every other CTRL bit is written
  // as zero.
  QEI->CTRL = (QEI->CTRL & QEI_CTRL_ENCODING_MODE) | QEI_CTRL_VELOCITY_START;
}

TEST_F(QeiModel, VelocityTimerEndsAPeriodEveryTenMillisecondsUntilStopped) {
  run_in_thread([] {
    listen();
    route_encoder(QEI_ENCODING_X1);
    start_velocity_timer(0x1FF, 10000);
    EXPECT_NE(static_cast<uint32_t>(QEI->CTRL) & QEI_CTRL_VELOCITY_RUNNING, 0u);
    // Counts at 2.25 ms + 3 ms x i: three in each of the first two periods.
    world::controls::turn_encoder(6, 3000);
    // Periods end at 10, 20 and 30 ms. Counts at 2.25, 5.25 and 8.25 ms fall in the first period,
    // those from 11.25 to 17.25 ms in the second, and none in the third. 35 ms stops before a
    // fourth end at 40 ms.
    quor_delay_ms(35);
    ASSERT_EQ(g_qei.count, 3u);
    const uint32_t velocity[] = {3, 3, 0};
    const uint32_t status[] = {QEI_INTR_VELOCITY_DONE, QEI_INTR_VELOCITY_DONE,
                               QEI_INTR_VELOCITY_DONE | QEI_INTR_VELOCITY_LESS};
    for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(g_qei.velocity[i], velocity[i]) << "period " << i;
      EXPECT_EQ(g_qei.status[i], status[i]) << "period " << i;
    }
    for (uint32_t i = 1; i < 3; i++) {
      int64_t gap = static_cast<int64_t>(g_qei.cycles[i] - g_qei.cycles[i - 1]);
      EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(kPeriodCycles), 1000.0) << "period " << i;
    }
    QEI->CTRL = (QEI->CTRL & QEI_CTRL_ENCODING_MODE) | QEI_CTRL_VELOCITY_STOP;
    EXPECT_EQ(static_cast<uint32_t>(QEI->CTRL) & QEI_CTRL_VELOCITY_RUNNING, 0u);
    quor_delay_ms(50);
    EXPECT_EQ(g_qei.count, 3u) << "a stopped timer ends no period";
  });
}

struct IdleTimerCase {
  const char* name;
  uint32_t clock;
  uint32_t period_us;
};

class IdleTimer : public QeiModel, public ::testing::WithParamInterface<IdleTimerCase> {};

TEST_P(IdleTimer, DoesNotStartWithoutClockOrPeriod) {
  const IdleTimerCase c = GetParam();
  run_in_thread([&] {
    listen();
    route_encoder(QEI_ENCODING_X1);
    start_velocity_timer(c.clock, c.period_us);
    // A zero measurement clock or a zero period must leave the timer idle even though the start
    // bit was written.
    EXPECT_EQ(static_cast<uint32_t>(QEI->CTRL) & QEI_CTRL_VELOCITY_RUNNING, 0u);
    quor_delay_ms(30);
    EXPECT_EQ(g_qei.count, 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Chip, IdleTimer,
                         ::testing::Values(IdleTimerCase{"NoClock", 0, 10000}, IdleTimerCase{"NoPeriod", 0x1FF, 0}),
                         [](const ::testing::TestParamInfo<IdleTimerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chip_test
