// The firmware's console entry points of the C library: the printf family
// through the formatting engine, and the character I/O on the calling
// thread's standard streams (quor_thread_stdout_write / stdin_read), so
// console output is line-buffered per thread. A C library assertion failure
// is a crash.
//
// On the chip these carry the standard names and replace the library's; on
// the simulated chip they are firmware_<name> and platform/libc dispatches
// the standard names to them (see libc_names.h).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "quor/core/libc_names.h"

// The names are parenthesised where a C library may define a macro of the
// same name (putc, getchar, ...), so the definitions are not expanded.
extern "C" {
// One byte to the calling thread's standard output; printf writes through it.
void _putchar(char c);

int VUMO_LIBC(printf)(const char* format, ...) __attribute__((format(printf, 1, 2)));
int VUMO_LIBC(vprintf)(const char* format, va_list args);
int VUMO_LIBC(snprintf)(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int VUMO_LIBC(vsnprintf)(char* buffer, size_t size, const char* format, va_list args);
int VUMO_LIBC(sprintf)(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int VUMO_LIBC(vsprintf)(char* buffer, const char* format, va_list args);

int VUMO_LIBC(puts)(const char* text);
int (VUMO_LIBC(putchar))(int c);
int (VUMO_LIBC(putc))(int c, FILE* stream);
int (VUMO_LIBC(fputc))(int c, FILE* stream);
int VUMO_LIBC(fflush)(FILE* stream);
int (VUMO_LIBC(fgetc))(FILE* stream);
int (VUMO_LIBC(getc))(FILE* stream);
int (VUMO_LIBC(getchar))(void);

// The C library's assertion hook: crashes with the failed expression.
[[noreturn]] void VUMO_LIBC(__assert_func)(const char* file, int line, const char* function, const char* expression);
}
