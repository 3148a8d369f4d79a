// `netstat`: argument parsing, the two reports and the refresh loop.
#include "netstat_cli.h"

#include <stdio.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "lwip/memp.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/record.h"
#include "quor/core/string.h"

namespace {

constexpr uint32_t kRefreshMs = 1000;
constexpr const char* NetworkRecordName = "network";  // the network service's record: the stack runs
// Every report line ends by clearing the rest of the terminal line, so that a
// shorter line in a refreshed report leaves nothing of the longer one behind.
#define NETSTAT_EOL "\033[0K\r\n"

const char* const netstat_cli_connection_state_string_map[] = {
    "CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",
};
constexpr uint32_t kStateCount = sizeof netstat_cli_connection_state_string_map / sizeof(const char*);

const char* const kUsage[] = {
    "Usage: netstat [options]",
    "Print network stack state.",
    "Options:",
    "  -c, --continuous    Continuous output mode (refresh every 1s)",
    "  -s, --stats         Show lwIP buffer statistics",
    "  -h, --help          Show this help message",
};

// Bytes of the segments of `seg`'s queue, SYN and FIN counting one each.
unsigned long queued_length(const tcp_seg* seg) {
  unsigned long total = 0;
  for (; seg != nullptr; seg = seg->next) total += TCP_TCPLEN(seg);
  return total;
}

// Under the core lock: one line for `pcb` of any of the four TCP lists.
void append_tcp_line(QuorString* out, const tcp_pcb* pcb) {
  unsigned long receive_queue = 0, send_queue = 0;
  QuorString* local = quor_string_alloc();
  QuorString* foreign = quor_string_alloc();
  netstat_cli_format_ip_port(local, &pcb->local_ip, pcb->local_port);
  if (pcb->state == CLOSED || pcb->state == LISTEN) {
    // A listening block is a tcp_pcb_listen: only the common fields exist.
    quor_string_set_str(foreign, "*:*");
#if TCP_LISTEN_BACKLOG
    if (pcb->state == LISTEN) receive_queue = reinterpret_cast<const tcp_pcb_listen*>(pcb)->accepts_pending;
#endif
    // Without a backlog, lwIP hands each connection to its listener at once:
    // none ever waits, so 0 is the true count.
  } else {
    netstat_cli_format_ip_port(foreign, &pcb->remote_ip, pcb->remote_port);
    if (pcb->refused_data != nullptr) receive_queue = pcb->refused_data->tot_len;
    send_queue = queued_length(pcb->unsent) + queued_length(pcb->unacked);
  }
  quor_string_cat_printf(out, "TCP    %-6lu %-6lu %-22s %-22s %s" NETSTAT_EOL, receive_queue, send_queue,
                         quor_string_get_cstr(local), quor_string_get_cstr(foreign),
                         netstat_cli_connection_state_string(pcb->state));
  quor_string_free(local);
  quor_string_free(foreign);
}

void print_and_free(QuorString* report) {
  printf("%s", quor_string_get_cstr(report));
  quor_string_free(report);
}

}  // namespace

NetstatCliArguments netstat_cli_parse_arguments(QuorString* args) {
  quor_check(args != nullptr);
  NetstatCliArguments parsed{};
  QuorString* word = quor_string_alloc();
  while (args_read_string_and_trim(args, word)) {
    if (quor_string_equal_str(word, "-c") || quor_string_equal_str(word, "--continuous")) {
      parsed.continuous = true;
    } else if (quor_string_equal_str(word, "-s") || quor_string_equal_str(word, "--stats")) {
      parsed.stats = true;
    } else if (quor_string_equal_str(word, "-h") || quor_string_equal_str(word, "--help")) {
      parsed.help = true;
    } else {
      printf("Unknown argument: %s\r\n", quor_string_get_cstr(word));
      parsed.help = true;
      break;
    }
  }
  quor_string_free(word);
  return parsed;
}

const char* netstat_cli_connection_state_string(uint32_t state) {
  return state < kStateCount ? netstat_cli_connection_state_string_map[state] : "UNKNOWN";
}

void netstat_cli_format_ip_port(QuorString* out, const ip_addr_t* address, uint16_t port) {
  quor_check(out != nullptr);
  char text[46];  // IPV6 text form, the longest with its terminator
  const char* shown = "*";
  if (address != nullptr && !ip6_addr_isany(ip_2_ip6(address)) &&
      ip6addr_ntoa_r(ip_2_ip6(address), text, sizeof text) != nullptr) {
    shown = text;
  }
  if (port == 0) {
    quor_string_cat_printf(out, "%s:*", shown);
  } else {
    quor_string_cat_printf(out, "%s:%hu", shown, port);
  }
}

void netstat_cli_format_memp_line(QuorString* out, const stats_mem* pool) {
  quor_check(out != nullptr && pool != nullptr);
  const unsigned long utilisation = pool->avail == 0 ? 0 : static_cast<unsigned long>(pool->used) * 100 / pool->avail;
  quor_string_cat_printf(out, "%-20s %6u %6u %9u %6hu %6lu" NETSTAT_EOL, pool->name ? pool->name : "?",
                         static_cast<unsigned>(pool->used), static_cast<unsigned>(pool->avail),
                         static_cast<unsigned>(pool->max), static_cast<unsigned short>(pool->err), utilisation);
}

bool netstat_cli_print_pcb_table() {
  printf("%-6s %-6s %-6s %-22s %-22s %s" NETSTAT_EOL, "Proto", "Recv-Q", "Send-Q", "Local Address",
         "Foreign Address", "State");
  QuorString* report = quor_string_alloc();
  LOCK_TCPIP_CORE();
  for (size_t list = 0; list < NUM_TCP_PCB_LISTS; list++) {
    for (const tcp_pcb* pcb = *tcp_pcb_lists[list]; pcb != nullptr; pcb = pcb->next) append_tcp_line(report, pcb);
  }
  for (const udp_pcb* pcb = udp_pcbs; pcb != nullptr; pcb = pcb->next) {
    QuorString* local = quor_string_alloc();
    QuorString* foreign = quor_string_alloc();
    netstat_cli_format_ip_port(local, &pcb->local_ip, pcb->local_port);
    netstat_cli_format_ip_port(foreign, &pcb->remote_ip, pcb->remote_port);
    quor_string_cat_printf(report, "UDP    %-6lu %-6lu %-22s %-22s" NETSTAT_EOL, 0ul, 0ul, quor_string_get_cstr(local),
                           quor_string_get_cstr(foreign));
    quor_string_free(local);
    quor_string_free(foreign);
  }
  UNLOCK_TCPIP_CORE();
  print_and_free(report);
  return true;
}

bool netstat_cli_print_memp_stats() {
  printf("%-20s %6s %6s %9s %6s %6s" NETSTAT_EOL, "Pool", "Used", "Total", "Watermark", "Errors", "%Util");
  QuorString* report = quor_string_alloc();
  LOCK_TCPIP_CORE();
  // The stack registers every pool's statistics when it starts (memp_init).
  for (size_t i = 0; i < MEMP_MAX; i++) netstat_cli_format_memp_line(report, lwip_stats.memp[i]);
  UNLOCK_TCPIP_CORE();
  print_and_free(report);
  return true;
}

void netstat_cli_command_entry(PipeSide* pipe, QuorString* args, void*) {
  const NetstatCliArguments arguments = netstat_cli_parse_arguments(args);
  if (arguments.help) {
    for (const char* line : kUsage) printf("%s\r\n", line);
    return;
  }
  // The stack's tables and lock exist once record "network" does: a session
  // opened early in the boot waits here for the stack instead of reading it
  // half made.
  quor_record_open(NetworkRecordName);
  bool (*const report)() = arguments.stats ? netstat_cli_print_memp_stats : netstat_cli_print_pcb_table;
  if (!arguments.continuous) {
    report();
  } else {
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
      printf("\033[1;1H");
      const bool made = report();
      printf("\033[0J");
      fflush(stdout);
      if (!made) break;
      quor_delay_ms(kRefreshMs);
    }
  }
  quor_record_close(NetworkRecordName);
}
