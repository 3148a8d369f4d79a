// The encoder driver with the world's encoder: the first step from rest at
// once, steady turning every 10 ms, nothing when it stops, and the count
// back at 0 for the next movement.
#include "quor_hal/qei.h"

#include "chip/qei.h"
#include "quor/core/kernel.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/controls.h"
#include "world/world.h"

namespace hal_test {
namespace {

using runtime_test::RuntimeTest;

constexpr double kCyclesPerMs = rtos_sim::kCyclesPerTick;

class Qei : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }
};
using QeiDeathTest = Qei;

// What the driver reported, with when (in the decoder's interrupt: no
// allocation).
struct Reports {
  uint32_t count;
  int16_t delta[16];
  uint64_t cycles[16];
};

void on_delta(int16_t delta, void* context) {
  auto* r = static_cast<Reports*>(context);
  if (r->count < 16) {
    r->delta[r->count] = delta;
    r->cycles[r->count] = rtos_sim::now_cycles();
  }
  r->count++;
}

void start_encoder(Reports* reports) {
  quor_hal_qei_init();
  quor_hal_qei_set_delta_pos_callback(on_delta, reports);
}

class SingleStep : public Qei, public ::testing::WithParamInterface<int> {};

TEST_P(SingleStep, FromRestIsReportedAtOnce) {
  const int step = GetParam();
  run_in_thread([&] {
    Reports reports{};
    start_encoder(&reports);
    uint64_t start = rtos_sim::now_cycles();
    world::controls::turn_encoder(step, 2000);
    quor_delay_ms(50);
    ASSERT_EQ(reports.count, 1u);
    EXPECT_EQ(reports.delta[0], step);
    EXPECT_LT(static_cast<double>(reports.cycles[0] - start), 2 * kCyclesPerMs) << "within the step, not a period later";
  });
}

INSTANTIATE_TEST_SUITE_P(Hal, SingleStep, ::testing::Values(1, -1));

struct TurnCase {
  const char* name;
  int steps;
  double first_ms;  // when the first count falls, from the start of the turn
  int16_t deltas[4];
};

class SteadyTurn : public Qei, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(SteadyTurn, ReportsTheAccumulatedStepsEveryTenMilliseconds) {
  const TurnCase c = GetParam();
  run_in_thread([&] {
    Reports reports{};
    start_encoder(&reports);
    uint64_t start = rtos_sim::now_cycles();
    // One detent every 3 ms: a first report at once, then three steps a period.
    world::controls::turn_encoder(c.steps, 3000);
    quor_delay_ms(100);
    ASSERT_EQ(reports.count, 4u);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(reports.delta[i], c.deltas[i]) << "report " << i;
    EXPECT_NEAR(static_cast<double>(reports.cycles[0] - start), c.first_ms * kCyclesPerMs, 0.05 * kCyclesPerMs);
    for (uint32_t i = 1; i < 4; i++) {
      EXPECT_NEAR(static_cast<double>(reports.cycles[i] - reports.cycles[i - 1]), 10 * kCyclesPerMs,
                  0.05 * kCyclesPerMs)
          << "report " << i;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Hal, SteadyTurn,
                         ::testing::Values(TurnCase{"Clockwise", 10, 2.25, {1, 3, 3, 3}},
                                           TurnCase{"Anticlockwise", -10, 1.5, {-1, -3, -3, -3}}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

TEST_F(Qei, StoppingReportsNothingAndTheNextMoveCountsFromZero) {
  run_in_thread([] {
    Reports reports{};
    start_encoder(&reports);
    world::controls::turn_encoder(7, 2000);
    quor_delay_ms(14);
    uint32_t while_turning = reports.count;
    ASSERT_GE(while_turning, 2u);
    quor_delay_ms(100);  // the turn ended at 14 ms
    int total = 0;
    for (uint32_t i = 0; i < reports.count; i++) total += reports.delta[i];
    EXPECT_EQ(total, 7);
    uint32_t after_stop = reports.count;
    EXPECT_EQ(static_cast<uint32_t>(QEI->POSITION), 0u) << "the count goes back to 0 at rest";
    quor_delay_ms(100);
    EXPECT_EQ(reports.count, after_stop) << "at rest, nothing is reported";

    world::controls::turn_encoder(-1, 2000);
    quor_delay_ms(5);
    ASSERT_EQ(reports.count, after_stop + 1);
    EXPECT_EQ(reports.delta[after_stop], -1) << "from rest again: one step, not the way back to 7";
  });
}

TEST_F(Qei, TurningBackThroughZeroReportsTheSignedDifference) {
  run_in_thread([] {
    Reports reports{};
    start_encoder(&reports);
    // Forward to 1, then back through 0 to -1 (0xFFFF) within one period;
    // at rest from the period ending at 22 ms.
    world::controls::turn_encoder(1, 3000);
    world::controls::turn_encoder(-2, 3000);
    quor_delay_ms(25);
    ASSERT_EQ(reports.count, 2u);
    EXPECT_EQ(reports.delta[0], 1);
    EXPECT_EQ(reports.delta[1], -2);
    uint64_t start = rtos_sim::now_cycles();
    world::controls::turn_encoder(1, 3000);
    quor_delay_ms(20);
    ASSERT_EQ(reports.count, 3u);
    EXPECT_EQ(reports.delta[2], 1);
    EXPECT_LT(static_cast<double>(reports.cycles[2] - start), 3 * kCyclesPerMs) << "reported at once";
  });
}

TEST_F(QeiDeathTest, ANullCallbackStops) {
  EXPECT_EXIT(run_in_thread([] { quor_hal_qei_set_delta_pos_callback(nullptr, nullptr); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), "QuorHalQei callback pointer NULL");
}

}  // namespace
}  // namespace hal_test
