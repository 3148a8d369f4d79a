/*
 * Formats test text two ways: engine_vformat asks print_vsnprintf for the length with a null
 * buffer, then formats into a string of that size, while libc_format runs the host vsnprintf into
 * a fixed 512-byte buffer.
 */
#include "format_rows.h"

#include <stdio.h>

#include "print/print.h"

std::string engine_vformat(const char* format, va_list args) {
  va_list measure;
  // The measuring pass consumes its list, so it gets a copy and `args` stays unread for the pass
  // that writes.
  va_copy(measure, args);
  int length = print_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return "<error>";
  // One extra byte holds the terminator print_vsnprintf stores; the resize below drops it.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int written = print_vsnprintf(text.data(), text.size(), format, args);
  EXPECT_EQ(written, length) << "formatting " << format;
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string engine_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = engine_vformat(format, args);
  va_end(args);
  return text;
}

std::string libc_format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return length < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(length));
}
