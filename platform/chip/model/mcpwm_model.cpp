// The motor-control PWM: each channel's base timer counts the core's cycles
// from 0 to its period while it runs; an output is active while the count is
// below the duty. Nothing is scheduled per period: the count and the outputs
// are computed from the simulated clock when someone looks.
#include "model/mcpwm_model.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "chip/gpio.h"
#include "chip/mcpwm.h"
#include "model/bus.h"
#include "model/gpio_model.h"
#include "model/register_map.h"
#include "rtos_sim.h"

MCPWM_Type chip_sim_mcpwm;

namespace chip_sim {
namespace {

struct PadChannel {
  uint8_t pad;
  uint8_t channel;
};
// Function 10 of the HP pads: the channels' low-side outputs.
constexpr PadChannel kPads[] = {{7, 0}, {13, 1}, {11, 2}, {15, 3}};

// Channel registers repeat at this stride from offset 0. Offsets below MCPWM_CHANNELS *
// kChannelStride are per channel, and read() and write() split them into channel and member by /
// and %.
constexpr uint32_t kChannelStride = sizeof(MCPWM_CHANNEL_Type);

RegisterMap build_mcpwm_registers() {
  constexpr uint32_t kChannels = MCPWM_CHANNEL_BIT(MCPWM_CHANNELS) - 1;
  RegisterMap map(sizeof(MCPWM_Type));
  map.add_array(offsetof(MCPWM_CHANNEL_Type, PERIOD), MCPWM_CHANNELS, kChannelStride, "CH[%u].PERIOD",
                Access::ReadWrite, MCPWM_PERIOD_MAX)
      .add_array(offsetof(MCPWM_CHANNEL_Type, DUTY), MCPWM_CHANNELS, kChannelStride, "CH[%u].DUTY", Access::ReadWrite,
                 MCPWM_PERIOD_MAX)
      .add_array(offsetof(MCPWM_CHANNEL_Type, TIMER_CTRL), MCPWM_CHANNELS, kChannelStride, "CH[%u].TIMER_CTRL",
                 Access::ReadWrite, MCPWM_TIMER_RUN | MCPWM_TIMER_RESET | MCPWM_TIMER_MODE)
      .add_array(offsetof(MCPWM_CHANNEL_Type, COUNTER), MCPWM_CHANNELS, kChannelStride, "CH[%u].COUNTER",
                 Access::ReadOnly)
      .add(offsetof(MCPWM_Type, OUTPUT_POLARITY), "OUTPUT_POLARITY", Access::ReadWrite,
           MCPWM_POLARITY_LOW_SIDE_HIGH | MCPWM_POLARITY_HIGH_SIDE_HIGH)
      .add(offsetof(MCPWM_Type, OUTPUT_ENABLE), "OUTPUT_ENABLE", Access::ReadWrite, kChannels)
      .add(offsetof(MCPWM_Type, OUTPUT_MODE), "OUTPUT_MODE", Access::ReadWrite, kChannels);
  return map;
}

class McpwmModel : public MappedModel {
 public:
  McpwmModel() : MappedModel("MCPWM", build_mcpwm_registers()) {
    attach(&chip_sim_mcpwm, sizeof chip_sim_mcpwm, this);
  }

  uint32_t read(uint32_t offset) override {
    // COUNTER is never latched; it is computed on each read. For example, offset 2 *
    // kChannelStride + offsetof(COUNTER) reads channel 2.
    if (offset < MCPWM_CHANNELS * kChannelStride && offset % kChannelStride == offsetof(MCPWM_CHANNEL_Type, COUNTER)) {
      return count(offset / kChannelStride);
    }
    return Model::read(offset);
  }

  void write(uint32_t offset, uint32_t value) override {
    // Block-wide registers after the channel array take the generic write.
    if (offset >= MCPWM_CHANNELS * kChannelStride) {
      Model::write(offset, value);
      return;
    }
    uint32_t ch = offset / kChannelStride;
    switch (offset % kChannelStride) {
      case offsetof(MCPWM_CHANNEL_Type, COUNTER):
        return;  // read-only
      case offsetof(MCPWM_CHANNEL_Type, TIMER_CTRL):
        timer_ctrl(ch, value);
        return;
      default:
        // PERIOD and DUTY are masked with MCPWM_PERIOD_MAX before they are latched.
        Model::write(offset, value & MCPWM_PERIOD_MAX);
    }
  }

  void reset() {
    // Clears the whole register image, run bits included, so every count() returns held (0) until
    // a timer is started again.
    std::memset(base(), 0, size());
    for (auto& t : timers_) t = Timer{};
  }

  bool running(uint32_t ch) { return field(ch, offsetof(MCPWM_CHANNEL_Type, TIMER_CTRL)) & MCPWM_TIMER_RUN; }
  uint32_t field(uint32_t ch, uint32_t member) { return reg(ch * kChannelStride + member).latch; }

 private:
  struct Timer {
    uint64_t zero_at = 0;  // the cycle at which a running count was 0
    uint32_t held = 0;     // the count while stopped
  };

  uint32_t count(uint32_t ch) {
    uint32_t period = field(ch, offsetof(MCPWM_CHANNEL_Type, PERIOD));
    // A zero period reads as 0 and avoids a modulo by zero.
    if (period == 0) return 0;
    // held is reduced modulo the current period, because the period may have been lowered while
    // the timer was stopped.
    if (!running(ch)) return timers_[ch].held % period;
    uint64_t now = rtos_sim::now_cycles();
    uint64_t elapsed = now > timers_[ch].zero_at ? now - timers_[ch].zero_at : 0;
    // Example: zero_at 1000, now 1250, period 100 gives 50. A clock before zero_at reads 0.
    return static_cast<uint32_t>(elapsed % period);
  }

  void timer_ctrl(uint32_t ch, uint32_t value) {
    Timer& t = timers_[ch];
    bool was_running = running(ch);
    bool runs = value & MCPWM_TIMER_RUN;
    // The count must be taken before the latch changes, because running() and count() read the
    // latched run bit.
    if (was_running && !runs) t.held = count(ch);
    if (value & MCPWM_TIMER_RESET) t.held = 0;
    // zero_at is back-dated by held so counting resumes where it stopped. For example, held 30 and
    // a start at cycle 500 give zero_at 470, so the count at 510 is 40. A reset while running
    // restarts from 0.
    if (runs && (!was_running || (value & MCPWM_TIMER_RESET))) t.zero_at = rtos_sim::now_cycles() - t.held;
    // The reset bit is never latched, so it acts once per write.
    reg(ch * kChannelStride + offsetof(MCPWM_CHANNEL_Type, TIMER_CTRL)).latch = value & ~MCPWM_TIMER_RESET;
  }

  Timer timers_[MCPWM_CHANNELS];
};

// The constructor attaches the block at static initialisation.
McpwmModel g_mcpwm;

}  // namespace

bool pwm_on_pad(uint8_t pad, PwmPadSignal* signal) {
  const PadChannel* pc = std::find_if(std::begin(kPads), std::end(kPads), [pad](const PadChannel& p) { return p.pad == pad; });
  if (pc == std::end(kPads)) return false;
  uint32_t ch = pc->channel;
  PwmPadSignal s{};
  s.channel = pc->channel;
  s.period = g_mcpwm.field(ch, offsetof(MCPWM_CHANNEL_Type, PERIOD));
  s.duty = g_mcpwm.field(ch, offsetof(MCPWM_CHANNEL_Type, DUTY));
  PinMux mux = pin_mux(PadKind::Hp, pad);
  bool enabled = chip_sim_mcpwm.OUTPUT_ENABLE.latch & MCPWM_CHANNEL_BIT(ch);
  // Driving needs all three: the pad muxed to the PWM function, the pad an output, and the
  // channel's enable bit set.
  s.driving = mux.function == MCPWM_PAD_FUNCTION && mux.output && enabled;
  if (s.driving) {
    uint32_t ctrl = g_mcpwm.field(ch, offsetof(MCPWM_CHANNEL_Type, TIMER_CTRL));
    // Only a running free-running timer produces a duty share. Any other state gives an active
    // share of 0.
    bool counting = (ctrl & MCPWM_TIMER_RUN) && (ctrl & MCPWM_TIMER_MODE) == MCPWM_TIMER_MODE_FREE_RUNNING;
    // Duty is capped at the period: duty 150 with period 100 gives 1.0, and duty 25 gives 0.25.
    double active = counting && s.period ? static_cast<double>(std::min(s.duty, s.period)) / s.period : 0.0;
    bool active_high = chip_sim_mcpwm.OUTPUT_POLARITY.latch & MCPWM_POLARITY_LOW_SIDE_HIGH;
    // Without the low-side-high polarity bit the output is inverted, so an active share of 0.25
    // becomes a high fraction of 0.75.
    s.high_fraction = active_high ? active : 1.0 - active;
  }
  *signal = s;
  return true;
}

void reset_mcpwm() { g_mcpwm.reset(); }

}  // namespace chip_sim
