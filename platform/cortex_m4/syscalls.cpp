// The C library's system calls on the bare core (newlib): the heap grows in
// the linker's heap section and never past it, standard output and error go
// to the board's console, and everything a bare core has no use for (files,
// processes, signals) fails cleanly with errno set.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "board.h"
#include "rtos_port.h"

#undef errno
extern "C" int errno;

extern "C" {

// Moves the end of the heap by `increment` bytes within [__heap_start,
// __heap_end); the old end, or (void*)-1 with ENOMEM when the section has no
// room (the allocator then returns null).
void* _sbrk(ptrdiff_t increment) {
  static char* end = __heap_start;
  char* old_end = end;
  if (increment > __heap_end - end || increment < __heap_start - end) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  end += increment;
  return old_end;
}

int _write(int fd, const char* data, int length) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  board_console_write(data, static_cast<size_t>(length));
  return length;
}

int _read(int fd, char* data, int length) {
  (void)fd;
  (void)data;
  (void)length;
  errno = ENOSYS;  // no console input through the C library
  return -1;
}

int _close(int fd) {
  (void)fd;
  errno = EBADF;
  return -1;
}

int _lseek(int fd, int offset, int whence) {
  (void)fd;
  (void)offset;
  (void)whence;
  errno = ESPIPE;
  return -1;
}

int _fstat(int fd, struct stat* st) {
  if (fd < 0 || fd > 2) {
    errno = EBADF;
    return -1;
  }
  st->st_mode = S_IFCHR;  // the console: unbuffered character device
  return 0;
}

int _isatty(int fd) { return fd >= 0 && fd <= 2 ? 1 : 0; }

int _open(const char* path, int flags, int mode) {
  (void)path;
  (void)flags;
  (void)mode;
  errno = ENOENT;
  return -1;
}

int _getpid(void) { return 1; }

int _kill(int pid, int signal) {
  (void)pid;
  (void)signal;
  errno = EINVAL;
  return -1;
}

// abort(), exit(): the core has nothing to return to.
__attribute__((noreturn)) void _exit(int status) {
  (void)status;
  port_halt();
}

}  // extern "C"
