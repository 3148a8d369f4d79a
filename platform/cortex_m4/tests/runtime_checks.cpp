// The C runtime on the real core: the heap in the linker's heap section
// (newlib's allocator over _sbrk), and formatting by the firmware's own
// engine (lib/print) and by the C library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"
#include "check.h"
#include "print/print.h"

namespace {

bool in_heap_section(const void* p, size_t size) {
  auto* c = static_cast<const char*>(p);
  return c >= __heap_start && c + size <= __heap_end;
}

void check_heap() {
  CM4_CHECK_EQ(__heap_end - __heap_start, 205172);
  // Blocks come from the heap section, hold what is written, and are reused
  // once freed.
  constexpr size_t kSizes[] = {1, 24, 1000, 16384};
  void* blocks[4];
  for (size_t i = 0; i < 4; i++) {
    blocks[i] = malloc(kSizes[i]);
    CM4_CHECK(blocks[i] != nullptr && in_heap_section(blocks[i], kSizes[i]));
    CM4_CHECK_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 8, 0);
    memset(blocks[i], static_cast<int>(0x40 + i), kSizes[i]);
  }
  bool intact = true;
  for (size_t i = 0; i < 4; i++) {
    auto* bytes = static_cast<unsigned char*>(blocks[i]);
    for (size_t j = 0; j < kSizes[i]; j++) intact = intact && bytes[j] == 0x40 + i;
  }
  CM4_CHECK(intact);
  for (void* b : blocks) free(b);
  void* again = malloc(16384);
  CM4_CHECK(again != nullptr && in_heap_section(again, 16384));
  free(again);
  // More than the section holds: the allocator gets no memory past its end.
  CM4_CHECK(malloc(205172) == nullptr);
  void* most = malloc(150000);
  CM4_CHECK(most != nullptr && in_heap_section(most, 150000));
  CM4_CHECK(malloc(100000) == nullptr);
  free(most);
}

struct FormatCase {
  const char* expected;
  int (*format)(char* buffer, size_t size);
};

#define FORMAT_CASE(expected, ...) \
  { expected, [](char* b, size_t n) { return print_snprintf(b, n, __VA_ARGS__); } }

const FormatCase kEngineCases[] = {
    FORMAT_CASE("-42|  17|0x1f|00FF", "%d|%4u|%#x|%04X", -42, 17u, 31u, 255u),
    FORMAT_CASE("ab  |  cd|c", "%-4s|%4s|%c", "ab", "cd", 'c'),
    FORMAT_CASE("3.14|-0.500|1.0e+10", "%.2f|%.3f|%.1e", 3.14159, -0.5, 1e10),
    FORMAT_CASE("4294967295|-9223372036854775808", "%lu|%lld", 4294967295ul, -9223372036854775807ll - 1),
    FORMAT_CASE("0000BEEF|%|nan|-inf", "%p|%%|%f|%f", reinterpret_cast<void*>(0xBEEF), __builtin_nan(""),
                -__builtin_inf()),
};

void check_formatting() {
  for (const FormatCase& c : kEngineCases) {
    char text[64];
    int length = c.format(text, sizeof text);
    CM4_CHECK_EQ(length, static_cast<int>(strlen(c.expected)));
    if (strcmp(text, c.expected) != 0) {
      printf("  engine wrote \"%s\", expected \"%s\"\r\n", text, c.expected);
      CM4_CHECK(strcmp(text, c.expected) == 0);
    }
  }
  // Truncation keeps the terminator and reports the full length.
  char small[5];
  CM4_CHECK_EQ(print_snprintf(small, sizeof small, "%d", 1234567), 7);
  CM4_CHECK(strcmp(small, "1234") == 0);
  // The C library's own formatter (newlib-nano), as other code may call it.
  char text[32];
  CM4_CHECK_EQ(snprintf(text, sizeof text, "%d-%s-%x", -7, "x", 0xabcu), 8);
  CM4_CHECK(strcmp(text, "-7-x-abc") == 0);
}

}  // namespace

extern const CheckGroup g_runtime_checks[] = {
    {"runtime.heap", check_heap},
    {"runtime.formatting", check_formatting},
};
extern const size_t g_runtime_check_count = sizeof g_runtime_checks / sizeof g_runtime_checks[0];
