// The firmware's log: tagged, levelled lines, and raw output to a list of
// handlers (the log serial port, the "log" command).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum QuorLogLevel : uint8_t {
  QuorLogLevelDefault = 0,
  QuorLogLevelNone = 1,
  QuorLogLevelError = 2,
  QuorLogLevelWarn = 3,
  QuorLogLevelInfo = 4,
  QuorLogLevelDebug = 5,
  QuorLogLevelTrace = 6,
};

struct QuorLogLevelDescription {
  const char* str;
  QuorLogLevel level;
};
extern const QuorLogLevelDescription QUOR_LOG_LEVEL_DESCRIPTIONS[7];

typedef void (*QuorLogHandlerCallback)(const uint8_t* data, size_t size, void* context);
struct QuorLogHandler {
  QuorLogHandlerCallback callback;
  void* context;
};

void quor_log_init();
void quor_log_set_level(QuorLogLevel level);
QuorLogLevel quor_log_get_level();
bool quor_log_level_to_string(QuorLogLevel level, const char** str);
bool quor_log_level_from_string(const char* str, QuorLogLevel* level);
bool quor_log_add_handler(QuorLogHandler handler);
bool quor_log_remove_handler(QuorLogHandler handler);

void quor_log_print_format(QuorLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void quor_log_tx(const uint8_t* data, size_t size);
// The crash path takes the output for good, with interrupts masked: every
// write from then on goes straight to the handlers, bypassing the lock, so
// a report gets out even while another thread was stopped mid-line (that
// line is cut short). Never undone: the chip halts after the report.
void quor_log_take_output_for_crash();
void quor_log_puts(const char* text);
void quor_log_putu32(uint32_t value);
void quor_log_puthex32(uint32_t value);

#define QUOR_LOG_E(tag, ...) quor_log_print_format(QuorLogLevelError, tag, __VA_ARGS__)
#define QUOR_LOG_W(tag, ...) quor_log_print_format(QuorLogLevelWarn, tag, __VA_ARGS__)
#define QUOR_LOG_I(tag, ...) quor_log_print_format(QuorLogLevelInfo, tag, __VA_ARGS__)
#define QUOR_LOG_D(tag, ...) quor_log_print_format(QuorLogLevelDebug, tag, __VA_ARGS__)
#define QUOR_LOG_T(tag, ...) quor_log_print_format(QuorLogLevelTrace, tag, __VA_ARGS__)
