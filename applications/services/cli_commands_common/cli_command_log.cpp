// `log`: the firmware's log lines streamed into the session until Ctrl+C.
#include <stdio.h>

#include "cli/cli_command.h"
#include "cli_commands.h"
#include "containers/pipe.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/string.h"

namespace {

constexpr uint32_t kPollMs = 100;

const char* const kLevelHelp[] = {
    "<log> \u2014 start logging using the current level from the system settings",
    "<log error> \u2014 only critical errors and other important messages",
    "<log warn> \u2014 non-critical errors and warnings including <log error>",
    "<log info> \u2014 non-critical information including <log warn>",
    "<log default> \u2014 the default system log level (equivalent to <log info>)",
    "<log debug> \u2014 debug information including <log info> (may impact system performance)",
    "<log trace> \u2014 system traces including <log debug> (may impact system performance)",
};

// The session a `log` command streams to.
struct LogSession {
  PipeSide* pipe;
  volatile uint32_t dropped;  // lines that found the pipe full (the logging threads count, the command reports)
};

// On the thread that logs, under the log's lock: the line goes to the
// session whole if it fits now, else it is dropped and counted. Waiting for
// room would hold the lock, and with it every thread that logs, for as long
// as the host does not read.
void send_to_session(const uint8_t* data, size_t size, void* context) {
  auto* session = static_cast<LogSession*>(context);
  if (pipe_spaces_available(session->pipe) < size) {
    session->dropped = session->dropped + 1;
    return;
  }
  pipe_send(session->pipe, data, size);
}

const char* level_name(QuorLogLevel level) {
  const char* name = "unknown";
  quor_log_level_to_string(level, &name);
  return name;
}

}  // namespace

void cli_command_log(PipeSide* pipe, QuorString* args, void*) {
  const QuorLogLevel previous = quor_log_get_level();
  bool restore = false;
  quor_string_trim(args, " ");
  if (!quor_string_empty(args)) {
    QuorLogLevel level;
    if (!quor_log_level_from_string(quor_string_get_cstr(args), &level)) {
      for (const char* line : kLevelHelp) printf("%s\r\n", line);
      return;
    }
    quor_log_set_level(level);
    restore = true;
  }
  printf("Current log level: %s\r\n", level_name(quor_log_get_level()));
  LogSession session{pipe, 0};
  const QuorLogHandler handler{send_to_session, &session};
  quor_log_add_handler(handler);
  printf("Use <log ?> to list available log levels\r\n");
  printf("Press CTRL+C to stop...\r\n");
  fflush(stdout);
  uint32_t reported = 0;
  while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
    quor_delay_ms(kPollMs);
    const uint32_t dropped = session.dropped;
    if (dropped != reported) {
      printf("\r\n\033[33m[%lu log line(s) dropped: the session did not keep up]\033[0m\r\n",
             static_cast<unsigned long>(dropped - reported));
      fflush(stdout);
      reported = dropped;
    }
  }
  quor_log_remove_handler(handler);
  if (restore) quor_log_set_level(previous);
}
