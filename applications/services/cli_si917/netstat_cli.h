// `netstat`: the IP stack's sockets (TCP and UDP control blocks) or its
// memory pools, once or refreshed every second until Ctrl+C. Runs on the
// command's own thread; its output goes to standard output (the shell's
// pipe). The stack's tables are read under its core lock and printed after
// the lock is released, so the stack's thread is held off only while a
// report is built, never while the session's reader is slow.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lwip/ip_addr.h"
#include "lwip/stats.h"

struct PipeSide;
struct QuorString;

struct NetstatCliArguments {
  bool continuous;  // -c, --continuous: refresh every second until Ctrl+C
  bool help;        // -h, --help, or an unknown word
  bool stats;       // -s, --stats: the memory pools instead of the sockets
};

// Reads `args` word by word. An unknown word prints "Unknown argument: WORD",
// sets `help` and ends the parsing.
NetstatCliArguments netstat_cli_parse_arguments(QuorString* args);

// The name of TCP state `state` (lwIP's numbering, 0..10), "UNKNOWN" above.
const char* netstat_cli_connection_state_string(uint32_t state);

// Appends "ADDRESS:PORT" to `out`: "*" for a missing (null) or all-zero
// address, "*" for port 0.
void netstat_cli_format_ip_port(QuorString* out, const ip_addr_t* address, uint16_t port);

// One line of the pool report for `pool` (used, total, high-water mark,
// errors, use in percent of the total; 0 % for a pool of no elements).
void netstat_cli_format_memp_line(QuorString* out, const stats_mem* pool);

// The reports, each printed whole to standard output; false when the report
// could not be made (the loop of `-c` then ends).
bool netstat_cli_print_pcb_table();
bool netstat_cli_print_memp_stats();

// The command (registered as "netstat", 2048 bytes of stack).
void netstat_cli_command_entry(PipeSide* pipe, QuorString* args, void* context);
