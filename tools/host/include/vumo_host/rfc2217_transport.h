// HostTransport and HostClock over a TCP connection to an RFC 2217 serial
// port server (the simulator's USART0), on the client's own event thread:
// poll() on the socket and a wake pipe, and a heap of timers on the wall
// clock. Everything handed to the library runs on that thread; other
// threads get there with post().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "vumo_host/rfc2217_codec.h"
#include "vumo_host/transport.h"

namespace vumo_host {

class Rfc2217Client final : public HostTransport, public HostClock {
 public:
  static constexpr uint32_t kBaudrate = 11250000;

  // Connects to host:port and queues the Telnet negotiation and the port
  // settings (our RTS off). Returns null with `error` saying why and what to do.
  static std::unique_ptr<Rfc2217Client> connect(const std::string& host, uint16_t port, std::string& error);
  ~Rfc2217Client() override;

  // Starts the event thread. `on_closed` runs on it once, with the reason,
  // when the server goes away or the socket fails.
  void start(std::function<void(const std::string& reason)> on_closed);
  // Runs `fn` on the event thread; safe from any thread.
  void post(std::function<void()> fn);
  // Stops and joins the event thread (not from the event thread).
  void stop();

  // HostTransport (event thread only)
  void write(std::span<const uint8_t> bytes) override;
  void on_bytes(BytesHandler handler) override { bytes_handler_ = std::move(handler); }
  void set_rts(bool active) override;
  bool cts() const override { return cts_; }
  void on_cts(LineHandler handler) override { cts_handler_ = std::move(handler); }

  // HostClock (event thread only, but now_us from anywhere)
  uint64_t now_us() const override;
  TimerId call_after(uint64_t delay_us, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  uint64_t malformed() const { return decoder_.malformed(); }

 private:
  explicit Rfc2217Client(int fd);
  void run();
  void received(std::span<const uint8_t> bytes);
  bool flush();  // false: the socket failed
  int next_timeout_ms() const;
  void run_due_timers();
  void close_with(const std::string& reason);

  int fd_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  bool closed_ = false;
  std::function<void(const std::string&)> on_closed_;

  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;

  rfc2217::ClientDecoder decoder_;
  std::string out_;  // encoded bytes for the server, not yet written
  BytesHandler bytes_handler_;
  LineHandler cts_handler_;
  bool cts_ = false;

  const uint64_t epoch_us_;
  using Due = std::pair<uint64_t, TimerId>;  // (when, id), the earliest on top
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> heap_;
  std::map<TimerId, std::function<void()>> timers_;  // cancelled ids are absent
  TimerId next_timer_ = 1;
};

}  // namespace vumo_host
