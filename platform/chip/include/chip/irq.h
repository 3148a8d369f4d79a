/* Interrupt numbers of the application core's interrupt controller (the
 * exception number is the interrupt number + 16) and the system exceptions
 * the firmware handles. */
#pragma once

enum ChipIrq {
  ChipIrqTimer0 = 2,
  ChipIrqTimer1 = 3,
  ChipIrqTimer2 = 4,
  ChipIrqTimer3 = 5,
  ChipIrqUdma1 = 10,
  ChipIrqUlpUart = 12,
  ChipIrqUlpGpioPin = 18,    /* the ULP pins' eight edge slots */
  ChipIrqUlpGpioGroup = 19,
  ChipIrqUulpGpio = 21,      /* the power domain's wake-up pins */
  ChipIrqFlash = 30,        /* the flash controller's operation done (chip/flash.h) */
  ChipIrqGpdma = 31,
  ChipIrqUdma0 = 33,
  ChipIrqUsart0 = 38,
  ChipIrqUart1 = 39,
  ChipIrqQei = 49,
  ChipIrqHpGpioGroup0 = 50,
  ChipIrqHpGpioGroup1 = 51,
  ChipIrqHpGpioPin0 = 52,    /* ..59: the HP pins' eight edge slots */
  ChipIrqNwp = 74,           /* the network processor's host interface (chip/nwp.h) */
  ChipIrqCount = 128,
};

enum ChipException {
  ChipExceptionNmi = 2,
  ChipExceptionHardFault = 3,
  ChipExceptionMemManage = 4,
  ChipExceptionBusFault = 5,
  ChipExceptionUsageFault = 6,
  ChipExceptionSvCall = 11,
  ChipExceptionDebugMonitor = 12,
  ChipExceptionPendSv = 14,
  ChipExceptionSysTick = 15,
};
