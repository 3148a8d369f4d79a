// For benchmarks and tools that measure firmware code on the simulated chip
// without a test framework: runs `body` once as a runtime thread on a fresh
// kernel in virtual time, and returns when it has returned. The runtime is
// set up on the first call (log lines of Warn and above go to stderr, so a
// crash report shows). `set_up`, if given, runs on the fresh kernel before
// the thread starts (resetting the world's models, say).
#pragma once

#include <cstdint>
#include <functional>

namespace runtime_test {

void run_as_firmware_thread(std::function<void()> body, uint32_t stack_size,
                            const std::function<void()>& set_up = nullptr);

}  // namespace runtime_test
