/*
 * Stands in for the thread module's standard streams: each stdout write becomes its own entry in
 * one shared State, flushes are counted, and stdin reads hand out the front of a scripted input
 * string while recording each timeout asked for.
 */
#include "thread_streams_double.h"

#include "quor/core/thread.h"

namespace thread_streams_double {

State& state() {
  static State s;
  return s;
}

void reset() { state() = State{}; }

std::string written() {
  std::string all;
  for (const std::string& w : state().writes) all += w;
  return all;
}

}  // namespace thread_streams_double

size_t quor_thread_stdout_write(const char* data, size_t size) {
  thread_streams_double::state().writes.emplace_back(data, size);
  return size;
}

int32_t quor_thread_stdout_flush() {
  thread_streams_double::state().flushes++;
  return 0;
}

size_t quor_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
  auto& s = thread_streams_double::state();
  s.read_timeouts.push_back(timeout);
  // Hands out at most what is left: input hello with size 3 reads hel and leaves lo, and empty
  // input returns 0 at once.
  size_t n = size < s.input.size() ? size : s.input.size();
  s.input.copy(buffer, n);
  s.input.erase(0, n);
  return n;
}
