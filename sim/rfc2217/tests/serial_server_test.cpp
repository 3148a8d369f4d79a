// The serial-port server against a TCP client in the same process. The test
// body is the simulated core (no kernel: register accesses and
// consume_cycles move virtual time, and posted work runs there); it drives
// USART0 through its registers as the firmware would and the client socket
// without blocking. Wall-clock time only bounds a wait that would hang.
#include "rfc2217/serial_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "chip/clock.h"
#include "chip/uart.h"
#include "model/pins.h"
#include "model/uart_model.h"
#include "rfc2217/telnet_codec.h"
#include "rtos_sim.h"

#include "telnet_bytes.h"

namespace rfc2217 {
namespace {

using namespace rfc2217_test;

constexpr uint32_t kDivisor11M = 64;  // 11250000 baud at 180 MHz
constexpr uint32_t kUsart0Gates = (1u << 0) | (1u << 1);
constexpr auto kHang = std::chrono::seconds(60);

class SerialServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtos_sim::reset();
    chip_sim::reset_pads();
    chip_sim::uart_reset_all();
    M4CLK->PLL_CONFIG_REG = 180000;
    while (!(M4CLK->PLL_STAT_REG & M4CLK_STAT_SOC_PLL_LOCK)) {
    }
    M4CLK->CLK_CONFIG_REG = (M4CLK->CLK_CONFIG_REG & ~M4CLK_CORE_SOURCE_MASK) | M4CLK_CORE_SOURCE_SOC_PLL;
    M4CLK->CLK_ENABLE_SET_REG1 = kUsart0Gates;
    USART0->LCR = UART_LCR_DLAB;
    USART0->DLL = (kDivisor11M >> UART_DLL_SHIFT) & 0xFFu;
    USART0->DLH = kDivisor11M >> UART_DLH_SHIFT;
    USART0->DLF = kDivisor11M & UART_DIVISOR_FRACTION_MASK;
    USART0->LCR = UART_LCR_8N1;
    USART0->FCR = UART_FCR_FIFOE | (3u << UART_FCR_RT_SHIFT);  // RTS drops at 14 bytes
    std::string error;
    server = SerialServer::start(chip_sim::UartPort::Usart0, 0, error);
    ASSERT_TRUE(server) << error;
  }

  void TearDown() override {
    if (client >= 0) close(client);
    server.reset();
  }

  void connect_client() {
    client = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;  // so that a held-off client, or one not reading, shows soon
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->tcp_port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }

  // Runs the core in small steps until `done`; a hang fails the test.
  void run_until(const char* what, const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + kHang;
    while (!done()) {
      rtos_sim::consume_cycles(64);
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "gave up waiting for " << what;
    }
  }

  // What the client received, read without blocking the core.
  Bytes& received() {
    char buf[4096];
    ssize_t n;
    while ((n = recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0) from_server.append(buf, static_cast<size_t>(n));
    return from_server;
  }

  void expect_from_server(const char* what, const Bytes& expected) {
    run_until(what, [&] { return received().size() >= expected.size(); });
    EXPECT_EQ(hex(from_server), hex(expected)) << what;
    from_server.clear();
  }

  void send_all(const Bytes& data) { ASSERT_EQ(send(client, data.data(), data.size(), 0), ssize_t(data.size())); }

  Bytes drain_chip_rx() {
    Bytes s;
    while (USART0->USR & UART_USR_RFNE) s.push_back(static_cast<char>(USART0->RBR));
    return s;
  }

  std::unique_ptr<SerialServer> server;
  int client = -1;
  Bytes from_server;
};

const Bytes kGreeting = b({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3});

TEST_F(SerialServerTest, ChipRtsReachesTheClientAsCtsAndClientRtsDrivesTheChipsCts) {
  chip_sim::UartPins& pins = chip_sim::uart_pins(chip_sim::UartPort::Usart0);
  EXPECT_FALSE(pins.cts()) << "with no client the chip must see no peer";
  connect_client();
  expect_from_server("greeting, then the modem state at once", kGreeting + sb(107, b({0x00})));
  EXPECT_FALSE(pins.cts()) << "the chip's CTS must wait for the client's RTS";
  send_all(sb(5, b({11})));
  expect_from_server("RTS on acknowledged", sb(105, b({11})));
  run_until("the client's RTS on the chip's CTS", [&] { return pins.cts(); });

  USART0->MCR = UART_MCR_RTS;
  expect_from_server("CTS on, changed", sb(107, b({0x11})));
  USART0->MCR = 0;
  expect_from_server("CTS off, changed", sb(107, b({0x01})));

  send_all(sb(5, b({12})));
  expect_from_server("RTS off acknowledged", sb(105, b({12})));
  run_until("the chip's CTS to drop", [&] { return !pins.cts(); });
  send_all(sb(5, b({11})) + sb(7, b({})));
  expect_from_server("RTS on acknowledged, then the polled modem state", sb(105, b({11})) + sb(107, b({0x00})));
  run_until("the chip's CTS to rise", [&] { return pins.cts(); });

  close(client);
  client = -1;
  run_until("the chip's CTS to drop once the client is gone", [&] { return !pins.cts(); });
}

TEST_F(SerialServerTest, BytesCrossBothWaysWithIacEscaped) {
  USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;
  connect_client();
  expect_from_server("greeting and modem state", kGreeting + sb(107, b({0x10})));
  send_all(sb(5, b({11})));
  expect_from_server("RTS on acknowledged", sb(105, b({11})));
  send_all(b({'a', 255, 255, 'b', 255, 255}));
  Bytes got;
  run_until("4 bytes at the chip", [&] {
    got += drain_chip_rx();
    return got.size() >= 4;
  });
  EXPECT_EQ(hex(got), hex(b({'a', 255, 'b', 255})));
  USART0->THR = 0xff;
  USART0->THR = 'x';
  expect_from_server("the chip's bytes, IAC doubled", b({255, 255, 'x'}));
}

TEST_F(SerialServerTest, AChipThatDoesNotReadHoldsTheClientOffAndLosesNothing) {
  USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;
  connect_client();
  expect_from_server("greeting and modem state", kGreeting + sb(107, b({0x10})));
  send_all(sb(5, b({11})));
  expect_from_server("RTS on acknowledged", sb(105, b({11})));
  // The chip reads nothing: its RTS drops at 14 bytes, and the server
  // holds what comes next up to its limit, then stops reading the socket.
  Bytes sent;
  run_until("the chip's RTS to drop and the server to hold its limit", [&] {
    char chunk[1024];
    for (size_t i = 0; i < sizeof chunk; i++) chunk[i] = static_cast<char>((sent.size() + i) % 251);  // no IAC
    ssize_t n = send(client, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) sent.append(chunk, static_cast<size_t>(n));
    size_t held = server->held_for_chip();
    EXPECT_LE(held, SerialServer::kHoldLimit) << "the server kept reading though the chip's RTS was off";
    return held >= SerialServer::kHoldLimit && !chip_sim::uart_pins(chip_sim::UartPort::Usart0).rts();
  });
  // Now the chip reads: every byte arrives, in order, without an overrun.
  Bytes got;
  run_until("every byte at the chip", [&] {
    EXPECT_EQ(USART0->LSR & UART_LSR_OE, 0u) << "the chip's receive FIFO overran after " << got.size() << " bytes";
    got += drain_chip_rx();
    return got.size() >= sent.size() || HasFailure();
  });
  EXPECT_TRUE(got == sent) << "received " << got.size() << " of " << sent.size() << " bytes, or out of order";
}

TEST_F(SerialServerTest, WithHardwareFlowControlAClientThatDoesNotReadStopsTheChip) {
  chip_sim::UartPins& pins = chip_sim::uart_pins(chip_sim::UartPort::Usart0);
  USART0->MCR = UART_MCR_RTS | UART_MCR_AFCE;
  connect_client();
  expect_from_server("greeting and modem state", kGreeting + sb(107, b({0x10})));
  send_all(sb(5, b({3})) + sb(5, b({11})));
  expect_from_server("hardware flow control and RTS on", sb(105, b({3})) + sb(105, b({11})));
  run_until("the client's RTS on the chip's CTS", [&] { return pins.cts(); });

  // The chip sends as fast as its FIFO takes bytes; the client reads
  // nothing. The server's backlog grows until it drops the chip's CTS,
  // which stalls the chip's transmitter.
  Bytes written;
  auto feed_chip = [&] {
    while (USART0->USR & UART_USR_TFNF) {
      uint8_t byte = static_cast<uint8_t>(written.size() % 251);  // no IAC
      USART0->THR = byte;
      written.push_back(static_cast<char>(byte));
    }
  };
  run_until("the chip's CTS to drop for the slow client", [&] {
    feed_chip();
    EXPECT_LT(written.size(), 1u << 20) << "the chip's CTS never dropped";
    return !pins.cts() || written.size() >= (1u << 20);
  });
  // Reading everything lets the chip go on; nothing is lost or reordered.
  const size_t stalled_at = written.size();
  Bytes got;
  run_until("the chip's bytes from before the stall and 4 KiB more at the client", [&] {
    feed_chip();
    got += received();
    from_server.clear();
    return got.size() >= stalled_at + 4096;
  });
  EXPECT_TRUE(got == written.substr(0, got.size())) << "the chip's bytes arrived out of order or with gaps";
}

}  // namespace
}  // namespace rfc2217
