// Fuzzing firmware code that needs the kernel (a current thread for event
// loops, queues, the log's mutex). The runtime is set up once per process
// and the scheduler started; libFuzzer's loop then runs inside one firmware
// thread, "FuzzSrv", as host code (its allocations the host's), beside a
// reaper "Init" as on the device (threads a target joins end through it); each
// input runs as that thread's firmware code (the firmware's heap, kernel
// calls from a thread, as on the chip).
//
// Kernel state is never reset between inputs: a target's `setup` makes the
// objects under test once, and its `run` must leave them as an input found
// them, so that any input replays alone exactly as it ran in the loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace fuzz_firmware {

struct Target {
  void (*setup)();                                // once, before the first input; firmware code
  void (*run)(const uint8_t* data, size_t size);  // per input; firmware code
};

// Runs libFuzzer with the program's arguments over `target`; never returns
// (libFuzzer ends the process).
[[noreturn]] void run_fuzzer(int argc, char** argv, Target target);

// Bytes the firmware's log printed since the process started (its output
// goes nowhere else): a target checks that what it dropped was logged.
uint64_t log_bytes();

// A failed property of the firmware under test: prints `what` (the host's
// stderr), then aborts so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what);

}  // namespace fuzz_firmware

// A property a target checks on every input; on failure the input is kept
// as a crash (the message names the property).
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fuzz_firmware::fail(__FILE__ ":" FUZZ_STRINGIFY(__LINE__) ": " #condition))
#define FUZZ_STRINGIFY(x) FUZZ_STRINGIFY_(x)
#define FUZZ_STRINGIFY_(x) #x
