// The application core's interrupts as the firmware sees them: a small table
// of interrupts whose handlers are installed at run time, the time spent in
// their handlers, and names for crash reports.
#pragma once

#include <stdint.h>

enum QuorHalInterruptId : uint8_t {
  QuorHalInterruptIdTimer0 = 0,
  QuorHalInterruptIdTimer1 = 1,
  QuorHalInterruptIdTimer2 = 2,
  QuorHalInterruptIdTimer3 = 3,
  QuorHalInterruptIdQEI = 4,
  QuorHalInterruptIdMax = 5,
};

// Hardware priority = 10 - value; smaller hardware numbers preempt larger.
enum QuorHalInterruptPriority : int8_t {
  QuorHalInterruptPriorityLowest = -3,
  QuorHalInterruptPriorityLower = -2,
  QuorHalInterruptPriorityLow = -1,
  QuorHalInterruptPriorityNormal = 0,
  QuorHalInterruptPriorityHigh = 1,
  QuorHalInterruptPriorityHigher = 2,
  QuorHalInterruptPriorityHighest = 3,
  QuorHalInterruptPriorityKamiSama = 6,
};

typedef void (*QuorHalInterruptISR)(void* context);

// Priorities of the system exceptions, the fault handlers, and the fault
// exceptions enabled on their own.
void quor_hal_interrupt_init();

// Interrupt number of a table entry: timers 0..3 are 2..5, the QEI is 49.
uint32_t quor_hal_interrupt_irqn(QuorHalInterruptId id);
// The core's priority number for a priority value (6 priority bits).
uint8_t quor_hal_interrupt_hardware_priority(QuorHalInterruptPriority priority);

void quor_hal_interrupt_set_isr_ex(QuorHalInterruptId id, QuorHalInterruptPriority priority, QuorHalInterruptISR isr,
                                   void* context);
void quor_hal_interrupt_set_isr(QuorHalInterruptId id, QuorHalInterruptISR isr, void* context);

// Processor cycles spent in the table's handlers (and the OS tick's) since
// start.
uint32_t quor_hal_interrupt_get_time_in_isr_total();
void quor_hal_interrupt_add_time_in_isr(uint32_t cycles);

// The name of exception `exception_number` (16 + interrupt number), or null
// when it has none.
const char* quor_hal_interrupt_get_name(uint32_t exception_number);
