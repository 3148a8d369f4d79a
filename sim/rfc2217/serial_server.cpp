#include "rfc2217/serial_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "net/loopback_listener.h"
#include "rfc2217/outbox.h"
#include "rfc2217/port_bridge.h"
#include "rfc2217/telnet_codec.h"
#include "rtos_sim.h"

namespace rfc2217 {
namespace {

// Bytes for the client the server buffers before it stops reading the
// client's requests (a client that never reads its replies).
constexpr size_t kReplyLimit = 256 * 1024;
// With hardware flow control the server's own RTS (the chip's CTS) drops
// while this much waits for a slow client, and returns below the low mark.
constexpr size_t kBacklogHigh = 16 * 1024;
constexpr size_t kBacklogLow = 4 * 1024;
// Without hardware flow control nothing holds the chip back: past this much
// unsent output the chip's bytes are dropped, as a serial server's buffer
// overruns, rather than growing without end.
constexpr size_t kOverrunAt = 4 * 1024 * 1024;

class ServerImpl final : public SerialServer {
 public:
  ServerImpl(chip_sim::UartPort port, int listen_fd, uint16_t tcp_port)
      : bridge_(port, outbox_), listen_fd_(listen_fd), tcp_port_(tcp_port) {
    rtos_sim::set_external_sources(true);  // a client may come at any time
    thread_ = std::thread([this] { run(); });
  }

  ~ServerImpl() override {
    stop_ = true;
    outbox_.wake();
    thread_.join();
    close(listen_fd_);
  }

  uint16_t tcp_port() const override { return tcp_port_; }
  size_t held_for_chip() const override { return held_; }

  void wait_for_client_rts() override {
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        seen = posts_;
      }
      rtos_sim::advance(0);  // runs what was posted: the connection, its modem state
      std::unique_lock<std::mutex> lock(wait_mutex_);
      if (rts_seen_) break;
      wait_cv_.wait(lock, [&] { return rts_seen_ || posts_ != seen; });
    }
    rtos_sim::advance(0);  // the RTS itself
  }

 private:
  void run();
  void serve(int fd, uint32_t connection);

  Outbox outbox_;
  PortBridge bridge_;
  int listen_fd_;
  uint16_t tcp_port_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> held_{0};
  // For wait_for_client_rts: work posted to the core, and the first RTS.
  void to_core(rtos_sim::EventFn fn);
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  uint64_t posts_ = 0;
  bool rts_seen_ = false;
  std::thread thread_;
};

void ServerImpl::to_core(rtos_sim::EventFn fn) {
  rtos_sim::post(std::move(fn));
  std::lock_guard<std::mutex> lock(wait_mutex_);
  posts_++;
  wait_cv_.notify_all();
}

void ServerImpl::run() {
  uint32_t connection = 0;
  while (!stop_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {outbox_.wake_fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents) outbox_.clear_wake();
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;  // the client went away meanwhile
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connection = connection == UINT32_MAX ? 1 : connection + 1;
    serve(fd, connection);
    close(fd);
  }
}

void ServerImpl::serve(int fd, uint32_t connection) {
  PortBridge* bridge = &bridge_;
  TelnetCodec codec;
  std::string to_client = codec.greeting();
  std::string to_chip;         // client data the chip has not been given yet
  std::deque<Segment> held;    // chip output kept back (FLOWCONTROL-SUSPEND)
  bool peer_rts = codec.settings().rts;
  bool overrun_reported = false;
  outbox_.to_chip_in_flight = false;
  to_core([bridge, connection, peer_rts] { bridge->connected(connection, peer_rts); });

  for (;;) {
    // What the core left: chip bytes and RTS changes, in order. Data waits
    // while the client has suspended our output; notifications do not.
    outbox_.clear_wake();
    for (Segment& s : outbox_.take()) {
      if (s.connection == connection) held.push_back(std::move(s));
    }
    size_t held_bytes = 0;
    for (auto it = held.begin(); it != held.end();) {
      if (it->kind == Segment::Kind::ModemState) {
        to_client += codec.notify_modemstate(it->modem);
      } else if (!codec.settings().output_suspended) {
        if (to_client.size() < kOverrunAt) {
          telnet::escape(std::span(reinterpret_cast<const uint8_t*>(it->data.data()), it->data.size()), to_client);
        } else if (!overrun_reported) {
          overrun_reported = true;
          std::fprintf(stderr,
                       "serial server: the client reads too slowly, so the chip's bytes are being dropped "
                       "(turn on hardware flow control in the client)\n");
        }
      } else {
        held_bytes += it->data.size();
        ++it;
        continue;
      }
      it = held.erase(it);
    }

    // The chip's CTS: the client's RTS, and with hardware flow control also
    // room here for what the chip sends.
    size_t backlog = to_client.size() + held_bytes;
    bool want_rts = codec.settings().rts;
    if (codec.settings().flow == FlowControl::Hardware) {
      want_rts = want_rts && backlog < (peer_rts ? kBacklogHigh : kBacklogLow);
    }
    if (want_rts != peer_rts) {
      peer_rts = want_rts;
      to_core([bridge, connection, want_rts] { bridge->set_peer_rts(connection, want_rts); });
      if (want_rts) {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        rts_seen_ = true;
        wait_cv_.notify_all();
      }
    }

    // Client bytes go to the chip in batches, the next once the wire has
    // put the last on the line, and only while the chip's RTS is active.
    if (!to_chip.empty() && outbox_.chip_rts && !outbox_.to_chip_in_flight) {
      outbox_.to_chip_in_flight = true;
      to_core([bridge, connection, bytes = std::move(to_chip)] { bridge->to_chip(connection, bytes); });
      to_chip.clear();
    }

    held_ = to_chip.size();
    bool want_read = to_chip.size() < kHoldLimit && to_client.size() < kReplyLimit;
    // POLLRDHUP: a client that leaves while we do not read is noticed too.
    short events = static_cast<short>(POLLRDHUP | (want_read ? POLLIN : 0) | (to_client.empty() ? 0 : POLLOUT));
    pollfd fds[2] = {{fd, events, 0}, {outbox_.wake_fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    if (stop_) break;
    // While reading, what the client sent before it left is read first.
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) && !(fds[0].revents & POLLIN)) break;

    if (fds[0].revents & POLLOUT) {
      ssize_t n = send(fd, to_client.data(), to_client.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      if (n > 0) to_client.erase(0, static_cast<size_t>(n));
    }
    if (want_read && (fds[0].revents & POLLIN)) {
      uint8_t buf[4096];
      ssize_t n = recv(fd, buf, std::min(sizeof buf, kHoldLimit - to_chip.size()), MSG_DONTWAIT);
      if (n == 0) break;  // the client closed
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        break;
      }
      FeedResult r;
      codec.feed(buf, static_cast<size_t>(n), r);
      to_client += r.to_client;
      to_chip += r.to_port;
      if (r.purge_transmit) to_chip.clear();  // what the wire holds already is on the line
      if (r.purge_receive) {
        std::erase_if(held, [](const Segment& s) { return s.kind == Segment::Kind::Data; });
        outbox_.drop_data();
      }
      if (r.break_changed && codec.settings().break_on) {
        to_core([bridge, connection] { bridge->send_break(connection); });
      }
      if (r.modemstate_polled) to_client += codec.notify_modemstate(outbox_.chip_rts ? kModemCts : 0);
    }
  }
  held_ = 0;
  to_core([bridge, connection] { bridge->disconnected(connection); });
}

}  // namespace

std::unique_ptr<SerialServer> SerialServer::start(chip_sim::UartPort port, uint16_t tcp_port, std::string& error) {
  // Small buffers: a client the chip holds off blocks after kilobytes
  // rather than megabytes, and a slow client shows here soon.
  uint16_t bound = 0;
  int fd = sim_net::listen_on_loopback(tcp_port, 1, 16 * 1024, &bound, error);
  if (fd < 0) return nullptr;
  return std::make_unique<ServerImpl>(port, fd, bound);
}

}  // namespace rfc2217
