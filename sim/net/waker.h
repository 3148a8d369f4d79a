// Wakes a server's socket thread from the simulated core: an eventfd the
// thread's poll() watches. wake() never blocks, so the core never waits.
#pragma once

namespace sim_net {

class Waker {
 public:
  Waker();  // fd() is -1 when no eventfd could be made
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_; }
  void wake();
  // On the socket thread, once poll() saw the fd readable.
  void clear();

 private:
  int fd_;
};

}  // namespace sim_net
