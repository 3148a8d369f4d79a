#include "control/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "control/control_commands.h"
#include "net/loopback_listener.h"
#include "net/waker.h"
#include "rtos_sim.h"

namespace sim_control {
namespace {

const char* const kLineTooLong =
    "error: line longer than 256 bytes, ignored; send one command of at most 256 bytes per line";

using sim_net::Waker;

// One client's output: lines appended on the core, sent by the socket
// thread. Also counts the client's lines the core has not answered yet.
struct Outgoing {
  explicit Outgoing(std::shared_ptr<Waker> w) : waker(std::move(w)) {}

  void push(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (overflowed) return;
      if (text.size() + line.size() + 1 > ControlServer::kOutputLimit) {
        overflowed = true;  // the socket thread drops the client
        text.clear();
      } else {
        text += line;
        text += '\n';
      }
    }
    waker->wake();
  }

  void line_done() {
    if (in_flight.fetch_sub(1) == ControlServer::kLinesInFlight) waker->wake();  // reading may resume
  }

  std::shared_ptr<Waker> waker;
  std::mutex mutex;
  std::string text;
  bool overflowed = false;
  std::atomic<int> in_flight{0};
};

// The clients as the core knows them. Touched on the core only; the socket
// thread reaches it through posted work.
struct CoreState {
  struct Client {
    std::shared_ptr<Outgoing> out;
    std::unique_ptr<Session> session;  // declared last: gone before `out`
  };
  std::map<uint32_t, Client> clients;
};

// A client as the socket thread knows it.
struct Connection {
  int fd;
  uint32_t id;
  std::shared_ptr<Outgoing> out;
  std::string sending;    // taken from `out`, not yet accepted by the socket
  std::string partial;    // the line being received
  bool discarding = false;  // inside a line that grew too long: skipped up to its end
  bool drop = false;
};

class ServerImpl final : public ControlServer {
 public:
  ServerImpl(int listen_fd, uint16_t tcp_port, std::shared_ptr<Waker> waker)
      : listen_fd_(listen_fd), tcp_port_(tcp_port), waker_(std::move(waker)), core_(std::make_shared<CoreState>()) {
    rtos_sim::set_external_sources(true);  // a client may come at any time
    thread_ = std::thread([this] { run(); });
  }

  ~ServerImpl() override {
    rtos_sim::HostScope host;
    stop_ = true;
    waker_->wake();
    thread_.join();
    close(listen_fd_);
    core_->clients.clear();  // here on the core: the sessions stop watching the LED
  }

  uint16_t tcp_port() const override { return tcp_port_; }
  size_t client_count() const override { return client_count_; }

 private:
  void run();
  void accept_client();
  // Closes the connections marked to drop and updates the count.
  void close_dropped();
  void serve(Connection& c, short revents);
  void feed(Connection& c, const char* data, size_t size);
  void to_core(Connection& c, std::string line);

  int listen_fd_;
  uint16_t tcp_port_;
  std::shared_ptr<Waker> waker_;
  std::shared_ptr<CoreState> core_;
  std::vector<Connection> connections_;  // socket thread only
  uint32_t next_id_ = 1;
  std::atomic<size_t> client_count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void ServerImpl::run() {
  while (!stop_) {
    for (Connection& c : connections_) {
      std::lock_guard<std::mutex> lock(c.out->mutex);
      c.sending += c.out->text;
      c.out->text.clear();
      if (!c.drop && (c.out->overflowed || c.sending.size() > kOutputLimit)) {
        c.drop = true;
        std::fprintf(stderr,
                     "control server: dropped client %u, which left more than %zu bytes of replies unread "
                     "(read the replies and pushed lines as they come)\n",
                     c.id, kOutputLimit);
      }
    }
    // A drop takes effect before the thread waits again: nothing else may
    // have to happen first (the count a caller watches changes now).
    close_dropped();
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({waker_->fd(), POLLIN, 0});
    for (Connection& c : connections_) {
      bool want_read = c.out->in_flight < kLinesInFlight;
      // POLLRDHUP: a client that leaves while we do not read is noticed too.
      short events = static_cast<short>(POLLRDHUP | (want_read ? POLLIN : 0) | (c.sending.empty() ? 0 : POLLOUT));
      fds.push_back({c.fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
    if (stop_) break;
    if (fds[1].revents) waker_->clear();
    for (size_t i = 0; i < connections_.size(); i++) serve(connections_[i], fds[i + 2].revents);
    close_dropped();
    if (fds[0].revents & POLLIN) accept_client();
  }
  for (Connection& c : connections_) close(c.fd);
  connections_.clear();
  client_count_ = 0;
}

void ServerImpl::close_dropped() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->drop) {
      ++it;
      continue;
    }
    close(it->fd);
    rtos_sim::post([core = core_, id = it->id] { core->clients.erase(id); });
    it = connections_.erase(it);
  }
  client_count_ = connections_.size();
}

void ServerImpl::accept_client() {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;  // the client went away meanwhile, or no descriptor left: it may try again
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint32_t id = next_id_++;
  auto out = std::make_shared<Outgoing>(waker_);
  connections_.push_back(Connection{fd, id, out, {}, {}, false, false});
  client_count_ = connections_.size();
  rtos_sim::post([core = core_, id, out] {
    auto session = std::make_unique<Session>([out](const std::string& line) { out->push(line); });
    core->clients[id] = CoreState::Client{out, std::move(session)};
  });
}

void ServerImpl::serve(Connection& c, short revents) {
  if (revents & POLLOUT) {
    ssize_t n = send(c.fd, c.sending.data(), c.sending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      c.drop = true;
      return;
    }
    if (n > 0) c.sending.erase(0, static_cast<size_t>(n));
  }
  if (revents & POLLIN) {
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      c.drop = true;  // the client closed; a line it left unfinished is not a command
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.drop = true;
      return;
    }
    feed(c, buf, static_cast<size_t>(n));
    return;
  }
  // While reading, what the client sent before it left is read first.
  if (revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) c.drop = true;
}

void ServerImpl::feed(Connection& c, const char* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    char byte = data[i];
    if (byte == '\n') {
      if (c.discarding) {
        c.discarding = false;
        c.out->in_flight++;
        rtos_sim::post([out = c.out] {
          out->push(kLineTooLong);
          out->line_done();
        });
      } else {
        if (!c.partial.empty() && c.partial.back() == '\r') c.partial.pop_back();
        if (c.partial.find_first_not_of(" \t\r") != std::string::npos) to_core(c, std::move(c.partial));
      }
      c.partial.clear();
      continue;
    }
    if (c.discarding) continue;
    c.partial.push_back(byte);
    // One byte over the limit is allowed when it is the '\r' of a "\r\n".
    if (c.partial.size() > kMaxLineBytes + 1 || (c.partial.size() == kMaxLineBytes + 1 && byte != '\r')) {
      c.discarding = true;
      c.partial.clear();
    }
  }
}

void ServerImpl::to_core(Connection& c, std::string line) {
  c.out->in_flight++;
  rtos_sim::post([core = core_, id = c.id, out = c.out, line = std::move(line)] {
    auto it = core->clients.find(id);
    if (it != core->clients.end()) out->push(execute(line, *it->second.session));
    out->line_done();
  });
}

}  // namespace

std::unique_ptr<ControlServer> ControlServer::start(uint16_t tcp_port, std::string& error) {
  uint16_t bound = 0;
  int fd = sim_net::listen_on_loopback(tcp_port, 8, 0, &bound, error);
  if (fd < 0) return nullptr;
  auto waker = std::make_shared<Waker>();
  if (waker->fd() < 0) {
    error = std::string("cannot create the server's wake-up eventfd: ") + std::strerror(errno) +
            " (raise the process's file limit)";
    close(fd);
    return nullptr;
  }
  return std::make_unique<ServerImpl>(fd, bound, std::move(waker));
}

}  // namespace sim_control
