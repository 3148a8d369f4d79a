// `netstat` typed into a shell on a pipe, against the IP stack as the
// network hook starts it: an interface that hands every datagram back to
// the stack, so that a TCP client and the server it reached are both local,
// a listener, and two UDP blocks. Tables compared byte for byte.
#include "netstat_cli.h"

#include <map>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "network.h"
#include "quor/core/kernel.h"
#include "quor/core/string.h"
#include "runtime_fixture.h"
#include "shell_session.h"

namespace runtime_test {
namespace {

constexpr const char* kHeader =
    "Proto  Recv-Q Send-Q Local Address          Foreign Address        State\033[0K\r\n";
constexpr const char* kUsage =
    "Usage: netstat [options]\r\nPrint network stack state.\r\nOptions:\r\n"
    "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
    "  -s, --stats         Show lwIP buffer statistics\r\n"
    "  -h, --help          Show this help message\r\n";

// The interface: every datagram the stack sends comes back to it as received,
// while `delivering`; otherwise it is lost on the way.
struct Loop {
  netif interface{};
  bool delivering = true;
};
Loop g_loop;

err_t loop_output(netif* n, pbuf* p, const ip6_addr_t*) {
  if (!g_loop.delivering) return ERR_OK;
  pbuf* copy = pbuf_alloc(PBUF_RAW, p->tot_len, PBUF_RAM);
  if (copy == nullptr) return ERR_MEM;
  pbuf_copy(copy, p);
  if (n->input(copy, n) != ERR_OK) pbuf_free(copy);
  return ERR_OK;
}

err_t loop_init(netif* n) {
  network_netif_assign_name(n, NetworkNetifWifi);
  n->mtu = 1280;
  n->output_ip6 = loop_output;
  return ERR_OK;
}

// What the server side saw; its receive callback refuses data, which stays
// with the connection as received but not taken.
tcp_pcb* g_server = nullptr;
tcp_pcb* g_client_connected = nullptr;

err_t refuse_data(void*, tcp_pcb*, pbuf* p, err_t) { return p == nullptr ? ERR_OK : ERR_MEM; }

err_t accept_connection(void*, tcp_pcb* pcb, err_t err) {
  if (err != ERR_OK || pcb == nullptr) return ERR_VAL;
  g_server = pcb;
  tcp_recv(pcb, refuse_data);
  return ERR_OK;
}

err_t client_connected(void*, tcp_pcb* pcb, err_t) {
  g_client_connected = pcb;
  return ERR_OK;
}

ip_addr_t address(const char* text) {
  ip_addr_t a;
  EXPECT_TRUE(ipaddr_aton(text, &a)) << text;
  return a;
}

class Netstat : public RuntimeTest {
 protected:
  // Runs `body` with the stack started by the network hook and a shell whose
  // registry holds `netstat` as the command table registers it.
  void with_shell(const std::function<void(ShellSession&)>& body) {
    run_in_thread([&] {
      quor_thread_join(start_thread("Hook thread", [] { network_on_system_start(); }, 512));
      CliRegistry* registry = cli_registry_alloc();
      cli_registry_add_command_ex(registry, "netstat", CliCommandFlagDefault, netstat_cli_command_entry, nullptr, 2048);
      {
        ShellSession session(registry);
        body(session);
      }
      cli_registry_free(registry);
    });
  }

  // Under the core lock: the interface up with fd00::1 usable at once, a
  // listener on port 80, a client on port 50000 connected to it, two UDP
  // blocks. Then waits until the connection is established.
  void open_sockets() {
    g_loop = Loop{};
    g_server = g_client_connected = nullptr;
    const ip_addr_t own = address("fd00::1");
    LOCK_TCPIP_CORE();
    ASSERT_NE(netif_add_noaddr(&g_loop.interface, nullptr, loop_init, tcpip_input), nullptr);
    netif_ip6_addr_set(&g_loop.interface, 0, ip_2_ip6(&own));
    netif_ip6_addr_set_state(&g_loop.interface, 0, IP6_ADDR_PREFERRED);
    netif_set_link_up(&g_loop.interface);
    netif_set_up(&g_loop.interface);

    tcp_pcb* listener = tcp_new_ip_type(IPADDR_TYPE_V6);
    ASSERT_EQ(tcp_bind(listener, IP6_ADDR_ANY, 80), ERR_OK);
    listener = tcp_listen(listener);
    tcp_accept(listener, accept_connection);

    client_ = tcp_new_ip_type(IPADDR_TYPE_V6);
    ASSERT_EQ(tcp_bind(client_, IP6_ADDR_ANY, 50000), ERR_OK);
    ASSERT_EQ(tcp_connect(client_, &own, 80, client_connected), ERR_OK);

    udp_pcb* any = udp_new_ip_type(IPADDR_TYPE_V6);
    ASSERT_EQ(udp_bind(any, IP6_ADDR_ANY, 5353), ERR_OK);
    udp_pcb* connected = udp_new_ip_type(IPADDR_TYPE_V6);
    ASSERT_EQ(udp_bind(connected, &own, 4000), ERR_OK);
    const ip_addr_t peer = address("fd00::2");
    ASSERT_EQ(udp_connect(connected, &peer, 9), ERR_OK);
    UNLOCK_TCPIP_CORE();
    quor_delay_ms(100);
    ASSERT_NE(g_server, nullptr) << "the listener accepted nothing";
    ASSERT_EQ(g_client_connected, client_) << "the client never connected";
  }

  // Under the core lock: `text` written on the client and sent.
  void client_sends(const std::string& text) {
    LOCK_TCPIP_CORE();
    EXPECT_EQ(tcp_write(client_, text.data(), static_cast<u16_t>(text.size()), TCP_WRITE_FLAG_COPY), ERR_OK);
    EXPECT_EQ(tcp_output(client_), ERR_OK);
    UNLOCK_TCPIP_CORE();
  }

  tcp_pcb* client_ = nullptr;
};

TEST_F(Netstat, WithoutSocketsPrintsOnlyTheHeader) {
  std::string out;
  with_shell([&](ShellSession& s) { out = s.type("netstat\r"); });
  EXPECT_EQ(out, "netstat\r\n" + std::string(kHeader) + kPrompt);
}

TEST_F(Netstat, ShowsListenerConnectionBothWaysAndUdpBlocksWithTheirQueues) {
  std::string out;
  with_shell([&](ShellSession& s) {
    open_sockets();
    client_sends("hello");  // taken by the server's stack, refused by its application: its receive queue
    quor_delay_ms(500);     // the server's delayed acknowledgement has come back
    g_loop.delivering = false;
    client_sends("1234567");  // lost on the way: unacknowledged, retransmitted, still queued
    out = s.type("netstat\r");
  });
  EXPECT_EQ(out, "netstat\r\n" + std::string(kHeader) +
                     // listening, then active, then UDP (newest first), each in the stack's
                     // order; addresses in lwIP's text form
                     "TCP    0      0      *:80                   *:*                    LISTEN\033[0K\r\n"
                     "TCP    0      7      FD00::1:50000          FD00::1:80             ESTABLISHED\033[0K\r\n"
                     "TCP    5      0      FD00::1:80             FD00::1:50000          ESTABLISHED\033[0K\r\n"
                     "UDP    0      0      FD00::1:4000           FD00::2:9             \033[0K\r\n"
                     "UDP    0      0      *:5353                 *:*                   \033[0K\r\n" +
                     kPrompt);
}

TEST_F(Netstat, StatsListEveryPoolOfTheStackWithItsUse) {
  std::string out;
  std::vector<std::string> names;
  with_shell([&](ShellSession& s) {
    open_sockets();
    out = s.type("netstat -s\r");
    for (size_t i = 0; i < MEMP_MAX; i++) names.push_back(lwip_stats.memp[i]->name);
  });
  const std::string header =
      "netstat -s\r\nPool                   Used  Total Watermark Errors  %Util\033[0K\r\n";
  ASSERT_EQ(out.substr(0, header.size()), header);
  ASSERT_EQ(out.substr(out.size() - kPrompt.size()), kPrompt);
  // One line per pool in the stack's order: name, used, total, high-water mark, errors, use in percent.
  std::vector<std::string> lines;
  const std::string body = out.substr(header.size(), out.size() - header.size() - kPrompt.size());
  for (size_t at = 0; at < body.size();) {
    const size_t end = body.find("\033[0K\r\n", at);
    ASSERT_NE(end, std::string::npos) << body.substr(at);
    lines.push_back(body.substr(at, end - at));
    at = end + 6;
  }
  ASSERT_EQ(lines.size(), names.size());
  EXPECT_EQ(names.size(), size_t{MEMP_MAX});
  std::map<std::string, unsigned> used_by_name;
  for (size_t i = 0; i < lines.size(); i++) {
    char name[32] = {};
    unsigned used = 0, total = 0, high = 0, errors = 0, percent = 0;
    ASSERT_EQ(sscanf(lines[i].c_str(), "%31s %u %u %u %u %u", name, &used, &total, &high, &errors, &percent), 6)
        << lines[i];
    EXPECT_EQ(name, names[i]);
    EXPECT_EQ(lines[i].size(), 20u + 7 + 7 + 10 + 7 + 7) << lines[i];
    EXPECT_LE(used, high) << name;
    EXPECT_EQ(percent, total == 0 ? 0 : used * 100 / total) << name;
    used_by_name[name] = used;
  }
  // The open sockets: two TCP connections, one listener, two UDP blocks.
  EXPECT_EQ(used_by_name["TCP_PCB"], 2u);
  EXPECT_EQ(used_by_name["TCP_PCB_LISTEN"], 1u);
  EXPECT_EQ(used_by_name["UDP_PCB"], 2u);
}

TEST_F(Netstat, AnUnknownWordOrHelpPrintsTheUsageAndNoReport) {
  std::vector<std::string> out;
  with_shell([&](ShellSession& s) {
    for (const char* line : {"netstat -x -s\r", "netstat --help\r", "netstat -s -h\r"}) out.push_back(s.type(line));
  });
  EXPECT_EQ(out, (std::vector<std::string>{"netstat -x -s\r\nUnknown argument: -x\r\n" + std::string(kUsage) + kPrompt,
                                           "netstat --help\r\n" + std::string(kUsage) + kPrompt,
                                           "netstat -s -h\r\n" + std::string(kUsage) + kPrompt}));
}

TEST_F(Netstat, ContinuousRefreshesEverySecondUntilCtrlC) {
  std::string running, stopped, later;
  with_shell([&](ShellSession& s) {
    running = s.type("netstat --continuous\r", 2500);  // frames at 0, 1000 and 2000 ms
    stopped = s.type("\x03", 1100);
    later = s.type("", 3000);
  });
  const std::string frame = "\033[1;1H" + std::string(kHeader) + "\033[0J";
  EXPECT_EQ(running, "netstat --continuous\r\n" + frame + frame + frame);
  EXPECT_EQ(stopped, kPrompt);
  EXPECT_EQ(later, "");
}

TEST_F(Netstat, ContinuousEndsWhenTheSessionEnds) {
  bool ended = false;
  with_shell([&](ShellSession& s) {
    s.type("netstat -c -s\r", 1500);
    s.end();  // the host leaves: the pipe breaks under the running command
    ended = true;
  });
  EXPECT_TRUE(ended);
}

struct AddressCase {
  const char* address;  // null: no address
  uint16_t port;
  const char* shown;
};

TEST_F(Netstat, AddressesShowAnAsteriskForNoneOrZeroAndPortZero) {
  const AddressCase cases[] = {
      {nullptr, 0, "*:*"},
      {"::", 80, "*:80"},
      {"fd00::1", 0, "FD00::1:*"},
      {"fe80::1", 65535, "FE80::1:65535"},
      {"2001:db8:0:1:2:3:4:5", 443, "2001:DB8:0:1:2:3:4:5:443"},
  };
  std::vector<std::string> shown;
  run_in_thread([&] {
    for (const AddressCase& c : cases) {
      QuorString* out = quor_string_alloc();
      ip_addr_t a{};
      if (c.address != nullptr) a = address(c.address);
      netstat_cli_format_ip_port(out, c.address ? &a : nullptr, c.port);
      shown.push_back(quor_string_get_cstr(out));
      quor_string_free(out);
    }
  });
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(shown[i], cases[i].shown);
}

TEST_F(Netstat, APoolOfNoElementsShowsZeroPercentAndStatesAboveTheTableAreUnknown) {
  std::vector<std::string> lines;
  run_in_thread([&] {
    const stats_mem empty{"EMPTY", 0, 0, 0, 0, 0};
    const stats_mem third{"THIRD", 7, 9, 3, 5, 0};  // err, avail, used, max, illegal
    for (const stats_mem* pool : {&empty, &third}) {
      QuorString* out = quor_string_alloc();
      netstat_cli_format_memp_line(out, pool);
      lines.push_back(quor_string_get_cstr(out));
      quor_string_free(out);
    }
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "EMPTY                     0      0         0      0      0\033[0K\r\n",
                       "THIRD                     3      9         5      7     33\033[0K\r\n"}));
  EXPECT_STREQ(netstat_cli_connection_state_string(CLOSED), "CLOSED");
  EXPECT_STREQ(netstat_cli_connection_state_string(TIME_WAIT), "TIME-WAIT");
  EXPECT_STREQ(netstat_cli_connection_state_string(11), "UNKNOWN");
}

}  // namespace
}  // namespace runtime_test
