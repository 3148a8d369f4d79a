/*
 * Connects to a serial port served over TCP with the RFC 2217 Telnet option and runs one
 * background thread that owns the socket. Writes, RTS changes and the decoder's own replies are
 * appended to an outgoing buffer, which the thread drains with nonblocking sends. Received bytes
 * go through the decoder: data reaches the bytes handler, and modem state is reported only when
 * its CTS bit changes. Timers and posted closures also run on that thread, which wakes on a pipe,
 * on socket activity or on the next timer deadline. Only the posted queue takes a lock; the
 * buffer, timers and decoder are used without one.
 */
#include "vumo_host/rfc2217_transport.h"

#include "vumo_host/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vumo_host {
namespace {

// Uses the steady clock, so timer deadlines do not move when the system time is changed.
uint64_t wall_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// On any failure this returns null with the error filled in. A client dropped after a failed pipe
// still closes the socket in its destructor, because stop does nothing when no thread was started.
std::unique_ptr<Rfc2217Client> Rfc2217Client::connect(const std::string& host, uint16_t port, std::string& error) {
  const int fd = tcp_connect(host, port, "is vumo-sim running with --serial tcp:" + std::to_string(port) + "?", error);
  if (fd < 0) return nullptr;
  // Frames are small writes at a high rate: no Nagle delay.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Nonblocking, so the send in flush and the recv in run return EAGAIN instead of stalling the
  // event thread.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto client = std::unique_ptr<Rfc2217Client>(new Rfc2217Client(fd));
  // post writes to this pipe to pull the thread out of poll.
  if (pipe(client->wake_) != 0) {
    error = std::string("cannot create the event thread's wake pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // Both ends are nonblocking: post never stalls on a full pipe, and the drain loop in run ends
  // once the pipe is empty.
  fcntl(client->wake_[0], F_SETFL, O_NONBLOCK);
  fcntl(client->wake_[1], F_SETFL, O_NONBLOCK);
  return client;
}

// The epoch is taken here, so now_us starts near zero. The opening negotiation and RTS-off are
// queued before the thread exists and go out on its first flush.
Rfc2217Client::Rfc2217Client(int fd) : fd_(fd), epoch_us_(wall_us()) {
  out_ = rfc2217::opening(kBaudrate);
  // Present only when the library says so.
  out_ += rfc2217::set_control(rfc2217::kControlRtsOff);
}

Rfc2217Client::~Rfc2217Client() {
  // The thread is joined before the socket is closed, so it never polls a closed descriptor.
  stop();
  ::close(fd_);
  for (int p : wake_) {
    if (p >= 0) ::close(p);
  }
}

void Rfc2217Client::start(std::function<void(const std::string&)> on_closed) {
  // Stored before the thread starts, so the thread sees it; close_with calls it on the event
  // thread.
  on_closed_ = std::move(on_closed);
  thread_ = std::thread([this] { run(); });
}

// Callable from any thread. Each post writes one wake byte, and several pending bytes still lead
// to a single drain.
void Rfc2217Client::post(std::function<void()> fn) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(fn));
  }
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);  // a full pipe already wakes the thread
}

void Rfc2217Client::stop() {
  if (!thread_.joinable()) return;
  // stopping_ is set before the empty post, so the woken loop sees it at its next check. Without
  // the post, poll could sleep until the next timer, or forever if none is set.
  stopping_ = true;
  post([] {});
  thread_.join();
}

// Only buffers the escaped bytes; they are sent by the flush at the end of a loop pass in run.
void Rfc2217Client::write(std::span<const uint8_t> bytes) { out_ += rfc2217::escape_data(bytes); }

void Rfc2217Client::set_rts(bool active) {
  out_ += rfc2217::set_control(active ? rfc2217::kControlRtsOn : rfc2217::kControlRtsOff);
}

uint64_t Rfc2217Client::now_us() const { return wall_us() - epoch_us_; }

// timers_ maps ids to callbacks, and heap_ holds (deadline, id) pairs. cancel removes only the map
// entry; the stale heap entry is popped and skipped later by run_due_timers.
HostClock::TimerId Rfc2217Client::call_after(uint64_t delay_us, std::function<void()> fn) {
  const TimerId id = next_timer_++;
  timers_.emplace(id, std::move(fn));
  heap_.emplace(now_us() + delay_us, id);
  return id;
}

void Rfc2217Client::cancel(TimerId id) { timers_.erase(id); }

// -1 makes poll wait with no timeout. With 1500 µs left this gives (1500 + 999) / 1000 = 2 ms, and
// the wait is capped at 60 s.
int Rfc2217Client::next_timeout_ms() const {
  if (heap_.empty()) return -1;
  const uint64_t now = now_us();
  if (heap_.top().first <= now) return 0;
  // Rounded up, so a timer is never woken for early.
  return static_cast<int>(std::min<uint64_t>((heap_.top().first - now + 999) / 1000, 60000));
}

void Rfc2217Client::run_due_timers() {
  const uint64_t now = now_us();
  while (!heap_.empty() && heap_.top().first <= now) {
    const TimerId id = heap_.top().second;
    heap_.pop();
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled
    // The callback is moved out and its entry erased before it runs, so it may add or cancel
    // timers without touching the entry being run.
    auto fn = std::move(it->second);
    timers_.erase(it);
    fn();
  }
}

void Rfc2217Client::received(std::span<const uint8_t> bytes) {
  rfc2217::Decoded d = decoder_.feed(bytes);
  // Replies the decoder produces, such as answers to option negotiation, go out with the next
  // flush.
  out_ += d.reply;
  if (d.modemstate) {
    const bool cts = (*d.modemstate & rfc2217::kModemCts) != 0;
    if (cts != cts_) {
      cts_ = cts;
      if (cts_handler_) cts_handler_(cts);
    }
  }
  if (!d.data.empty() && bytes_handler_) {
    bytes_handler_(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(d.data.data()), d.data.size()));
  }
}

// Partial sends drop only the sent prefix. EAGAIN leaves the rest for a later pass with POLLOUT.
// Any other error closes the client and returns false.
bool Rfc2217Client::flush() {
  while (!out_.empty()) {
    ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return true;
    } else {
      close_with(std::string("the connection failed while sending: ") + std::strerror(errno));
      return false;
    }
  }
  return true;
}

void Rfc2217Client::close_with(const std::string& reason) {
  // Reports a close only once. Afterwards run stops watching the socket but keeps serving posts
  // and timers until stop.
  if (closed_) return;
  closed_ = true;
  if (on_closed_) on_closed_(reason);
}

void Rfc2217Client::run() {
  uint8_t buf[4096];
  while (!stopping_) {
    // With the client closed the socket is polled for no events, and any POLLHUP or POLLERR it
    // still reports is ignored by the closed_ check below.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, static_cast<short>(closed_ ? 0 : POLLIN), 0}};
    // POLLOUT is asked for only while bytes wait to be sent, so poll does not spin on a writable
    // socket.
    if (!out_.empty() && !closed_) fds[1].events |= POLLOUT;
    if (::poll(fds, 2, next_timeout_ms()) < 0 && errno != EINTR) {
      close_with(std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      // The pipe is drained before the queue is taken. A post that lands after the drain writes a
      // fresh byte, so its work is not missed.
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(posted_mutex_);
        work.swap(posted_);
      }
      // Runs outside the lock, so a posted closure may post again without deadlock.
      for (auto& fn : work) fn();
    }
    if (!closed_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        received(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
      } else if (n == 0) {
        close_with("the simulator closed the connection (did vumo-sim stop?)");
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close_with(std::string("the connection failed: ") + std::strerror(errno));
      }
    }
    run_due_timers();
    // Sends whatever the posts, timers and decoder queued during this pass.
    if (!closed_) flush();
  }
}

}  // namespace vumo_host
