// The client of the simulator's controls against a scripted server on the
// loopback: request and reply, LED lines pushed between them, errors, and a
// server that goes away. Each step waits for the one before; no sleeps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"

namespace {

using Script = std::map<std::string, std::string>;  // line heard -> answer sent

// Listens on 127.0.0.1 and answers each line from a table (missing: the
// server hangs up).
class ScriptedServer {
 public:
  // The value-initialized address has port zero, so the system picks a free port and getsockname
  // reads it back. The thread starts only after the listener and the port are set, since serve
  // uses them.
  explicit ScriptedServer(Script answers) : answers_(std::move(answers)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      throw std::runtime_error("cannot listen on the loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // On Linux, shutting the listener down makes a waiting accept fail, so serve returns even if no
  // client came. The tests destroy the client first, and its hang-up ends serve's recv loop. The
  // listener is closed only after the join.
  ~ScriptedServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  // This returns a copy taken under the lock, because serve appends from its own thread.
  std::vector<std::string> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  // The server handles one connection. Each line is recorded before it is looked up, so an
  // unscripted line is heard too. A scripted answer is sent as written and may hold several lines,
  // or be empty so nothing is sent. An unscripted line closes the connection.
  void serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string pending;
    char buffer[256];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        {
          std::lock_guard lock(mutex_);
          heard_.push_back(line);
        }
        auto answer = answers_.find(line);
        if (answer == answers_.end()) {
          close(fd);
          return;
        }
        // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE in the test
        // process.
        send(fd, answer->second.data(), answer->second.size(), MSG_NOSIGNAL);
      }
    }
    close(fd);
  }

  Script answers_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

struct Leds {
  std::mutex mutex;
  std::vector<LedLevels> seen;
  ControlClient::LedHandler handler() {
    return [this](const LedLevels& led) {
      std::lock_guard lock(mutex);
      seen.push_back(led);
    };
  }
  std::vector<LedLevels> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// The "watch led" reply ends in "\r\n" yet must read as "ok", and the LED line after it goes to
// the handler. For "click back 20" an LED line comes first and must not be taken for the reply.
// For "led" the reply is itself an LED line.
TEST(ControlClient, RepliesAndPushedLedLines) {
  ScriptedServer server(Script{
      {"press ok", "ok\n"},
      {"switch sideways", "error: no switch position 'sideways' (vumo, status, off, apps, settings)\n"},
      // A change pushed just before the reply: it is the LED's, not the answer.
      {"watch led", "ok\r\nled 0.5000 0.0000 0.0000\n"},
      {"click back 20", "led 1.0000 0.0000 0.0000\nok\n"},
      {"led", "led 1.0000 0.0000 0.0000\n"},
  });
  std::string error;
  auto client = ControlClient::connect("127.0.0.1", server.port(), error);
  ASSERT_NE(client, nullptr) << error;
  Leds leds;
  client->start(leds.handler());

  EXPECT_EQ(client->request("press ok"), "ok");
  EXPECT_EQ(client->request("switch sideways"),
            "error: no switch position 'sideways' (vumo, status, off, apps, settings)");
  EXPECT_EQ(client->request("watch led"), "ok");
  EXPECT_EQ(client->request("click back 20"), "ok") << "a pushed LED line must not be taken for the reply";
  EXPECT_EQ(client->request("led"), "led 1.0000 0.0000 0.0000") << "an LED line is the reply to 'led'";
  // The three LED lines come in stream order, and the third is the reply to 'led', which the
  // handler receives as well.
  EXPECT_EQ(leds.get(), (std::vector<LedLevels>{{0.5, 0, 0}, {1, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(server.heard(),
            (std::vector<std::string>{"press ok", "switch sideways", "watch led", "click back 20", "led"}));
}

TEST(ControlClient, ServerGoingAwayAnswersTheWaitingRequest) {
  ScriptedServer server(Script{{"press ok", "ok\n"}});
  std::string error;
  auto client = ControlClient::connect("127.0.0.1", server.port(), error);
  ASSERT_NE(client, nullptr) << error;
  // start(nullptr) runs the client without an LED handler.
  client->start(nullptr);
  EXPECT_EQ(client->request("press ok"), "ok");
  // Not in the script: the server hangs up instead of answering.
  EXPECT_EQ(client->request("turn 3"), "error: the simulator closed its controls connection");
  EXPECT_EQ(client->request("press ok"), "error: the simulator closed its controls connection")
      << "a closed connection must answer at once";
}

TEST(ControlClient, CloseWakesAWaitingRequest) {
  // The server takes the line and never answers.
  ScriptedServer server(Script{{"click ok", ""}});
  std::string error;
  auto client = ControlClient::connect("127.0.0.1", server.port(), error);
  ASSERT_NE(client, nullptr) << error;
  client->start(nullptr);
  std::string reply;
  // The request blocks on its own thread with a large timeout, so only close can end the wait.
  std::thread waiter([&] { reply = client->request("click ok", 600000); });
  while (server.heard().empty()) std::this_thread::yield();  // the request is out
  client->close();
  waiter.join();
  // This explanation differs from the one given when the server hangs up.
  EXPECT_EQ(reply, "error: the connection to the simulator's controls was closed");
}

// Binding a port and closing it without listen leaves a port where connect is refused. The error
// must name the address and point to the `--control tcp:` option.
TEST(ControlClient, NothingListening) {
  // A port just freed: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  close(fd);
  std::string error;
  auto client = ControlClient::connect("127.0.0.1", ntohs(addr.sin_port), error);
  EXPECT_EQ(client, nullptr);
  EXPECT_NE(error.find("cannot connect to 127.0.0.1:"), std::string::npos) << error;
  EXPECT_NE(error.find("--control tcp:"), std::string::npos) << "the message must say how to serve them: " << error;
}

}  // namespace
