// The control server against TCP clients in the same process. The test
// body is the simulated core (no kernel: advancing it moves virtual time,
// and the work the socket thread posts runs there); the clients' sockets
// are read without blocking the core. Wall-clock time only bounds a wait
// that would hang.
#include "control/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "control/control_commands.h"
#include "led_pwm.h"
#include "model/pins.h"
#include "rtos_sim.h"
#include "world/board.h"
#include "world/world.h"

namespace control_test {
namespace {

using sim_control::ControlServer;

constexpr auto kHang = std::chrono::seconds(60);
constexpr uint64_t kCyclesPerUs = rtos_sim::kCyclesPerSecond / 1000000u;

// A client of the server: its socket, and the lines it has received.
struct Client {
  int fd = -1;
  std::string received;  // not yet split into lines
  std::vector<std::string> lines;
  bool closed_by_server = false;

  ~Client() {
    if (fd >= 0) close(fd);
  }

  void pump() {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) received.append(buf, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed_by_server = true;
    size_t end;
    while ((end = received.find('\n')) != std::string::npos) {
      lines.push_back(received.substr(0, end));
      received.erase(0, end + 1);
    }
  }

  void send_text(const std::string& text) const {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())) << std::strerror(errno);
  }
};

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtos_sim::reset();
    world::reset();
    std::string error;
    server = ControlServer::start(0, error);
    ASSERT_TRUE(server) << error;
  }

  void TearDown() override {
    clients.clear();
    server.reset();
    rtos_sim::reset();  // drops what the socket thread posted after the core's last step
  }

  Client& connect_client(int receive_buffer = 0) {
    auto c = std::make_unique<Client>();
    c->fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer) setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->tcp_port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    clients.push_back(std::move(c));
    return *clients.back();
  }

  // Steps the core a microsecond at a time until `done`; a hang fails the test.
  void run_until(const char* what, const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + kHang;
    while (!done()) {
      rtos_sim::advance(kCyclesPerUs);
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "gave up waiting for " << what;
    }
  }

  void expect_lines(const char* what, Client& c, const std::vector<std::string>& expected) {
    run_until(what, [&] {
      c.pump();
      return c.lines.size() >= expected.size() || c.closed_by_server;
    });
    EXPECT_EQ(c.lines, expected) << what;
    c.lines.clear();
  }

  std::unique_ptr<ControlServer> server;
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(ControlServerTest, AnswersLinesSplitAcrossWritesWithEitherLineEnd) {
  Client& c = connect_client();
  Client& other = connect_client();
  c.send_text("pre");
  run_until("the server to take the first piece", [&] { return server->client_count() == 2; });
  for (int i = 0; i < 1000; i++) rtos_sim::advance(kCyclesPerUs);  // nothing happens on half a line
  c.pump();
  EXPECT_TRUE(c.lines.empty());
  c.send_text("ss ok\r");
  c.send_text("\n\r\n\n  \nled\nbogus\r\nhelp");
  c.send_text("\n");
  expect_lines("replies in order, empty lines ignored", c,
               {"ok", "led 0.0000 0.0000 0.0000", "error: unknown command 'bogus' (try help)",
                "ok commands: press, release, click, switch, turn, led, watch led, unwatch led, reset, power off, power on, "
                "power cut N, ap add|remove|vanish|appear|passphrase|drop|list, crypto fail|nowrap|trng-repeat "
                "on|off, crypto, phone [NAME] scan|connect|mtu|discover|read|write|write-command|subscribe|pair|"
                "encrypt|forget|disconnect|status, phone list, ble record FILE|off, help"});
  // The world acts at the core's next step after the reply.
  world::Pad ok = world::board::button_pad(world::Button::Ok);
  run_until("the press to reach the button",
            [&] { return chip_sim::external_drive(ok.kind, ok.pad) == chip_sim::Drive::Low; });
  other.send_text("release ok\n");
  expect_lines("the other client's reply", other, {"ok"});
  run_until("the release to reach the button",
            [&] { return chip_sim::external_drive(ok.kind, ok.pad) == chip_sim::Drive::High; });
}

TEST_F(ControlServerTest, PushesLedChangesToTheWatchingClientOnly) {
  Client& watcher = connect_client();
  Client& other = connect_client();
  watcher.send_text("watch led\n");
  expect_lines("ok, then the state at once", watcher, {"ok", "led 0.0000 0.0000 0.0000"});
  light_led(kLedPeriod, 38820, 0);
  expect_lines("the change", watcher, {"led 1.0000 0.6470 0.0000"});
  // Three changes within 10 ms arrive as one line with the last state.
  light_led(15000, 0, 0);
  rtos_sim::advance(1500 * kCyclesPerUs);
  light_led(30000, 0, 0);
  rtos_sim::advance(1500 * kCyclesPerUs);
  light_led(45000, 0, 0);
  expect_lines("the latest of a burst", watcher, {"led 0.7500 0.0000 0.0000"});

  watcher.send_text("unwatch led\n");
  expect_lines("unwatched", watcher, {"ok"});
  light_led(0, 0, 60000);
  // Both ask for the LED now: replies only, no pushed line before them.
  other.send_text("led\n");
  watcher.send_text("led\n");
  expect_lines("the other client never watched", other, {"led 0.0000 0.0000 1.0000"});
  expect_lines("no push after unwatch", watcher, {"led 0.0000 0.0000 1.0000"});
}

TEST_F(ControlServerTest, AClientThatLeavesMidLineIsForgotten) {
  Client& leaving = connect_client();
  leaving.send_text("watch led\npress o");
  expect_lines("watching", leaving, {"ok", "led 0.0000 0.0000 0.0000"});
  close(leaving.fd);
  leaving.fd = -1;
  run_until("the server to forget the client", [&] { return server->client_count() == 0; });
  light_led(30000, 0, 0);  // a change nobody watches any more
  Client& next = connect_client();
  next.send_text("led\n");
  expect_lines("a new client is served", next, {"led 0.5000 0.0000 0.0000"});
  world::Pad ok = world::board::button_pad(world::Button::Ok);
  EXPECT_EQ(chip_sim::external_drive(ok.kind, ok.pad), chip_sim::Drive::High) << "half a line is not a command";
}

TEST_F(ControlServerTest, RefusesAnOverlongLineAndKeepsTheConnection) {
  Client& c = connect_client();
  std::string longest = "press ok" + std::string(sim_control::kMaxLineBytes - 8, ' ');
  ASSERT_EQ(longest.size(), sim_control::kMaxLineBytes);
  c.send_text(std::string(300, 'x'));
  c.send_text(std::string(300, 'y') + "\nled\n");
  c.send_text("x" + longest + "\r\n");
  c.send_text(longest + "\r\n" + longest + "\n");
  const std::string refused =
      "error: line longer than 256 bytes, ignored; send one command of at most 256 bytes per line";
  expect_lines("refused, answered, refused, then 256-byte lines answered", c,
               {refused, "led 0.0000 0.0000 0.0000", refused, "ok", "ok"});
  EXPECT_FALSE(c.closed_by_server);
}

TEST_F(ControlServerTest, DropsAClientThatDoesNotReadItsReplies) {
  Client& idle = connect_client(4096);
  Client& good = connect_client();
  // The server answers every line; this client never reads, so its
  // replies pile up until the server gives up on it.
  const std::string lines = [] {
    std::string s;
    for (int i = 0; i < 256; i++) s += "help\n";
    return s;
  }();
  size_t sent = 0;
  run_until("the server to drop the client that does not read", [&] {
    ssize_t n = send(idle.fd, lines.data(), lines.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    EXPECT_LT(sent, 64u << 20) << "never dropped";
    return server->client_count() == 1 || sent >= (64u << 20);
  });
  good.send_text("help\n");
  expect_lines("the other client is still served", good,
               {"ok commands: press, release, click, switch, turn, led, watch led, unwatch led, reset, power off, power on, "
                "power cut N, ap add|remove|vanish|appear|passphrase|drop|list, crypto fail|nowrap|trng-repeat "
                "on|off, crypto, phone [NAME] scan|connect|mtu|discover|read|write|write-command|subscribe|pair|"
                "encrypt|forget|disconnect|status, phone list, ble record FILE|off, help"});
}

}  // namespace
}  // namespace control_test
