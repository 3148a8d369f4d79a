// Precise timers on the simulated core's cycle counter (180 cycles per
// microsecond), in virtual time.
#include "toolbox/precise_timer.h"

#include "quor/core/kernel.h"
#include "rtos_port.h"
#include "runtime_fixture.h"

namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;

// Expected cycle counts are built from this rate, so 250 us is 45000 cycles.
constexpr uint32_t kCyclesPerUs = 180;

class PreciseTimerTest : public RuntimeTest {};

TEST_F(PreciseTimerTest, StoresTheStartAndTheTimeoutInCycles) {
  run_in_thread([] {
    const uint32_t before = port_cycle_counter();
    PreciseTimer timer = precise_timer_create(250);
    const uint32_t after = port_cycle_counter();
    // The stored start must lie between the two counter reads around the call.
    EXPECT_GE(timer.data[TimerDataIdxStart], before);
    EXPECT_LE(timer.data[TimerDataIdxStart], after);
    EXPECT_EQ(timer.data[TimerDataIdxValue], 250 * kCyclesPerUs);
  });
}

TEST_F(PreciseTimerTest, ExpiresOnceTheTimeoutHasPassed) {
  run_in_thread([] {
    PreciseTimer timer = precise_timer_create(100);
    EXPECT_FALSE(precise_timer_is_expired(&timer));
    quor_delay_us(90);
    // At 90 us the timer has not expired. After 100 us in total it has, so reaching the timeout
    // exactly counts as expired.
    EXPECT_FALSE(precise_timer_is_expired(&timer));
    quor_delay_us(10);
    EXPECT_TRUE(precise_timer_is_expired(&timer));
    EXPECT_TRUE(precise_timer_is_expired(&timer));  // and stays expired

    // A zero timeout is expired from the start.
    PreciseTimer zero = precise_timer_create(0);
    EXPECT_TRUE(precise_timer_is_expired(&zero));
  });
}

// The 32-bit counter wraps every 23.86 s at 180 MHz; a timer that spans the
// wrap neither expires early nor late.
TEST_F(PreciseTimerTest, ATimerAcrossTheCounterWrapKeepsItsLength) {
  run_in_thread([] {
    // 2^32 cycles at 180 per us is about 23860929 us, so tick 23860 leaves about 929 us before the
    // wrap, less than the 2000 us timer.
    constexpr uint32_t kWrapTick = 23860;  // 929 us before the counter wraps
    quor_delay_tick(kWrapTick - quor_get_tick());
    const uint32_t start = port_cycle_counter();
    // Confirms the start is within 1000 us (180000 cycles) of the wrap, so the 1500 us delay is
    // sure to cross it.
    ASSERT_GT(start, UINT32_MAX - 1000 * kCyclesPerUs);

    PreciseTimer timer = precise_timer_create(2000);
    quor_delay_us(1500);
    ASSERT_LT(port_cycle_counter(), start) << "the counter has wrapped";
    // After the wrap the counter is numerically smaller than the start, yet the timer must not
    // have expired. This holds only if elapsed time is taken as a modular difference from the
    // start.
    EXPECT_FALSE(precise_timer_is_expired(&timer));
    quor_delay_us(500);
    EXPECT_TRUE(precise_timer_is_expired(&timer));
  });
}

struct Polls {
  int calls = 0;
  int true_from_call = 0;       // 0: never true
  uint32_t busy_us_per_call = 0;  // work done by the condition itself
};

// Condition callback for precise_timer_wait_for. It counts its calls, optionally spends virtual
// time, and returns true from call true_from_call onward.
bool poll(void* context) {
  auto* polls = static_cast<Polls*>(context);
  polls->calls++;
  if (polls->busy_us_per_call != 0) quor_delay_us(polls->busy_us_per_call);
  return polls->true_from_call != 0 && polls->calls >= polls->true_from_call;
}

TEST_F(PreciseTimerTest, WaitForReturnsAsSoonAsTheConditionHolds) {
  run_in_thread([] {
    // The condition is true on the fifth poll, well inside 1000 us, and the timer is then still
    // unexpired. So the wait ends on the condition, not on the deadline.
    Polls polls{.true_from_call = 5};
    PreciseTimer timer = precise_timer_create(1000);
    EXPECT_TRUE(precise_timer_wait_for(&timer, poll, &polls));
    EXPECT_EQ(polls.calls, 5);
    EXPECT_FALSE(precise_timer_is_expired(&timer));
  });
}

TEST_F(PreciseTimerTest, WaitForGivesUpOnlyAfterTheTimeout) {
  run_in_thread([] {
    Polls polls{};
    const uint32_t start = port_cycle_counter();
    PreciseTimer timer = precise_timer_create(50);
    EXPECT_FALSE(precise_timer_wait_for(&timer, poll, &polls));
    EXPECT_GE(port_cycle_counter() - start, 50 * kCyclesPerUs);
    // More than one poll shows the wait keeps retrying until the 50 us have passed.
    EXPECT_GT(polls.calls, 1);
  });
}

// A condition that turns true only after the deadline has passed counts as
// a timeout.
TEST_F(PreciseTimerTest, AConditionMetTooLateIsATimeout) {
  run_in_thread([] {
    // Each call spends 20 us, so the third call returns true at 60 us, past the 50 us deadline.
    // The wait still reports a timeout and makes no further call.
    Polls late{.true_from_call = 3, .busy_us_per_call = 20};
    PreciseTimer timer = precise_timer_create(50);
    EXPECT_FALSE(precise_timer_wait_for(&timer, poll, &late));
    EXPECT_EQ(late.calls, 3);

    Polls in_time{.true_from_call = 2, .busy_us_per_call = 20};
    timer = precise_timer_create(50);
    // Here the second call returns true at 40 us, inside the deadline.
    EXPECT_TRUE(precise_timer_wait_for(&timer, poll, &in_time));
    EXPECT_EQ(in_time.calls, 2);
  });
}

using PreciseTimerDeathTest = RuntimeTest;

// Timeouts must stay below 0xFFFFFFFF / 180 = 23860929 microseconds.
TEST_F(PreciseTimerTest, TheLongestTimeoutIsJustUnderTheCounterRange) {
  // 23860928 * 180 = 4294967040, which still fits below UINT32_MAX.
  run_in_thread([] { EXPECT_EQ(precise_timer_create(23860928).data[TimerDataIdxValue], 23860928u * kCyclesPerUs); });
}

TEST_F(PreciseTimerDeathTest, ATimeoutBeyondTheCounterRangeIsACheckFailure) {
  // The check compares timeout_us against UINT32_MAX / 180 = 23860929 with a strict less-than, so
  // 23860929 itself halts.
  EXPECT_EXIT(run_in_thread([] { precise_timer_create(23860929); }), ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS),
              failed_check("timeout_us < UINT32_MAX / kCyclesPerMicrosecond"));
}

TEST_F(PreciseTimerDeathTest, WaitingWithoutAConditionIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([] {
                PreciseTimer timer = precise_timer_create(10);
                // A null condition halts even when the timer is valid.
                precise_timer_wait_for(&timer, nullptr, nullptr);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("condition_cb != nullptr"));
}

}  // namespace
