// The firmware's own C library entry points (allocation, console, assert).
// On the chip they carry the library's standard names and replace the
// library's versions at link time. On the simulated chip they are named
// firmware_<name>, and the platform's C library layer (platform/libc) sends
// the standard names to them while firmware code runs, and to the host's
// library otherwise.
#pragma once

#if defined(VUMO_TARGET_CHIP)
#define VUMO_LIBC(name) name
#else
#define VUMO_LIBC(name) firmware_##name
#endif

// The firmware's entry point: `main` on the chip; on the simulated chip the
// simulator calls it after its own set-up.
#if defined(VUMO_TARGET_CHIP)
#define VUMO_FIRMWARE_MAIN main
#else
#define VUMO_FIRMWARE_MAIN firmware_main
#endif
