// A client of the simulator's control interface (vumo-sim --control tcp:PORT):
// ASCII lines over TCP, one reply line per request ("ok ...", "error: ...",
// or "led R G B" for `led`), plus "led R G B" lines pushed after `watch led`.
//
// A reader thread takes every line: LED lines go to the LED handler (a
// reply to `led` is the LED's state too), other lines answer the request
// waiting in request(). Requests are taken one at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "led_view.h"

class ControlClient {
 public:
  using LedHandler = std::function<void(const LedLevels& led)>;

  // Connects; null with `error` saying why and what to do.
  static std::unique_ptr<ControlClient> connect(const std::string& host, uint16_t port, std::string& error);
  ~ControlClient();  // closes and joins the reader

  // Starts the reader. `on_led` runs on the reader thread for every LED line.
  void start(LedHandler on_led);
  // Sends one line and waits for its reply line; a local "error: ..." when
  // the connection is gone, closes while waiting, or answers nothing within
  // `timeout_ms` (a hang turned into a message, not a measurement).
  std::string request(const std::string& line, uint32_t timeout_ms = 30000);
  // Ends the connection; a waiting request() returns at once. Any thread.
  void close();

 private:
  explicit ControlClient(int fd) : fd_(fd) {}
  void read_lines();
  void line_arrived(const std::string& line);

  int fd_;
  std::thread reader_;
  LedHandler on_led_;
  std::mutex request_mutex_;  // one request at a time
  std::mutex mutex_;          // guards what follows
  std::condition_variable changed_;
  bool closed_ = false;
  std::string closed_reason_;
  bool waiting_ = false;
  bool waiting_for_led_ = false;
  std::optional<std::string> reply_;
};
