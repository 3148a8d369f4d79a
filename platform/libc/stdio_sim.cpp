// The C library's console entry points for the whole simulator process.
//
// While the simulated core runs firmware code (rtos_sim::firmware_context())
// they are the firmware's own (lib/print/console.h): the formatting engine
// and the calling thread's standard streams. Everywhere else (the test
// harness and gtest's own output, the simulator, other host threads) they
// are the host C library's, looked up once with dlsym(RTLD_NEXT) (in the
// sanitizer build that is the sanitizer's interceptor in front of glibc), so
// the host sees glibc's behaviour unchanged.
//
// Only what firmware code reaches is here: the printf family, puts, the
// character functions and fflush. The compiler rewrites printf("text\n") as
// puts, printf("c") as putchar and fprintf(f, "%c", c) as fputc; with
// optimisation glibc's headers turn putchar(c) into putc(c, stdout) and
// getchar() into getc(stdin). assert() reaches glibc's __assert_fail, which
// is the firmware's __assert_func here.
// glibc's optimised headers define some of these (vprintf, putchar,
// getchar) as extern inline wrappers, which GCC lets a definition replace
// and clang does not: this file takes the plain declarations.
#include <features.h>
#undef __USE_EXTERN_INLINES
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>

#include "print/console.h"
#include "rtos_sim.h"

namespace {

// The host's function of the same name, found once.
template <typename Fn>
Fn host_function(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) __builtin_trap();  // the C library always has them
  return reinterpret_cast<Fn>(found);
}

#define HOST(name)                                                        \
  ([] {                                                                   \
    static const auto function = host_function<decltype(&::name)>(#name); \
    return function;                                                      \
  }())

bool firmware() { return rtos_sim::firmware_context(); }

}  // namespace

extern "C" {

int vprintf(const char* format, va_list args) {
  if (firmware()) return firmware_vprintf(format, args);
  return HOST(vprintf)(format, args);
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vprintf(format, args);
  va_end(args);
  return length;
}

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (firmware()) return firmware_vsnprintf(buffer, size, format, args);
  return HOST(vsnprintf)(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int vsprintf(char* buffer, const char* format, va_list args) {
  if (firmware()) return firmware_vsprintf(buffer, format, args);
  return HOST(vsprintf)(buffer, format, args);
}

int sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsprintf(buffer, format, args);
  va_end(args);
  return length;
}

int puts(const char* text) {
  if (firmware()) return firmware_puts(text);
  return HOST(puts)(text);
}

int putchar(int c) {
  if (firmware()) return firmware_putchar(c);
  return HOST(putchar)(c);
}

int putc(int c, FILE* stream) {
  if (firmware()) return firmware_putc(c, stream);
  return HOST(putc)(c, stream);
}

int fputc(int c, FILE* stream) {
  if (firmware()) return firmware_fputc(c, stream);
  return HOST(fputc)(c, stream);
}

int fflush(FILE* stream) {
  if (firmware()) return firmware_fflush(stream);
  return HOST(fflush)(stream);
}

int fgetc(FILE* stream) {
  if (firmware()) return firmware_fgetc(stream);
  return HOST(fgetc)(stream);
}

int getc(FILE* stream) {
  if (firmware()) return firmware_getc(stream);
  return HOST(getc)(stream);
}

int getchar(void) {
  if (firmware()) return firmware_getchar();
  return HOST(getchar)();
}

[[noreturn]] void __assert_fail(const char* expression, const char* file, unsigned int line, const char* function) {
  if (firmware()) firmware___assert_func(file, static_cast<int>(line), function, expression);
  HOST(__assert_fail)(expression, file, line, function);
  __builtin_unreachable();
}

}  // extern "C"
