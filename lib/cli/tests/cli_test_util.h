// What the command-line tests share: standard output captured through a
// pipe, as a command's is.
#pragma once

#include <functional>
#include <string>

#include "containers/pipe.h"
#include "quor/core/thread.h"

namespace runtime_test {

// Runs `body` (firmware code, on the calling thread) with standard output
// going into a pipe, and returns what it wrote.
inline std::string stdout_of(const std::function<void()>& body) {
  PipeSideBundle pipe = pipe_alloc(512, 1);
  pipe_install_as_stdio(pipe.bobs_side);
  body();
  quor_thread_set_stdout_callback(nullptr, nullptr);  // flushes the last partial line first
  quor_thread_set_stdin_callback(nullptr, nullptr);
  std::string text(pipe_bytes_available(pipe.alices_side), '\0');
  pipe_receive(pipe.alices_side, text.data(), text.size());
  pipe_free(pipe.alices_side);
  pipe_free(pipe.bobs_side);
  return text;
}

}  // namespace runtime_test
