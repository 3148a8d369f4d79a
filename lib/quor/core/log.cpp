// The log: level filter, line format, and fan-out to the output handlers.
#include "quor/core/log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/mutex.h"
#include "quor/core/string.h"
#include "quor/core/thread.h"

// Both string conversions search this name-to-level table linearly; "default" maps to
// QuorLogLevelDefault here, which quor_log_set_level turns into Info.
const QuorLogLevelDescription QUOR_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", QuorLogLevelDefault}, {"none", QuorLogLevelNone}, {"error", QuorLogLevelError},
    {"warn", QuorLogLevelWarn},       {"info", QuorLogLevelInfo}, {"debug", QuorLogLevelDebug},
    {"trace", QuorLogLevelTrace},
};

namespace {

struct HandlerNode {
  QuorLogHandler handler;
  HandlerNode* next;
};

// As a namespace-scope global this starts zero-initialized, so before quor_log_init the mutex is
// null and quor_log_tx writes without locking.
struct QuorLogParams {
  QuorLogLevel log_level;
  QuorMutex* mutex;
  HandlerNode* tx_handlers;  // most recently added first
  // Set once by the crash path: from then on every write goes straight to
  // the handlers, whoever holds the lock.
  volatile bool crash_owns_output;
};

QuorLogParams g_log;

// Both tables are indexed by level value 0 to 6; print_format only reaches them when level is at
// most the current level, and set_level keeps that at or below Trace.
const char* const kColours[] = {"\033[0m", "\033[0m", "\033[0;31m", "\033[0;33m", "\033[0;32m", "\033[0;34m", "\033[0;35m"};
const char* const kLetters[] = {" ", " ", "E", "W", "I", "D", "T"};

bool same(const QuorLogHandler& a, const QuorLogHandler& b) { return a.callback == b.callback && a.context == b.context; }

void call_handlers(const uint8_t* data, size_t size) {
  for (HandlerNode* n = g_log.tx_handlers; n; n = n->next) n->handler.callback(data, size, n->handler.context);
}

}  // namespace

void quor_log_init() {
  g_log.log_level = QuorLogLevelInfo;
  // Recursive, because quor_log_print_format holds the lock while its quor_log_puts calls re-enter
  // quor_log_tx, which acquires it again.
  g_log.mutex = quor_mutex_alloc(QuorMutexTypeRecursive);
  g_log.tx_handlers = nullptr;
  g_log.crash_owns_output = false;
}

void quor_log_set_level(QuorLogLevel level) {
  quor_check(level <= QuorLogLevelTrace);
  g_log.log_level = level == QuorLogLevelDefault ? QuorLogLevelInfo : level;
}

QuorLogLevel quor_log_get_level() { return g_log.log_level; }

bool quor_log_level_to_string(QuorLogLevel level, const char** str) {
  for (const auto& d : QUOR_LOG_LEVEL_DESCRIPTIONS) {
    if (d.level == level) {
      *str = d.str;
      return true;
    }
  }
  return false;
}

bool quor_log_level_from_string(const char* str, QuorLogLevel* level) {
  for (const auto& d : QUOR_LOG_LEVEL_DESCRIPTIONS) {
    if (strcmp(d.str, str) == 0) {
      *level = d.level;
      return true;
    }
  }
  return false;
}

bool quor_log_add_handler(QuorLogHandler handler) {
  quor_check(handler.callback != nullptr);
  quor_check(quor_mutex_acquire(g_log.mutex, QuorWaitForever) == QuorStatusOk);
  bool added = true;
  // A handler with the same callback and context is a duplicate: nothing is added and false is
  // returned.
  for (HandlerNode* n = g_log.tx_handlers; n; n = n->next) {
    if (same(n->handler, handler)) added = false;
  }
  if (added) {
    auto* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
    node->handler = handler;
    node->next = g_log.tx_handlers;
    g_log.tx_handlers = node;
  }
  quor_check(quor_mutex_release(g_log.mutex) == QuorStatusOk);
  return added;
}

bool quor_log_remove_handler(QuorLogHandler handler) {
  quor_check(quor_mutex_acquire(g_log.mutex, QuorWaitForever) == QuorStatusOk);
  bool removed = false;
  // Walking a pointer to each link removes every matching node, the head included, with no special
  // case.
  HandlerNode** link = &g_log.tx_handlers;
  while (*link) {
    if (same((*link)->handler, handler)) {
      HandlerNode* gone = *link;
      *link = gone->next;
      free(gone);
      removed = true;
    } else {
      link = &(*link)->next;
    }
  }
  quor_check(quor_mutex_release(g_log.mutex) == QuorStatusOk);
  return removed;
}

void quor_log_print_format(QuorLogLevel level, const char* tag, const char* format, ...) {
  if (level > g_log.log_level) return;
  // Before the scheduler runs, the mutex is tried only once, and the line is dropped if someone
  // holds it.
  uint32_t wait = quor_kernel_is_running() ? QuorWaitForever : 0;
  if (quor_mutex_acquire(g_log.mutex, wait) != QuorStatusOk) return;
  QuorString* line = quor_string_alloc();
  quor_string_printf(line, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(quor_get_tick()), kColours[level],
                     kLetters[level], tag);
  // The prefix goes out before the message is formatted into the same string, so each line is
  // three writes under a single hold of the lock.
  quor_log_puts(quor_string_get_cstr(line));
  va_list args;
  va_start(args, format);
  quor_string_vprintf(line, format, args);
  va_end(args);
  quor_log_puts(quor_string_get_cstr(line));
  quor_log_puts("\r\n");
  quor_string_free(line);
  quor_mutex_release(g_log.mutex);
}

void quor_log_take_output_for_crash() { g_log.crash_owns_output = true; }

void quor_log_tx(const uint8_t* data, size_t size) {
  // A crash before the log was set up, or a crash report: nothing may hold
  // these back (the lock's holder may never run again).
  if (g_log.mutex == nullptr || g_log.crash_owns_output) {
    call_handlers(data, size);
    return;
  }
  if (!quor_kernel_is_irq_or_masked()) {
    uint32_t wait = quor_kernel_is_running() ? QuorWaitForever : 0;
    quor_check(quor_mutex_acquire(g_log.mutex, wait) == QuorStatusOk);
    call_handlers(data, size);
    quor_check(quor_mutex_release(g_log.mutex) == QuorStatusOk);
    return;
  }
  // Interrupt or masked: never in the middle of another thread's line. The
  // holder itself (crashing while it writes a line) still gets its report out.
  QuorThreadId owner = quor_mutex_get_owner(g_log.mutex);
  // In an interrupt the write is skipped whenever any thread holds the lock; a masked thread skips
  // it unless it is the holder; with no holder the handlers run without the lock.
  if (owner != nullptr && (xPortIsInsideInterrupt() || owner != quor_thread_get_current_id())) return;
  call_handlers(data, size);
}

void quor_log_puts(const char* text) {
  quor_check(text != nullptr);
  quor_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void quor_log_putu32(uint32_t value) {
  // Eleven bytes hold the ten digits of 4294967295 plus the terminator.
  char buffer[11];
  char* p = buffer + sizeof buffer;
  *--p = '\0';
  // Digits are stored from the end backwards: 407 stores 7, then 0, then 4, giving "407". The
  // do-while makes 0 print as "0".
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  quor_log_puts(p);
}

void quor_log_puthex32(uint32_t value) {
  // Eight hex digits plus the terminator; no leading zeros are printed, so 0x1F0 gives "1f0".
  char buffer[9];
  char* p = buffer + sizeof buffer;
  *--p = '\0';
  do {
    *--p = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value);
  quor_log_puts(p);
}
