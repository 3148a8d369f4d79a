// The console entry points of the C library (see console.h).
#include "print/console.h"

#include <stdint.h>
#include <string.h>

#include "print/print.h"
#include "quor/core/check.h"
#include "quor/core/common.h"
#include "quor/core/thread.h"

namespace {

// The bodies shared by several names; calling the names themselves could
// expand a C library macro of the same name on the chip.
int put_byte(int c) {
  _putchar(static_cast<char>(c));
  return static_cast<unsigned char>(c);
}

int read_byte(FILE* stream) {
  if (stream != stdin) return -1;
  char c;
  if (quor_thread_stdin_read(&c, 1, QuorWaitForever) != 1) return -1;
  return static_cast<unsigned char>(c);
}

}  // namespace

extern "C" {

void _putchar(char c) { quor_thread_stdout_write(&c, 1); }

int VUMO_LIBC(vprintf)(const char* format, va_list args) { return print_vputchar(_putchar, format, args); }

int VUMO_LIBC(printf)(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = print_vputchar(_putchar, format, args);
  va_end(args);
  return length;
}

int VUMO_LIBC(vsnprintf)(char* buffer, size_t size, const char* format, va_list args) {
  return print_vsnprintf(buffer, size, format, args);
}

int VUMO_LIBC(snprintf)(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = print_vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

// sprintf trusts the caller's buffer to be large enough, like the library's.
int VUMO_LIBC(vsprintf)(char* buffer, const char* format, va_list args) {
  return print_vsnprintf(buffer, SIZE_MAX, format, args);
}

int VUMO_LIBC(sprintf)(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = print_vsnprintf(buffer, SIZE_MAX, format, args);
  va_end(args);
  return length;
}

// The compiler turns printf("text\n") into puts("text"): one write of the
// text and one of the line feed keep them behaving alike.
int VUMO_LIBC(puts)(const char* text) {
  quor_thread_stdout_write(text, strlen(text));
  quor_thread_stdout_write("\n", 1);
  return 1;
}

int (VUMO_LIBC(putchar))(int c) { return put_byte(c); }

int (VUMO_LIBC(putc))(int c, FILE*) { return put_byte(c); }

int (VUMO_LIBC(fputc))(int c, FILE*) { return put_byte(c); }

int VUMO_LIBC(fflush)(FILE* stream) {
  if (stream == stdout) quor_thread_stdout_flush();
  return 0;
}

int (VUMO_LIBC(fgetc))(FILE* stream) { return read_byte(stream); }

int (VUMO_LIBC(getc))(FILE* stream) { return read_byte(stream); }

int (VUMO_LIBC(getchar))(void) { return read_byte(stdin); }

void VUMO_LIBC(__assert_func)(const char*, int, const char*, const char* expression) { quor_crash(expression); }

}  // extern "C"
