// What the simulated core hands to the server's socket thread: the chip's
// bytes and its RTS changes, in the order they happened, plus the two
// levels the socket thread needs to decide whether to read the client. The
// core only appends and never waits; the socket thread is woken through an
// eventfd when the box stops being empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "net/waker.h"

namespace rfc2217 {

struct Segment {
  enum class Kind : uint8_t { Data, ModemState } kind;
  uint32_t connection;  // the client it was meant for
  std::string data;     // Kind::Data: chip bytes, unescaped
  uint8_t modem = 0;    // Kind::ModemState: the state to notify
};

class Outbox {
 public:
  Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Core side: appends (chip bytes join the last data segment).
  void push_data(uint32_t connection, uint8_t byte);
  void push_modem(uint32_t connection, uint8_t state);
  // Wakes the socket thread without a segment (a level changed).
  void wake() { waker_.wake(); }

  // Socket side.
  int wake_fd() const { return waker_.fd(); }
  void clear_wake() { waker_.clear(); }
  std::deque<Segment> take();
  // Drops chip bytes not yet taken (PURGE-DATA of the receive buffer).
  void drop_data();

  // The chip's RTS as the core last saw it (true: it may receive).
  std::atomic<bool> chip_rts{false};
  // Client bytes handed to the wire that it has not put on the line yet.
  std::atomic<bool> to_chip_in_flight{false};

 private:
  std::mutex mutex_;
  std::deque<Segment> segments_;
  sim_net::Waker waker_;
};

}  // namespace rfc2217
