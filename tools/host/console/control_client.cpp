/*
 * Speaks line by line with the simulator's TCP control port. connect() opens the socket, start()
 * runs a reader thread that splits incoming bytes into lines, and request() sends one command and
 * blocks until the reader hands over a reply, the connection closes or the timeout passes. Every
 * LED line also goes to the handler as it arrives. One mutex and one condition variable carry the
 * reply and the closed state between the two threads.
 */
#include "control_client.h"

#include "vumo_host/tcp_connect.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

std::unique_ptr<ControlClient> ControlClient::connect(const std::string& host, uint16_t port, std::string& error) {
  const int fd = vumo_host::tcp_connect(
      host, port, "is vumo-sim running with --control tcp:" + std::to_string(port) + "?", error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ControlClient>(new ControlClient(fd));
}

ControlClient::~ControlClient() {
  close();
  // close() shuts the socket down so the reader's blocked recv returns, which lets the join
  // finish; the descriptor is closed only after that, so the reader never uses it once it is
  // closed.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

void ControlClient::start(LedHandler on_led) {
  on_led_ = std::move(on_led);
  reader_ = std::thread([this] { read_lines(); });
}

void ControlClient::close() {
  std::lock_guard lock(mutex_);
  if (!closed_) {
    closed_ = true;
    closed_reason_ = "the connection to the simulator's controls was closed";
  }
  ::shutdown(fd_, SHUT_RDWR);  // wakes the reader
  changed_.notify_all();
}

std::string ControlClient::request(const std::string& line, uint32_t timeout_ms) {
  // There is a single reply_ slot, so only one request waits at a time; mutex_ is then held except
  // during the wait.
  std::lock_guard one_at_a_time(request_mutex_);
  std::unique_lock lock(mutex_);
  if (closed_) return "error: " + closed_reason_;
  waiting_ = true;
  // Decides whether an LED line may answer this request: "led" itself or anything starting with
  // "led ".
  waiting_for_led_ = line == "led" || line.rfind("led ", 0) == 0;
  reply_.reset();
  const std::string out = line + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      waiting_ = false;
      return std::string("error: cannot send to the simulator's controls: ") + std::strerror(errno);
    }
    sent += static_cast<size_t>(n);
  }
  // wait_for releases mutex_ so the reader can store the reply, and the predicate guards against
  // spurious wakeups.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return reply_.has_value() || closed_; });
  waiting_ = false;
  if (reply_) return *reply_;
  if (closed_) return "error: " + closed_reason_;
  return "error: the simulator's controls did not answer '" + line + "' within " + std::to_string(timeout_ms) +
         " ms";
}

void ControlClient::read_lines() {
  std::string pending;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // An error or an orderly close ends the reader; a trailing partial line with no newline is
    // dropped.
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line_arrived(line);
    }
  }
  std::lock_guard lock(mutex_);
  if (!closed_) {
    closed_ = true;
    closed_reason_ = "the simulator closed its controls connection";
  }
  changed_.notify_all();
}

void ControlClient::line_arrived(const std::string& line) {
  const std::optional<LedLevels> led = parse_led_line(line);
  if (led && on_led_) on_led_(*led);
  std::lock_guard lock(mutex_);
  // An LED line answers only a request for the LED; otherwise it was pushed.
  if (!waiting_ || reply_ || (led && !waiting_for_led_)) return;
  reply_ = line;
  changed_.notify_all();
}
