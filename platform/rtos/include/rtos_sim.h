/* Controls of the simulated core that only the simulator and tests use:
 * time mode, hardware events on the simulated clock, posting from outside
 * threads, the switch trace, and ending or resetting a run. Firmware code
 * never includes this. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <string>

namespace rtos_sim {

enum class TimeMode : uint8_t {
  Virtual,  // time jumps to the next event when every task is blocked
  Real,     // the simulated clock is locked to the wall clock
};

enum class StopReason : uint8_t {
  NotStopped,
  Ended,      // vTaskEndScheduler
  Stalled,    // virtual time, every task blocked with nothing left to happen
  TimeLimit,  // the time limit set with set_time_limit passed
  Reset,      // the chip reset (request_reset); the firmware starts again
  PowerOff,   // the chip lost its power (request_power_off)
};

constexpr uint64_t kCyclesPerSecond = 180000000ull;
constexpr uint64_t kCyclesPerTick = kCyclesPerSecond / 1000;

// Nanoseconds of wall time as cycles and back, without overflow for any span
// a run can reach (a plain ns x cycles-per-second product overflows after
// 102 s).
constexpr uint64_t cycles_from_ns(uint64_t ns) {
  return ns / 1000000000ull * kCyclesPerSecond + ns % 1000000000ull * kCyclesPerSecond / 1000000000ull;
}
constexpr uint64_t ns_from_cycles(uint64_t cycles) {
  return cycles / kCyclesPerSecond * 1000000000ull + cycles % kCyclesPerSecond * 1000000000ull / kCyclesPerSecond;
}

void set_time_mode(TimeMode mode);
TimeMode time_mode();

// The simulated clock in processor cycles since reset.
uint64_t now_cycles();
// Ticks since reset, not wrapped.
uint64_t now_ticks();

// Ends the run (vTaskStartScheduler returns) once the tick count reaches
// `ticks` since the scheduler first started; 0 means no limit. The limit is
// a moment of the clock: chip resets on the way do not move it.
void set_time_limit(uint64_t ticks);
StopReason stop_reason();

// Hardware events: run `fn` once the clock reaches `at_cycles`. Events run
// between two steps of the simulated core, outside task and interrupt
// context, in (time, order of scheduling) order; they model peripherals and
// the world and may raise interrupt lines. Returns an id for cancel_event.
using EventFn = std::function<void()>;
uint64_t schedule_event(uint64_t at_cycles, EventFn fn);
// The same for the chip's own hardware (its peripherals, the radio
// processor): these events die with a chip reset (reboot), the world's
// survive it.
uint64_t schedule_chip_event(uint64_t at_cycles, EventFn fn);
void cancel_event(uint64_t id);

// Hardware that runs behind the clock (bytes on a serial line settled only
// when someone looks) has steps that need no event. The idle core still
// stops at the first such step at or after each kernel tick, so that the
// tick is taken at the same cycle whether a step is an event or not. The
// function returns that step's cycle, or UINT64_MAX when there is none.
using QuietStepsFn = uint64_t (*)(uint64_t at_or_after_cycles);
void set_quiet_steps(QuietStepsFn fn);

// From any host thread: run `fn` on the simulated core at its next step. In
// real time this wakes the idle core.
void post(EventFn fn);
// Declares that outside threads may post, so a virtual-time run with every
// task blocked waits for them instead of reporting a stall.
void set_external_sources(bool present);

// Called on the core once the scheduler is about to run its first task (the
// start-up code has set up the firmware), and when a run stops (time limit,
// stall, end) before vTaskStartScheduler returns. Both run in a HostScope.
using HookFn = std::function<void()>;
void set_start_hook(HookFn fn);
void set_stop_hook(HookFn fn);
// Called when the core halts for good (port_halt), in a HostScope, before
// the process exits: the simulator finishes what the peripherals still hold
// (the last bytes of a crash report in a UART's FIFO).
void set_halt_hook(HookFn fn);
// The core halts for good as port_halt does (interrupts off, the halt hook,
// output flushed), but the process exits with `exit_status`: for a halt
// that is not the firmware's own crash (a register model that caught the
// firmware misusing it exits with its own status, not 3).
[[noreturn]] void halt(int exit_status);

// Every context switch, in order: the clock, the task switched out (or null)
// and the task switched in.
using TraceFn = std::function<void(uint64_t cycles, const char* from, const char* to)>;
void set_trace(TraceFn fn);

// Cost in cycles charged to the running code at each kernel call
// (kDefaultCallCost after reset).
constexpr uint32_t kDefaultCallCost = 64;
void set_call_cost(uint32_t cycles);
// A seeded run: each kernel call costs a number of cycles drawn from
// [min_cycles, max_cycles] by a generator started from `seed`, so the
// interleaving of tasks, interrupts and hardware events varies as it does
// on the chip, and the same seed repeats the same run. Until the next
// reset or set_call_cost.
void set_call_cost_range(uint32_t min_cycles, uint32_t max_cycles, uint64_t seed);
// Charges `cycles` of work to the running code (busy wait) plus the cost of
// a kernel call, and lets due events and interrupts happen.
void consume_cycles(uint64_t cycles);
// The same for exactly `cycles` (a register access): nothing added.
void advance(uint64_t cycles);

// The most stack `task` (a TaskHandle_t) has used since it was created, in
// bytes, measured on the host stack it runs on. It may exceed the size the
// task asked for (x86 code is not Cortex-M code); uxTaskGetStackHighWaterMark
// reports the same figure against the requested size, clamped at 0.
uint32_t task_stack_peak_bytes(void* task);

// After vTaskStartScheduler returned: forget every task, timer and pending
// event so a new run can start in the same process. Kernel objects owned by
// the caller (queues, semaphores) must not be used across a reset.
void reset();

// ---- chip resets and power ----
// Runs the firmware from its reset entry (`entry`, its main) on this
// thread, which becomes the simulated core's. Returns the reason the run
// stopped: Reset or PowerOff when the chip reset or lost its power (the
// firmware's frames are abandoned, as the chip abandons them; the caller
// puts the chip back to its reset state, calls reboot(), and runs the
// firmware again or waits with run_powered_off), or Ended, Stalled or
// TimeLimit after the stop hook, as vTaskStartScheduler does.
StopReason run_firmware(int (*entry)());
// On the simulated core, from any context (firmware, an interrupt, a
// hardware event, posted work): the chip resets. The core takes it at its
// next step outside the simulator's machinery (within a few cycles), as a
// system reset request does.
void request_reset();
// The same for a loss of power: run_firmware returns PowerOff.
void request_power_off();
// After run_firmware returned Reset or PowerOff: the core as the reset
// leaves it. Every task, software timer, interrupt handler, pending
// interrupt and chip event (schedule_chip_event) is gone; the clock, the
// world's events, posted work, the hooks, the time limit and the call
// costs stay. The firmware's memory is the caller's to restore.
void reboot();
// With the power off: the world goes on (its events, posted work, the
// clock) with no firmware, until request_reset (power on; returns Reset) or
// the end of the run (the time limit, or in virtual time nothing left to
// happen: the stop hook runs, and its reason is returned).
StopReason run_powered_off();

// Host-side allocation that never touches the firmware's heap.
void* host_alloc(size_t size);
void host_free(void* p);

// True while the simulated core executes firmware code: a task, an interrupt
// handler, or the firmware's start-up code before the scheduler runs (see
// set_firmware_startup). False on every other host thread, in the hardware
// events and posted work of the simulator, and inside a HostScope. The C
// library's allocation and console entry points use it to choose between
// the firmware's implementation and the host's.
bool firmware_context();
// The simulator declares that firmware start-up code (main) runs on this
// host thread until the scheduler starts.
void set_firmware_startup(bool active);
// The simulator's own machinery called from firmware context (a register
// model, say) runs inside a HostScope so that what it allocates or prints
// is the host's.
class HostScope {
 public:
  HostScope();
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;
};

}  // namespace rtos_sim
#endif
