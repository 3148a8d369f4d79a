// The quadrature decoder: follows the two phases as the GPIO model reports
// level changes, counts by the encoding mode, and raises its events.
#include "model/qei_model.h"

#include <cstddef>
#include <cstring>

#include "chip/irq.h"
#include "chip/qei.h"
#include "model/bus.h"
#include "model/gpio_model.h"
#include "model/interrupt_line.h"
#include "model/register_map.h"
#include "rtos_sim.h"

// The decoder's register block; the constructor attaches it.
QEI_Type chip_sim_qei;

namespace chip_sim {
namespace {

// Integer division; a clock that is not a whole number of MHz is truncated.
constexpr uint64_t kCyclesPerMicrosecond = rtos_sim::kCyclesPerSecond / 1000000u;

// A phase pin in another function than the decoder's reads as its rest level.
bool phase(uint8_t hp_pin) {
  if (pin_mux(PadKind::Hp, hp_pin).function != QEI_PAD_FUNCTION) return true;
  return pin_level(PadKind::Hp, hp_pin);
}

// Position of (A, B) in the forward cycle (1,1), (0,1), (0,0), (1,0).
int cycle_index(bool a, bool b) {
  if (a && b) return 0;
  if (!a && b) return 1;
  if (!a && !b) return 2;
  return 3;
}

RegisterMap build_qei_registers() {
  // Strobe and status bits are allowed in the map, but write() latches only the encoding mode.
  constexpr uint32_t kCtrlBits = QEI_CTRL_ENCODING_MODE | QEI_CTRL_POS_RESET | QEI_CTRL_VELOCITY_START |
                                 QEI_CTRL_VELOCITY_STOP | QEI_CTRL_VELOCITY_RUNNING;
  RegisterMap map(sizeof(QEI_Type));
  map.add(offsetof(QEI_Type, POSITION), "POSITION", Access::ReadWrite, QEI_POSITION_MASK)
      .add(offsetof(QEI_Type, CTRL), "CTRL", Access::ReadWrite, kCtrlBits)
      .add(offsetof(QEI_Type, MEASUREMENT_CLOCK), "MEASUREMENT_CLOCK", Access::ReadWrite, QEI_MEASUREMENT_CLOCK_MASK)
      .add(offsetof(QEI_Type, MEASUREMENT_PERIOD), "MEASUREMENT_PERIOD", Access::ReadWrite)
      .add(offsetof(QEI_Type, POSITION_MATCH), "POSITION_MATCH", Access::ReadWrite, QEI_POSITION_MASK)
      .add(offsetof(QEI_Type, VELOCITY_THRESHOLD), "VELOCITY_THRESHOLD", Access::ReadWrite)
      .add(offsetof(QEI_Type, VELOCITY), "VELOCITY", Access::ReadOnly)
      .add(offsetof(QEI_Type, INTR_STATUS), "INTR_STATUS", Access::ReadOnly)
      .add(offsetof(QEI_Type, INTR_MASK), "INTR_MASK", Access::ReadWrite, QEI_INTR_ALL)
      .add(offsetof(QEI_Type, INTR_ACK), "INTR_ACK", Access::WriteOnly, QEI_INTR_ALL);
  return map;
}

class QeiModel : public MappedModel {
 public:
  QeiModel() : MappedModel("QEI", build_qei_registers()) {
    attach(&chip_sim_qei, sizeof chip_sim_qei, this);
    // reset samples the current phase levels, so the first pin-listener call does not count a
    // step.
    reset();
    // Called on pin changes; phases_moved ignores calls where neither phase changed.
    add_pin_listener([this] { phases_moved(); });
  }

  void reset() {
    stop();
    std::memset(base(), 0, size());
    // A set mask bit suppresses that event's interrupt: signal raises only for events outside the
    // mask.
    latch(offsetof(QEI_Type, INTR_MASK)) = QEI_INTR_ALL;
    a_ = phase(QEI_PHASE_A_HP_PIN);
    b_ = phase(QEI_PHASE_B_HP_PIN);
  }

  uint32_t read(uint32_t offset) override {
    // The running bit reflects running_ live and is never latched.
    if (offset == offsetof(QEI_Type, CTRL)) return latch(offset) | (running_ ? QEI_CTRL_VELOCITY_RUNNING : 0u);
    return Model::read(offset);
  }

  void write(uint32_t offset, uint32_t value) override {
    switch (offset) {
      case offsetof(QEI_Type, POSITION):
        latch(offset) = value & QEI_POSITION_MASK;
        return;
      case offsetof(QEI_Type, CTRL):
        latch(offset) = value & QEI_CTRL_ENCODING_MODE;
        if (value & QEI_CTRL_POS_RESET) latch(offsetof(QEI_Type, POSITION)) = 0;
        // Stop runs before start, so a write with both bits restarts the measurement period.
        if (value & QEI_CTRL_VELOCITY_STOP) stop();
        if (value & QEI_CTRL_VELOCITY_START) start();
        return;
      case offsetof(QEI_Type, VELOCITY):
      case offsetof(QEI_Type, INTR_STATUS):
        return;  // read-only
      case offsetof(QEI_Type, INTR_ACK):
        // Writing ones to INTR_ACK clears those status bits.
        latch(offsetof(QEI_Type, INTR_STATUS)) &= ~value;
        return;
      case offsetof(QEI_Type, INTR_MASK): {
        latch(offset) = value & QEI_INTR_ALL;
        // Unmasking an event that is already pending raises the interrupt at once.
        if (latch(offsetof(QEI_Type, INTR_STATUS)) & ~latch(offset)) raise_interrupt(ChipIrqQei);
        return;
      }
      default:
        Model::write(offset, value);
    }
  }

 private:
  uint32_t& latch(uint32_t offset) { return reg(offset).latch; }

  void phases_moved() {
    bool a = phase(QEI_PHASE_A_HP_PIN);
    bool b = phase(QEI_PHASE_B_HP_PIN);
    if (a == a_ && b == b_) return;
    bool a_moved = a != a_;
    bool both_moved = a_moved && b != b_;
    // Forward (1,1) to (0,1) gives (1 - 0 + 4) % 4 = 1, so +1; backward (1,1) to (1,0) gives 3, so
    // -1. A difference of 2 happens only when both phases moved, which returns below.
    int step = (cycle_index(a, b) - cycle_index(a_, b_) + 4) % 4 == 1 ? 1 : -1;
    a_ = a;
    b_ = b;
    if (both_moved) return;  // no direction to tell (a pin-mux change): follow the new state
    bool counts = false;
    switch (latch(offsetof(QEI_Type, CTRL)) & QEI_CTRL_ENCODING_MODE) {
      // X4 counts every edge, X2 only A edges, and X1 only A edges that leave B low.
      case QEI_ENCODING_X4: counts = true; break;
      case QEI_ENCODING_X2: counts = a_moved; break;
      case QEI_ENCODING_X1: counts = a_moved && !b; break;
      default: break;  // reserved: the counter stands still
    }
    if (counts) count(step);
  }

  void count(int step) {
    uint32_t& position = latch(offsetof(QEI_Type, POSITION));
    uint32_t old = position;
    // Wraps within the mask, so 0 minus 1 becomes QEI_POSITION_MASK.
    position = (position + static_cast<uint32_t>(step)) & QEI_POSITION_MASK;
    period_net_ += step;
    uint32_t events = 0;
    // Counting down past 0 signals the position-reset event.
    if (step < 0 && old == 0) events |= QEI_INTR_POSITION_RESET;
    if (position == (latch(offsetof(QEI_Type, POSITION_MATCH)) & QEI_POSITION_MASK)) events |= QEI_INTR_POSITION_MATCH;
    signal(events);
  }

  void signal(uint32_t events) {
    if (!events) return;
    latch(offsetof(QEI_Type, INTR_STATUS)) |= events;
    // Status records every event; only unmasked ones raise the interrupt.
    if (events & ~latch(offsetof(QEI_Type, INTR_MASK))) raise_interrupt(ChipIrqQei);
  }

  uint64_t period_cycles() {
    // MEASUREMENT_PERIOD is in microseconds.
    return uint64_t{latch(offsetof(QEI_Type, MEASUREMENT_PERIOD))} * kCyclesPerMicrosecond;
  }

  void start() {
    if (running_) return;
    // Start is ignored while the measurement clock field or the period is 0, so running_ stays
    // false.
    if ((latch(offsetof(QEI_Type, MEASUREMENT_CLOCK)) & QEI_MEASUREMENT_CLOCK_MASK) == 0 || period_cycles() == 0) return;
    running_ = true;
    period_net_ = 0;
    // Periods chain from absolute end times, so handler delay does not shift later periods.
    period_end_ = rtos_sim::now_cycles();
    schedule_period();
  }

  void stop() {
    if (!running_) return;
    rtos_sim::cancel_event(event_);
    running_ = false;
  }

  void schedule_period() {
    period_end_ += period_cycles();
    event_ = rtos_sim::schedule_chip_event(period_end_, [this] { period_ended(); });
  }

  void period_ended() {
    // Velocity is the magnitude of the net count, so direction is lost: +5 then -2 gives 3.
    uint32_t velocity = static_cast<uint32_t>(period_net_ < 0 ? -period_net_ : period_net_);
    period_net_ = 0;
    latch(offsetof(QEI_Type, VELOCITY)) = velocity;
    uint32_t events = QEI_INTR_VELOCITY_DONE;
    if (velocity < latch(offsetof(QEI_Type, VELOCITY_THRESHOLD))) events |= QEI_INTR_VELOCITY_LESS;
    // Clearing the period during a run ends measuring after this period.
    if (period_cycles() == 0) {
      running_ = false;  // the period was cleared: nothing more to measure
    } else {
      schedule_period();
    }
    // The next period is already scheduled before the interrupt is raised.
    signal(events);
  }

  bool a_ = true;
  bool b_ = true;
  bool running_ = false;
  // Net signed steps in the current period, added by count().
  int32_t period_net_ = 0;
  uint64_t period_end_ = 0;
  // Id of the pending period event, used by stop() to cancel it.
  uint64_t event_ = 0;
};

QeiModel g_qei;

}  // namespace

void reset_qei() { g_qei.reset(); }

}  // namespace chip_sim
