// The emulator checks' own check macro: a failed check prints where and what
// on the console and counts the failure; the run goes on, and the image's
// exit status says whether any check failed.
#pragma once

#include <stdint.h>
#include <stdio.h>

extern uint32_t g_checks_failed;
extern uint32_t g_checks_passed;

#define CM4_CHECK(condition)                                                       \
  do {                                                                             \
    if (condition) {                                                               \
      g_checks_passed++;                                                           \
    } else {                                                                       \
      g_checks_failed++;                                                           \
      printf("  FAILED %s:%d: %s\r\n", __FILE__, __LINE__, #condition);            \
    }                                                                              \
  } while (0)

#define CM4_CHECK_EQ(actual, expected)                                                            \
  do {                                                                                            \
    long cm4_actual = (long)(actual);                                                   \
    long cm4_expected = (long)(expected);                                               \
    if (cm4_actual == cm4_expected) {                                                             \
      g_checks_passed++;                                                                          \
    } else {                                                                                      \
      g_checks_failed++;                                                                          \
      printf("  FAILED %s:%d: %s is %ld, expected %ld\r\n", __FILE__, __LINE__, #actual,        \
             cm4_actual, cm4_expected);                                                           \
    }                                                                                             \
  } while (0)

// One group of checks, run by the image's runner task in order.
struct CheckGroup {
  const char* name;
  void (*run)(void);
};
