// Table rows for the formatting engine's tests: each row formats its
// arguments with the engine and holds the expected text, written out or
// produced by the host C library for the cases where the firmware's rules
// are the C library's.
#pragma once

#include <gtest/gtest.h>
#include <stdarg.h>

#include <initializer_list>
#include <string>

// The engine's text, through print_vsnprintf; also checks that its return
// value is the text's length.
std::string engine_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string engine_vformat(const char* format, va_list args);
// The host C library's text.
std::string libc_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct FormatRow {
  std::string actual;
  std::string expected;
  const char* call;
};

#define EXPECT_TEXT(expected, ...) (FormatRow{engine_format(__VA_ARGS__), (expected), #__VA_ARGS__})
#define LIKE_LIBC(...) (FormatRow{engine_format(__VA_ARGS__), libc_format(__VA_ARGS__), #__VA_ARGS__})

inline void expect_rows(std::initializer_list<FormatRow> rows) {
  for (const FormatRow& row : rows) EXPECT_EQ(row.actual, row.expected) << "formatting " << row.call;
}
