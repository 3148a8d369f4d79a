/*
 * Sweeps power cuts through a scripted run of the firmware, one cut per flash operation. A first
 * run counts the script's flash operations; each later run plans a cut at the next operation, lets
 * the device reboot, and runs the script's check on the flash the cut left. The Sweep record lives
 * outside the firmware and carries the phase, the next cut and the totals across every reset. The
 * hooks installed by run move the sweep along: a boot runs the script or the check, and power loss
 * switches to the check and powers the device back on.
 */
#include "power_cut_sweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FreeRTOS.h"
#include "device/device.h"
#include "model/nor_flash.h"
#include "quor/core/kernel.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"
#include "timers.h"
#include "world/uart_wire.h"
#include "world/world.h"

extern "C" int firmware_main();

namespace power_cut_sweep {
namespace {

enum class Phase { Script, Check };

// What lives outside the chip, kept through every reset.
struct Sweep {
  Script script;
  Phase phase = Phase::Script;
  uint64_t cut_at = 0;  // 0: the counting run
  // Steps that completed before the cut; the check run after the reboot passes this count to the
  // script's check.
  size_t steps_done = 0;
  Totals totals;
  std::vector<std::string> failures;
};

Sweep& sweep() {
  // Made with new on the host and never freed, so the device's resets and heap leave it intact.
  static Sweep* s = new Sweep();
  return *s;
}

void run_on_device(void*, uint32_t) {
  QuorThread* t = quor_thread_alloc_ex(sweep().script.thread_name, 4096, [](void*) -> int32_t {
    Sweep& s = sweep();
    s.script.prepare();
    // A boot after a cut: check, then advance the cut and reset into the next script run.
    if (s.phase == Phase::Check) {
      s.script.check(s.steps_done);
      s.totals.cuts_checked++;
      // With a stride of 3 the cuts fall at operations 1, 4, 7 and so on.
      s.cut_at += s.script.stride;
      s.phase = Phase::Script;
      device::reset();
      return 0;
    }
    chip_sim::PowerRail& rail = chip_sim::device_power_rail();
    uint64_t start = rail.operations();
    if (s.cut_at > 0) rail.plan_cut(s.cut_at, s.cut_at);
    s.steps_done = 0;
    for (size_t i = 0; i < s.script.steps; i++) {
      if (!s.script.apply(i)) {
        // A step that fails with power still on is a real failure, not the cut.
        if (!rail.powered()) break;  // the cut: the chip stops at its next step
        fail("step " + std::to_string(i) + " failed with the power on");
      }
      s.steps_done++;
    }
    if (!rail.powered()) {
      for (;;) quor_delay_ms(1);  // the core takes the power loss at its next step
    }
    // The counting run, with no cut planned: it records K and starts the cuts at operation 1.
    if (s.cut_at == 0) {
      s.totals.operations = rail.operations() - start;
      s.cut_at = 1;
      device::reset();
      return 0;
    }
    // The planned cut lay beyond the script's last operation: done.
    rail.plan_cut(0, 0);
    s.totals.finished = true;
    vTaskEndScheduler();
    return 0;
  }, nullptr);
  quor_thread_start(t);
}

}  // namespace

void fail(const std::string& what) {
  // Keeps the failure strings off the firmware heap, which does not survive a reset.
  rtos_sim::HostScope host;  // called on the device: the record is the host's, not the firmware heap's
  Sweep& s = sweep();
  if (s.failures.size() < 20) {
    s.failures.push_back("cut at flash operation " + std::to_string(s.cut_at) + " (after " +
                         std::to_string(s.steps_done) + " steps): " + what);
  }
}

void run(Script script, std::function<void(const Totals&)> verdict) {
  static std::function<void(const Totals&)> g_verdict;
  g_verdict = std::move(verdict);
  sweep().script = std::move(script);
  rtos_sim::set_time_mode(rtos_sim::TimeMode::Virtual);
  rtos_sim::set_time_limit(4ull * 3600 * 1000);  // far beyond the sweep: a hang ends as a failure
  world::reset();
  std::string error;
  if (!device::start("", "", error)) {
    ADD_FAILURE() << error;
    _exit(1);
  }
  static world::UartWire log_port(chip_sim::UartPort::UlpUart);
  log_port.on_chip_byte([](uint8_t byte, uint64_t) { sweep().totals.log.push_back(static_cast<char>(byte)); });
  device::on_boot([](uint64_t, device::StartCause) {
    Sweep& s = sweep();
    s.totals.boots_seen++;
    // Only a script run gets a blank key area; a check boot must see what the cut left.
    if (s.phase == Phase::Script) s.script.fresh();
  });
  device::on_power_lost([] {
    // Set before the power returns, so the next boot runs the check.
    sweep().phase = Phase::Check;
    rtos_sim::HostScope host;
    rtos_sim::schedule_event(rtos_sim::now_cycles() + rtos_sim::kCyclesPerTick * 5, [] { device::power_on(); });
  });
  rtos_sim::set_start_hook([] { xTimerPendFunctionCall(run_on_device, nullptr, 0, 0); });
  rtos_sim::set_halt_hook([] {
    std::fprintf(stderr, "---- the firmware halted; log port ----\n%s\n", sweep().totals.log.c_str());
  });
  rtos_sim::set_stop_hook([] {
    Sweep& s = sweep();
    EXPECT_EQ(rtos_sim::stop_reason(), rtos_sim::StopReason::Ended) << "the sweep did not finish";
    EXPECT_TRUE(s.totals.finished);
    // For example, 20 operations at stride 3 give cuts at 1, 4, …, 19, which is 19 / 3 + 1 = 7
    // checks.
    EXPECT_EQ(s.totals.cuts_checked, (s.totals.operations - 1) / s.script.stride + 1)
        << "one cut per flash operation of the script";
    g_verdict(s.totals);
    for (const std::string& f : s.failures) ADD_FAILURE() << f;
    std::printf("flash operations in the script: %llu; cuts checked: %llu; starts: %llu\n",
                static_cast<unsigned long long>(s.totals.operations),
                static_cast<unsigned long long>(s.totals.cuts_checked),
                static_cast<unsigned long long>(s.totals.boots_seen));
    std::fflush(nullptr);
    device::remove_temporary_state();
    // Ends the process here, with the test's result as its exit status.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  });
  device::run(firmware_main);
  ADD_FAILURE() << "the device's run returned";
  _exit(1);
}

}  // namespace power_cut_sweep
