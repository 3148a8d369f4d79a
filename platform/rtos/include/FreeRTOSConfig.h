/* Kernel configuration of the VUMO co-processor firmware. */
#pragma once

/* The core clock the tick is derived from; an image for another board (the
 * emulator's) defines its own. */
#ifndef configCPU_CLOCK_HZ
#define configCPU_CLOCK_HZ                      180000000u
#endif
#define configTICK_RATE_HZ                      1000u
#define configMAX_PRIORITIES                    32
#define configMAX_TASK_NAME_LEN                 32 /* 31 characters and the terminator */
#define configTASK_NOTIFICATION_ARRAY_ENTRIES   3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 4
#define configMINIMAL_STACK_SIZE                512 /* words */
#define configTIMER_TASK_PRIORITY               30
#define configTIMER_TASK_STACK_DEPTH            512 /* words */
#define configTIMER_QUEUE_LENGTH                16
#define configIDLE_TASK_NAME                    "(-_-)"
#define configTIMER_SERVICE_TASK_NAME           "TimersSrv"
/* Interrupt priorities are 8-bit NVIC values; numerically lower is more urgent.
 * Interrupts at or below (numerically at or above) this level may call the
 * ...FromISR API and are held off by critical sections. */
#define configMAX_SYSCALL_INTERRUPT_PRIORITY    0x14
/* The core's interrupt controller implements the top 6 bits of each
 * priority byte; the values above must fit them (the Cortex-M port checks). */
#define configPRIO_BITS                         6
#define configKERNEL_INTERRUPT_PRIORITY         0xFF
