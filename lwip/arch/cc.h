/* Compiler and platform glue of lwIP: diagnostics, assertions and random
 * numbers on the firmware's kernel. */
#ifndef VUMO_LWIP_ARCH_CC_H
#define VUMO_LWIP_ARCH_CC_H

#include <stdint.h>
#include <stdio.h>

#include "FreeRTOS.h" /* vAssertCalled */

#ifdef __cplusplus
extern "C" {
#endif

/* Random numbers for lwIP (ports, sequence numbers, protocol jitter); see
 * random_source.h for where they come from. */
uint32_t vumo_lwip_rand(void);

#ifdef __cplusplus
}
#endif

#define LWIP_RAND() vumo_lwip_rand()

/* err_to_errno() maps onto the C library's errno values. */
#define LWIP_ERRNO_STDINCLUDE 1

#define LWIP_PLATFORM_DIAG(message) \
  do {                              \
    printf message;                 \
  } while (0)

/* A failed lwIP assertion is a firmware fault like a failed kernel one: the
 * kernel's handler turns it into a crash report. Builds with
 * VUMO_NAMED_CHECKS (the simulator's) also hand its message to the port. */
#if VUMO_NAMED_CHECKS
#define LWIP_REPORT_FAILED_CHECK(message) port_report_failed_check(message, __FILE__, __LINE__)
#else
#define LWIP_REPORT_FAILED_CHECK(message) ((void)0)
#endif
#define LWIP_PLATFORM_ASSERT(message)                                                  \
  do {                                                                               \
    printf("lwIP assertion \"%s\" failed at %s:%d\n", message, __FILE__, __LINE__); \
    LWIP_REPORT_FAILED_CHECK(message);                                               \
    vAssertCalled(__FILE__, __LINE__);                                               \
  } while (0)

#endif /* VUMO_LWIP_ARCH_CC_H */
