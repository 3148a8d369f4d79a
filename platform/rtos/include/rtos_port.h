/* The processor core as the kernel and the firmware see it: interrupt masks,
 * interrupt lines, critical sections, the cycle counter. On the simulator
 * these act on the simulated core. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Masks. BASEPRI: interrupts whose priority value is >= the mask are held
 * off (0 = no masking). PRIMASK: all interrupts held off. */
uint32_t port_get_basepri(void);
void port_set_basepri(uint32_t value);
uint32_t port_get_primask(void);
void port_set_primask(uint32_t value);
/* Non-zero while an interrupt handler runs (the active exception number). */
uint32_t port_get_ipsr(void);
/* True inside an interrupt handler. */
int32_t xPortIsInsideInterrupt(void);

/* Interrupt lines of the core's interrupt controller (0..127). */
#define PORT_IRQ_LINES 128
typedef void (*PortIrqHandler)(void);
void port_irq_set_handler(uint32_t irq, PortIrqHandler handler);
void port_irq_set_priority(uint32_t irq, uint8_t priority);
uint8_t port_irq_get_priority(uint32_t irq);
void port_irq_enable(uint32_t irq);
void port_irq_disable(uint32_t irq);
int port_irq_is_enabled(uint32_t irq);
void port_irq_set_pending(uint32_t irq);
void port_irq_clear_pending(uint32_t irq);
int port_irq_is_pending(uint32_t irq);

/* The OS tick. The core ticks once a millisecond once the scheduler runs;
 * by default the kernel's own handler takes the tick. The SysTick timer's
 * model installs the firmware's handler when the firmware programs it; that
 * handler passes the tick on with xPortSysTickHandler. */
void port_set_systick_handler(PortIrqHandler handler);
void xPortSysTickHandler(void);

/* The core's free-running cycle counter (180 MHz), low 32 bits, and the full
 * 64-bit count of the simulated core. */
uint32_t port_cycle_counter(void);
uint64_t port_cycle_counter64(void);

/* Critical sections (nestable in tasks) and their interrupt-safe form. */
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t value);

/* Requests a context switch on return from the current interrupt handler. */
void vPortYieldFromISR(void);

/* The core stops for good (interrupts off, waiting for an interrupt that
 * never comes). On the simulator this ends the simulation: pending output is
 * flushed and the process exits with PORT_HALT_EXIT_STATUS. */
#define PORT_HALT_EXIT_STATUS 3
__attribute__((noreturn)) void port_halt(void);
/* A failed check's condition as written, and its file and line, for whoever
 * runs the core to see beside the crash report. Called only by builds with
 * VUMO_NAMED_CHECKS (the simulator's); the simulator prints one line on its
 * standard error: "vumo-sim: check failed: CONDITION at FILE:LINE". */
void port_report_failed_check(const char* condition, const char* file, int line);
/* Whether a debugger is attached to the core (never, on the simulator). */
int port_debugger_attached(void);

#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
#define taskENTER_CRITICAL_FROM_ISR() ulPortRaiseBASEPRI()
#define taskEXIT_CRITICAL_FROM_ISR(x) vPortSetBASEPRI(x)
#define taskDISABLE_INTERRUPTS() port_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY)
#define taskENABLE_INTERRUPTS() port_set_basepri(0)
#define portYIELD_FROM_ISR(x)       \
  do {                              \
    if ((x) != pdFALSE) vPortYieldFromISR(); \
  } while (0)
#define portEND_SWITCHING_ISR(x) portYIELD_FROM_ISR(x)

#ifdef __cplusplus
}
#endif
