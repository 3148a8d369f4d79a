/*
 * Turns the quadrature decoder's interrupts into signed step reports, with a small state machine
 * kept in quor_hal_qei. At rest the position events are unmasked: the first one reports the move
 * at once and starts 10 ms velocity measurements. Each measurement that finishes reports the steps
 * since the last report. A measurement below the threshold returns to rest, zeroes the stored
 * position, stops measuring and resets the counter. Reports made before
 * quor_hal_qei_set_delta_pos_callback are skipped, but the stored position still advances.
 */
#include "quor_hal/qei.h"

#include "chip/qei.h"
#include "quor/core/check.h"
#include "quor_hal/bus.h"
#include "quor_hal/critical_section.h"
#include "quor_hal/interrupt.h"
#include "quor_hal/resources.h"

namespace {

constexpr uint32_t kMeasurementClock = 0x1FF;
constexpr uint32_t kMeasurementPeriodUs = 10000;
constexpr uint32_t kPositionMatch = 1;
constexpr uint32_t kVelocityThreshold = 1;
constexpr uint32_t kPositionEvents = QEI_INTR_POSITION_RESET | QEI_INTR_POSITION_MATCH;
constexpr uint32_t kVelocityEvents = QEI_INTR_VELOCITY_LESS | QEI_INTR_VELOCITY_DONE;

QuorHalQei quor_hal_qei;

uint16_t position() { return static_cast<uint16_t>(QEI->POSITION & QEI_POSITION_MASK); }

// Keeps only the encoding-mode bits and replaces every other control bit with `bits`.
void command(uint32_t bits) { QEI->CTRL = (QEI->CTRL & QEI_CTRL_ENCODING_MODE) | bits; }

void report(QuorHalQei* qei, uint16_t p) {
  // At rest the stored position is zeroed, not reported, to match the counter reset that follows
  // in the interrupt.
  if (qei->state == HalQeiStateIDLE) {
    qei->pos = 0;
    return;
  }
  // A wrapping 16-bit difference read as signed: from 65535 to 2 gives 3, and from 2 to 65534
  // gives -4.
  auto delta = static_cast<int16_t>(static_cast<uint16_t>(p - static_cast<uint16_t>(qei->pos)));
  if (delta != 0 && qei->delta_pos_callback) qei->delta_pos_callback(delta, qei->context);
  qei->pos = p;
}

void quor_qei_irq_callback(void* context) {
  auto* qei = static_cast<QuorHalQei*>(context);
  uint32_t status = QEI->INTR_STATUS;
  if (status & kPositionEvents) {
    // The first movement from rest: report it at once, then measure.
    if (qei->state == HalQeiStateIDLE) {
      qei->state = HalQeiStateStart;
      report(qei, position());
      // While measuring, position events are masked and velocity events unmasked; velocity flags
      // left over are acknowledged after the start command.
      QEI->INTR_MASK = (QEI->INTR_MASK | kPositionEvents) & ~kVelocityEvents;
      command(QEI_CTRL_VELOCITY_START);
      QEI->INTR_ACK = kVelocityEvents;
    }
    QEI->INTR_ACK = kPositionEvents;
  }
  if (status & QEI_INTR_VELOCITY_DONE) {
    qei->state = HalQeiStateRotation;
    report(qei, position());
    QEI->INTR_ACK = QEI_INTR_VELOCITY_DONE;
  }
  if (status & QEI_INTR_VELOCITY_LESS) {
    // A period without movement: back at rest, counting from 0.
    qei->state = HalQeiStateIDLE;
    report(qei, position());
    command(QEI_CTRL_VELOCITY_STOP);
    QEI->INTR_ACK = kVelocityEvents;
    QEI->INTR_MASK |= kVelocityEvents;
    // Velocity events are masked before the counter is reset, and position events unmasked only
    // after it, so the next move is counted from 0.
    command(QEI_CTRL_POS_RESET);
    QEI->INTR_MASK &= ~kPositionEvents;
  }
}

}  // namespace

void quor_hal_qei_init() {
  quor_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFnUlpToSoc);
  quor_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFnUlpToSoc);
  quor_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFnQeiPhase);
  quor_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFnQeiPhase);
  quor_hal_bus_enable(QuorHalBusQEI_PCLK);
  {
    QuorHalCriticalSection critical;
    // X1 encoding; every other control bit starts cleared.
    QEI->CTRL = QEI_ENCODING_X1 << QEI_CTRL_ENCODING_MODE_SHIFT;
    QEI->MEASUREMENT_CLOCK = kMeasurementClock;
    QEI->MEASUREMENT_PERIOD = kMeasurementPeriodUs;
    QEI->POSITION_MATCH = kPositionMatch;
    QEI->VELOCITY_THRESHOLD = kVelocityThreshold;
    QEI->INTR_MASK = (QEI->INTR_MASK & ~kPositionEvents) | QEI_INTR_VELOCITY_DONE;
  }
  quor_hal_interrupt_set_isr(QuorHalInterruptIdQEI, quor_qei_irq_callback, &quor_hal_qei);
}

void quor_hal_qei_set_delta_pos_callback(QuorHalQeiDeltaPosCallback callback, void* context) {
  // Null stops with a crash instead of clearing the callback.
  if (callback == nullptr) quor_crash("QuorHalQei callback pointer NULL");
  QuorHalCriticalSection critical;
  quor_hal_qei.delta_pos_callback = callback;
  quor_hal_qei.context = context;
}
