// Test double of the thread module's standard streams: records what the
// console entry points hand to quor_thread_stdout_write / _flush and serves
// scripted input to quor_thread_stdin_read.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace thread_streams_double {

struct State {
  std::vector<std::string> writes;  // one entry per quor_thread_stdout_write call
  int flushes = 0;
  std::string input;  // what stdin reads hand out, front first
  std::vector<uint32_t> read_timeouts;
};

// Cleared by reset() before each test.
State& state();
void reset();
std::string written();  // all writes joined

}  // namespace thread_streams_double
