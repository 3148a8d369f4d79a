// The Matter stack's platform on the runtime, in virtual time: the event
// loop on its own thread (as the Matter service runs it), events and work
// posted from other threads, the system layer's timers at their exact
// times, the clock and the log sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Logging.h"
#include "PlatformManagerImpl.h"
#include "SystemLayerImplQuor.h"
#include "SystemTimeSupport.h"
#include "lib/support/logging.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "runtime_fixture.h"
#include "settings_store_fixture.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using runtime_test::RuntimeTest;
using Ms = System::Clock::Timeout;

class MatterPlatform : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }
};

// What happened, with the tick it happened at.
std::vector<std::string> g_seen;
// Appends an entry such as "b@1070", the tick being the virtual time at the call.
void note(const std::string& what) { g_seen.push_back(what + "@" + std::to_string(quor_get_tick())); }


// Each timer's state is its name as a C string, which note records.
void timer_note(System::Layer*, void* state) { note(static_cast<const char*>(state)); }

TEST_F(MatterPlatform, TimersFireAtTheirTimesAndAReplacedOrCancelledOneNever) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(10);  // the loop waits for its first event
    PlatformMgr().LockChipStack();
    // All arming below happens at this tick in virtual time, so b is expected at armed+70 and a at
    // armed+120.
    const uint32_t armed = quor_get_tick();
    System::Layer& layer = SystemLayer();
    EXPECT_TRUE(layer.IsInitialized());
    // The state pointers identify the timers; separate static arrays keep them distinct and alive
    // until the timers fire.
    static char a[] = "a", b[] = "b", c[] = "c";
    EXPECT_TRUE(layer.StartTimer(Ms(100), timer_note, a).IsSuccess());
    EXPECT_TRUE(layer.StartTimer(Ms(50), timer_note, b).IsSuccess());
    EXPECT_TRUE(layer.StartTimer(Ms(30), timer_note, c).IsSuccess());
    EXPECT_TRUE(layer.StartTimer(Ms(70), timer_note, b).IsSuccess()) << "replaces b's 50 ms";
    // c is cancelled before its 30 ms run out, so it never appears in g_seen.
    layer.CancelTimer(timer_note, c);
    EXPECT_TRUE(layer.IsTimerActive(timer_note, a));
    // The full 100 ms remain because no tick has passed since arming.
    EXPECT_EQ(layer.GetRemainingTime(timer_note, a), Ms(100));
    EXPECT_FALSE(layer.IsTimerActive(timer_note, c));
    EXPECT_EQ(layer.ExtendTimerTo(Ms(0), timer_note, a), CHIP_ERROR_INVALID_ARGUMENT);
    // 100 ms left exceeds 20, so nothing is restarted.
    EXPECT_TRUE(layer.ExtendTimerTo(Ms(20), timer_note, a).IsSuccess()) << "a runs longer already: unchanged";
    EXPECT_EQ(layer.GetRemainingTime(timer_note, a), Ms(100));
    // 100 is below 120, so a is replaced by a timer 120 ms from now.
    EXPECT_TRUE(layer.ExtendTimerTo(Ms(120), timer_note, a).IsSuccess());
    PlatformMgr().UnlockChipStack();
    // The loop can take the lock only after the unlock; 200 ms covers the last timer at 120.
    quor_delay_ms(200);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"b@" + std::to_string(armed + 70), "a@" + std::to_string(armed + 120)}));
    EXPECT_EQ(SystemLayerImpl().TimersInUse(), 1u) << "only the operational-hours timer is left";
  });
}

TEST_F(MatterPlatform, ThirtyTwoTimersAPassThenTheQueueThenTheRest) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(5);
    static char names[32][4];
    PlatformMgr().LockChipStack();
    // The whole pool for this test: without the operational-hours timer.
    SystemLayer().CancelTimer(PlatformManagerImpl::UpdateOperationalHours, nullptr);
    const std::string due = "@" + std::to_string(quor_get_tick() + 20);
    for (int i = 0; i < 32; i++) {
      std::snprintf(names[i], sizeof names[i], "t%d", i);
      ASSERT_TRUE(SystemLayer()
                      .StartTimer(Ms(20),
                                  [](System::Layer* layer, void* state) {
                                    timer_note(layer, state);
                                    // The first one arms a 33rd timer, due at once, and posts work.
                                    if (std::string(static_cast<char*>(state)) == "t0") {
                                      static char late[] = "t32";
                                      // t0's slot is already back in the pool, so this 33rd timer
                                      // fits. It is due now, but the pass ends after 32 firings.
                                      EXPECT_TRUE(layer->StartTimer(Ms(0), timer_note, late).IsSuccess());
                                      EXPECT_TRUE(PlatformMgr().ScheduleWork([](intptr_t) { note("work"); }).IsSuccess());
                                    }
                                  },
                                  names[i])
                      .IsSuccess());
    }
    static char extra[] = "x";
    // With all 32 slots in use, the pool refuses one more.
    EXPECT_EQ(SystemLayer().StartTimer(Ms(20), timer_note, extra), CHIP_ERROR_NO_MEMORY) << "a pool of 32";
    PlatformMgr().UnlockChipStack();
    quor_delay_ms(50);
    // The 34 entries are 32 timers, the posted work and t32.
    ASSERT_EQ(g_seen.size(), 34u);
    for (int i = 0; i < 32; i++) EXPECT_EQ(g_seen[i], std::string(names[i]) + due) << "in arming order";
    // The posted work runs between the capped pass and the zero-delay rearm that fires t32, all at
    // the same tick.
    EXPECT_EQ(g_seen[32], "work" + due) << "the queue is served before the 33rd timer";
    EXPECT_EQ(g_seen[33], "t32" + due);
  });
}

TEST_F(MatterPlatform, EventsWorkAndHandlersOnTheLoopAndASecondLoopRefused) {
  run_in_thread([this] {
    matter_test::start_matter(this);
    quor_delay_ms(5);
    PlatformMgr().LockChipStack();
    EXPECT_TRUE(PlatformMgr()
                    .AddEventHandler([](const ChipDeviceEvent* e, intptr_t arg) {
                      // arg is the 7 given when this handler was added.
                      note("first " + std::to_string(e->Type) + " " + std::to_string(arg));
                    }, 7)
                    .IsSuccess());
    EXPECT_TRUE(PlatformMgr().AddEventHandler([](const ChipDeviceEvent* e, intptr_t) {
      note("second " + std::to_string(e->Type));
    }).IsSuccess());
    PlatformMgr().UnlockChipStack();
    // Every note below is expected at this one tick.
    const std::string at = "@" + std::to_string(quor_get_tick());
    ChipDeviceEvent dnssd;
    dnssd.Type = DeviceEventType::kDnssdRestartNeeded;
    EXPECT_TRUE(PlatformMgr().PostEvent(&dnssd).IsSuccess());
    ChipDeviceEvent internal;
    internal.Type = 0x0100;  // the stack's own: no application handler sees it
    EXPECT_TRUE(PlatformMgr().PostEvent(&internal).IsSuccess());
    EXPECT_TRUE(PlatformMgr().ScheduleWork([](intptr_t arg) { note("work " + std::to_string(arg)); }, 42).IsSuccess());
    ChipDeviceEvent lambda;
    lambda.Type = DeviceEventType::kChipLambdaEvent;
    const int value = 5;
    lambda.LambdaEvent.Initialize([value] { note("lambda " + std::to_string(value)); });
    EXPECT_TRUE(PlatformMgr().PostEvent(&lambda).IsSuccess());
    quor_delay_ms(5);
    // A second loop is refused while the first runs.
    PlatformMgr().RunEventLoop();
    EXPECT_NE(log_text().find("Error trying to run the event loop while it is already running"), std::string::npos);
    // 32787 is the dnssd event's type as note prints it. The internal event reaches neither
    // handler, and work and the lambda follow in posting order.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"first 32787 7" + at, "second 32787" + at, "work 42" + at, "lambda 5" + at}))
        << "in posting order, handlers in the order added, at once";
  });
}

TEST_F(MatterPlatform, AFullQueueRefusesAfterOneTickWithAnOperatingSystemError) {
  run_in_thread([] {
    // No loop: nothing takes events out.
    matter_test::start_settings_store();
    ASSERT_TRUE(PlatformMgr().InitChipStack().IsSuccess());
    ChipDeviceEvent noop;
    noop.Type = DeviceEventType::kNoOp;
    // Nothing drains the queue, so these posts fill it to its length.
    for (uint32_t i = 0; i < Internal::kChipEventQueueLength; i++) {
      ASSERT_TRUE(PlatformMgr().PostEvent(&noop).IsSuccess()) << i;
    }
    const uint32_t before = quor_get_tick();
    // The post blocks for one tick waiting for room, then fails.
    const CHIP_ERROR err = PlatformMgr().PostEvent(&noop);
    EXPECT_EQ(quor_get_tick() - before, 1u);
    // Only the top byte is compared, so any code in that range passes; a failure prints it in hex.
    EXPECT_EQ(err.AsInteger() & 0xFF000000u, 0x01000000u) << std::hex << err.AsInteger();
  });
  // The log is read once the runtime thread has finished.
  EXPECT_NE(log_text().find("Failed to post event to CHIP Platform event queue"), std::string::npos);
}

TEST_F(MatterPlatform, RealTimeStartsAt2000AndFollowsTheTick) {
  run_in_thread([] {
    matter_test::start_settings_store();
    // 250 ms of monotonic time pass before the stack starts.
    quor_delay_ms(250);
    const uint32_t started = quor_get_tick();
    ASSERT_TRUE(PlatformMgr().InitChipStack().IsSuccess());
    System::Clock::ClockBase& clock = System::Clock::SystemClock();
    System::Clock::Milliseconds64 now;
    ASSERT_TRUE(clock.GetClock_RealTimeMS(now).IsSuccess());
    // The offset is taken at InitChipStack, so real time reads exactly 2000-01-01 despite the
    // earlier 250 ms.
    EXPECT_EQ(now.count(), 946684800000ull);
    quor_delay_ms(1500);
    ASSERT_TRUE(clock.GetClock_RealTimeMS(now).IsSuccess());
    // At one tick per millisecond, real time advances by exactly the ticks since init.
    EXPECT_EQ(now.count(), 946684800000ull + (quor_get_tick() - started));
    EXPECT_GE(quor_get_tick() - started, 1500u);
    // At 1 kHz monotonic milliseconds equal the tick count.
    EXPECT_EQ(clock.GetMonotonicMilliseconds64().count(), quor_get_tick());
    System::Clock::Microseconds64 us;
    EXPECT_EQ(clock.GetClock_RealTime(us), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
    // A real time before boot cannot be: unknown again.
    ASSERT_TRUE(clock.SetClock_RealTime(System::Clock::Microseconds64(1000)).IsSuccess());
    EXPECT_EQ(clock.GetClock_RealTimeMS(now), CHIP_ERROR_REAL_TIME_NOT_SYNCED);
  });
}

TEST_F(MatterPlatform, StackLinesReachTheLogWithTheirLevelsAndABackspace) {
  run_in_thread([] {
    quor_log_set_level(QuorLogLevelDebug);
    Logging::Platform::InstallLogSink();
    // %% in the format becomes a single % in the line.
    ChipLogError(DeviceLayer, "broke %d%%", 5);
    Logging::Log("IM", Logging::LogCategory::kDetail, "detail %s", "x");
    Logging::Log("SC", Logging::LogCategory::kProgress, "progress");
  });
  const std::string log = log_text();
  // Error, detail and progress map to E, D and I. A backspace follows [Matter], and the module
  // name comes after it.
  EXPECT_NE(log.find("[E][Matter] \b[DeviceLayer] broke 5%"), std::string::npos) << log;
  EXPECT_NE(log.find("[D][Matter] \b[IM] detail x"), std::string::npos) << log;
  EXPECT_NE(log.find("[I][Matter] \b[SC] progress"), std::string::npos) << log;
}

TEST_F(MatterPlatform, TimersNeedTheStackLock) {
  // AssertLocked's VerifyOrDie ends the process with exit code 3 and prints the failure text.
  EXPECT_EXIT(run_in_thread([] {
                matter_test::start_settings_store();
    ASSERT_TRUE(PlatformMgr().InitChipStack().IsSuccess());
                static char a[] = "a";
                (void)SystemLayer().StartTimer(Ms(10), timer_note, a);  // without the lock
              }),
              testing::ExitedWithCode(3), "VerifyOrDie failure");
}

}  // namespace
