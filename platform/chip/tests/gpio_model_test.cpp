// The pin blocks: what a pad reads (outside drive, pull, own output, receive
// enable), the edge slots of the three kinds of pins and their interrupts,
// and ULP pins seen from the SoC.
#include "chip/gpio.h"

#include "FreeRTOS.h"
#include "chip/core.h"
#include "chip/irq.h"
#include "model/gpio_model.h"
#include "model/pins.h"
#include "quor/core/kernel.h"
#include "rtos_port.h"
#include "runtime_fixture.h"
#include "world/world.h"

namespace chip_test {
namespace {

using chip_sim::Drive;
using chip_sim::PadKind;

// Each test first runs the runtime set-up and then world::reset(), so pad drives from one test do
// not carry into the next.
class GpioModel : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }
};

// The outside world changes a pad at the core's next step.
void drive(PadKind kind, uint8_t pad, Drive d) {
  rtos_sim::HostScope host;
  // The change is posted to run on the core's next step. Callers follow it with settle() before
  // they read a level.
  rtos_sim::post([=] { chip_sim::set_external_drive(kind, pad, d); });
}

// Lets posted work and raised interrupts run.
void settle() { quor_delay_ms(1); }

struct PinSetup {
  uint32_t pull;  // PADCONFIG_PULL_*, HP and ULP only
  bool receive;
  bool output;
  bool out_value;
};

// OUT_VALUE is written before CONFIG, so when output is enabled the pad drives the requested level
// from the start. The ULP registers are written whole, so configuring one ULP pin clears the
// receive enables and pulls of the others.
void configure(PadKind kind, uint8_t pin, PinSetup s) {
  uint32_t config = (s.output ? EGPIO_CONFIG_OUTPUT_ENABLE : 0u);
  uint32_t out = s.out_value ? EGPIO_OUT_VALUE : 0u;
  switch (kind) {
    case PadKind::Hp:
      PAD_CONFIG->PAD_CONFIG_REG[pin] = (s.receive ? PADCONFIG_REN : 0u) | s.pull << PADCONFIG_P1_P2_SHIFT;
      EGPIO->PIN[pin].OUT_VALUE = out;
      EGPIO->PIN[pin].CONFIG = config;
      break;
    case PadKind::Ulp:
      ULP_PAD_CONFIG->ULP_PAD_REN_REG = s.receive ? 1u << pin : 0u;
      // ULP pulls are set per group of pins. The pull field is shifted to the pin's group, as the
      // Group0/1/2 cases for pins 2, 6 and 9 exercise.
      ULP_PAD_CONFIG->ULP_PAD_CONFIG_REG = (s.pull << PADCONFIG_P1_P2_SHIFT) << ulp_pad_group_shift(pin);
      ULP_EGPIO->PIN[pin].OUT_VALUE = out;
      ULP_EGPIO->PIN[pin].CONFIG = config;
      break;
    case PadKind::Uulp:
      // UULP pins have one config word each, with no pull field.
      UULP_GPIO->PIN_CONFIG[pin] = (s.receive ? UULP_CONFIG_INPUT_BUFFER_ENABLE : 0u) |
                                   (s.output ? UULP_CONFIG_OUTPUT_ENABLE : 0u) |
                                   (s.out_value ? UULP_CONFIG_OUT_VALUE : 0u);
      break;
  }
}

bool read_level(PadKind kind, uint8_t pin) {
  switch (kind) {
    case PadKind::Hp: return EGPIO->PIN[pin].IN_LEVEL & EGPIO_IN_LEVEL;
    case PadKind::Ulp: return ULP_EGPIO->PIN[pin].IN_LEVEL & EGPIO_IN_LEVEL;
    case PadKind::Uulp: break;
  }
  // UULP pins have no IN_LEVEL register; the level is the pin's bit in GPIO_STATUS.
  return (UULP_GPIO->GPIO_STATUS >> pin) & 1u;
}

struct LevelCase {
  const char* name;
  PadKind kind;
  uint8_t pin;
  PinSetup setup;
  Drive outside;
  bool level;
};

class PadLevel : public GpioModel, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PadLevel, IsTheOwnOutputElseTheOutsideDriveElseThePull) {
  const LevelCase c = GetParam();
  run_in_thread([&] {
    // The outside drive is set and settled before the pad is configured, so the level read is the
    // steady one for that setup.
    drive(c.kind, c.pin, c.outside);
    settle();
    configure(c.kind, c.pin, c.setup);
    EXPECT_EQ(read_level(c.kind, c.pin), c.level);
  });
}

constexpr uint32_t kUp = PADCONFIG_PULL_UP;
constexpr uint32_t kDown = PADCONFIG_PULL_DOWN;
constexpr uint32_t kNone = PADCONFIG_PULL_NONE;

// The cases show the order of precedence. With receive off the pad reads 0 even when driven high.
// The chip's own output wins over the outside drive, for example UulpOwnOutputHigh against a low
// drive. A floating pad reads its pull, or 0 with none.
INSTANTIATE_TEST_SUITE_P(
    Chip, PadLevel,
    ::testing::Values(LevelCase{"HpPullUpFloating", PadKind::Hp, 20, {kUp, true, false, false}, Drive::Floating, true},
                      LevelCase{"HpPullDownFloating", PadKind::Hp, 20, {kDown, true, false, false}, Drive::Floating, false},
                      LevelCase{"HpNoPullFloating", PadKind::Hp, 20, {kNone, true, false, false}, Drive::Floating, false},
                      LevelCase{"HpPullUpHeldLow", PadKind::Hp, 20, {kUp, true, false, false}, Drive::Low, false},
                      LevelCase{"HpPullDownDrivenHigh", PadKind::Hp, 20, {kDown, true, false, false}, Drive::High, true},
                      LevelCase{"HpReceiveOff", PadKind::Hp, 20, {kUp, false, false, false}, Drive::High, false},
                      LevelCase{"HpOwnOutputHigh", PadKind::Hp, 20, {kDown, true, true, true}, Drive::Floating, true},
                      LevelCase{"HpOwnOutputLow", PadKind::Hp, 20, {kUp, true, true, false}, Drive::Floating, false},
                      LevelCase{"UlpGroup0PullDownDrivenHigh", PadKind::Ulp, 2, {kDown, true, false, false}, Drive::High, true},
                      LevelCase{"UlpGroup1PullUpFloating", PadKind::Ulp, 6, {kUp, true, false, false}, Drive::Floating, true},
                      LevelCase{"UlpGroup2PullUpFloating", PadKind::Ulp, 9, {kUp, true, false, false}, Drive::Floating, true},
                      LevelCase{"UlpReceiveOff", PadKind::Ulp, 9, {kUp, false, false, false}, Drive::Floating, false},
                      LevelCase{"UulpDrivenHigh", PadKind::Uulp, 3, {kNone, true, false, false}, Drive::High, true},
                      LevelCase{"UulpFloatingHasNoPull", PadKind::Uulp, 3, {kNone, true, false, false}, Drive::Floating, false},
                      LevelCase{"UulpInputBufferOff", PadKind::Uulp, 3, {kNone, false, false, false}, Drive::High, false},
                      LevelCase{"UulpOwnOutputHigh", PadKind::Uulp, 3, {kNone, true, true, true}, Drive::Low, true}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// Interrupts taken, with the cycle of each; handlers must not allocate.
struct IrqLog {
  // The number of interrupts taken on this IRQ since listen() reset it.
  uint32_t count = 0;
  // The simulated cycle of the first of those interrupts.
  uint64_t first_cycles = 0;
};
IrqLog g_irqs[ChipIrqCount];

// One instantiation per IRQ gives each a distinct argument-free handler that logs into its own
// g_irqs entry.
template <uint32_t irq>
void record_irq() {
  if (g_irqs[irq].count++ == 0) g_irqs[irq].first_cycles = rtos_sim::now_cycles();
}

template <uint32_t irq>
void listen() {
  g_irqs[irq] = IrqLog{};
  chip_set_irq_handler(irq, record_irq<irq>);
  chip_nvic_enable(irq);
}

// HP slots 0 and 3 are the only HP edge slots these tests use.
void listen_to_every_pin_interrupt() {
  listen<ChipIrqHpGpioPin0 + 0>();
  listen<ChipIrqHpGpioPin0 + 3>();
  listen<ChipIrqUlpGpioPin>();
  listen<ChipIrqUulpGpio>();
}

void watch_slot(EGPIO_INTR_Type& slot, uint32_t pin, uint32_t edges_and_mask) {
  // Splits the pin into a port of 16 pins and a pin within it. For example, pin 50 is port 3, pin
  // 2.
  slot.CTRL = (pin % 16) << EGPIO_INTR_PIN_SHIFT | (pin / 16) << EGPIO_INTR_PORT_SHIFT | edges_and_mask;
}

struct KindCase {
  const char* name;
  PadKind kind;
  uint8_t pin;
  uint32_t slot;  // HP and ULP
  uint32_t irq;
};

class EdgeInterrupt : public GpioModel, public ::testing::WithParamInterface<KindCase> {};

TEST_P(EdgeInterrupt, BothEdgesAreRecordedAndRaiseThePinsInterrupt) {
  const KindCase c = GetParam();
  run_in_thread([&] {
    listen_to_every_pin_interrupt();
    // The pad is high and settled before the slot is armed, so arming records no edge. Driving low
    // and then high then gives exactly two interrupts.
    drive(c.kind, c.pin, Drive::High);
    settle();
    configure(c.kind, c.pin, {kNone, true, false, false});
    uint32_t status = 0;
    switch (c.kind) {
      case PadKind::Hp: watch_slot(EGPIO->INTR[c.slot], c.pin, EGPIO_INTR_RISE_ENABLE | EGPIO_INTR_FALL_ENABLE); break;
      case PadKind::Ulp: watch_slot(ULP_EGPIO->INTR[c.slot], c.pin, EGPIO_INTR_RISE_ENABLE | EGPIO_INTR_FALL_ENABLE); break;
      case PadKind::Uulp:
        UULP_GPIO->WAKE_INT_ENABLE = UULP_WAKE_RISE(c.pin) | UULP_WAKE_FALL(c.pin);
        // A mask of 0 lets the enabled wake edges interrupt.
        UULP_GPIO->WAKE_INT_MASK = 0;
        break;
    }
    drive(c.kind, c.pin, Drive::Low);
    settle();
    EXPECT_EQ(g_irqs[c.irq].count, 1u);
    drive(c.kind, c.pin, Drive::High);
    settle();
    EXPECT_EQ(g_irqs[c.irq].count, 2u);
    switch (c.kind) {
      case PadKind::Hp: status = EGPIO->INTR[c.slot].STATUS; break;
      case PadKind::Ulp: status = ULP_EGPIO->INTR[c.slot].STATUS; break;
      case PadKind::Uulp: status = UULP_GPIO->WAKE_INT_STATUS; break;
    }
    // Both edges are on record: every status bit for HP and ULP slots, and the pin's wake bit for
    // UULP.
    EXPECT_EQ(status, c.kind == PadKind::Uulp ? UULP_WAKE_PIN(c.pin) : EGPIO_INTR_STATUS_ALL);
    // Written with 1, the status clears.
    switch (c.kind) {
      // Each status is written back with its own value and read again; a write of 1 clears the
      // bits.
      case PadKind::Hp: EGPIO->INTR[c.slot].STATUS = status; status = EGPIO->INTR[c.slot].STATUS; break;
      case PadKind::Ulp: ULP_EGPIO->INTR[c.slot].STATUS = status; status = ULP_EGPIO->INTR[c.slot].STATUS; break;
      case PadKind::Uulp: UULP_GPIO->WAKE_INT_STATUS = status; status = UULP_GPIO->WAKE_INT_STATUS; break;
    }
    EXPECT_EQ(status, 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Chip, EdgeInterrupt,
                         ::testing::Values(KindCase{"HpSlot3", PadKind::Hp, 50, 3, ChipIrqHpGpioPin0 + 3},
                                           KindCase{"UlpSlot5", PadKind::Ulp, 7, 5, ChipIrqUlpGpioPin},
                                           KindCase{"UulpPin2", PadKind::Uulp, 2, 0, ChipIrqUulpGpio}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

struct SlotCase {
  const char* name;
  uint32_t ctrl;  // edge enables and mask
  uint32_t irqs_after_fall;
  uint32_t irqs_after_rise;
  uint32_t status;
};

class SlotSettings : public GpioModel, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotSettings, OnlyEnabledEdgesCountAndAMaskedSlotWaitsForItsUnmasking) {
  const SlotCase c = GetParam();
  constexpr uint32_t kIrq = ChipIrqHpGpioPin0 + 3;
  run_in_thread([&] {
    listen_to_every_pin_interrupt();
    // With the pull-up and receive on, driving low gives a fall. Going back to floating lets the
    // pull raise the pad, which gives a rise.
    configure(PadKind::Hp, 50, {kUp, true, false, false});
    watch_slot(EGPIO->INTR[3], 50, c.ctrl);
    drive(PadKind::Hp, 50, Drive::Low);
    settle();
    EXPECT_EQ(g_irqs[kIrq].count, c.irqs_after_fall);
    drive(PadKind::Hp, 50, Drive::Floating);
    settle();
    EXPECT_EQ(g_irqs[kIrq].count, c.irqs_after_rise);
    EXPECT_EQ(EGPIO->INTR[3].STATUS, c.status);
    if (c.ctrl & EGPIO_INTR_MASK) {
      // Rewriting CTRL without the mask unmasks the slot. An edge already in STATUS should then
      // interrupt once, and a slot with none should not.
      watch_slot(EGPIO->INTR[3], 50, c.ctrl & ~EGPIO_INTR_MASK);
      settle();
      EXPECT_EQ(g_irqs[kIrq].count, c.status ? 1u : 0u) << "unmasking a slot with an edge on record interrupts";
    }
  });
}

// In FallOnly the rise adds nothing, so the count stays 1. Masked slots still record enabled edges
// in STATUS but take no interrupt until they are unmasked.
INSTANTIATE_TEST_SUITE_P(
    Chip, SlotSettings,
    ::testing::Values(SlotCase{"FallOnly", EGPIO_INTR_FALL_ENABLE, 1, 1, EGPIO_INTR_STATUS_FALL},
                      SlotCase{"RiseOnly", EGPIO_INTR_RISE_ENABLE, 0, 1, EGPIO_INTR_STATUS_RISE},
                      SlotCase{"Neither", 0, 0, 0, 0},
                      SlotCase{"BothMasked", EGPIO_INTR_RISE_ENABLE | EGPIO_INTR_FALL_ENABLE | EGPIO_INTR_MASK, 0, 0,
                               EGPIO_INTR_STATUS_ALL},
                      SlotCase{"NeitherMasked", EGPIO_INTR_MASK, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

TEST_F(GpioModel, AnEdgeInterruptsAtTheSimulatedTimeOfTheChange) {
  // Five ticks in cycles: the simulated time at which the drive change is scheduled.
  constexpr uint64_t kAt = 5 * rtos_sim::kCyclesPerTick;
  run_in_thread([&] {
    listen_to_every_pin_interrupt();
    configure(PadKind::Ulp, 7, {kUp, true, false, false});
    watch_slot(ULP_EGPIO->INTR[0], 7, EGPIO_INTR_FALL_ENABLE);
    {
      rtos_sim::HostScope host;
      // The drive change happens in a simulated-time event rather than as posted work. The checks
      // then bound the interrupt's cycle between kAt and kAt + 1000.
      rtos_sim::schedule_event(kAt, [] { chip_sim::set_external_drive(PadKind::Ulp, 7, Drive::Low); });
    }
    quor_delay_ms(10);
    ASSERT_EQ(g_irqs[ChipIrqUlpGpioPin].count, 1u);
    EXPECT_GE(g_irqs[ChipIrqUlpGpioPin].first_cycles, kAt);
    EXPECT_LT(g_irqs[ChipIrqUlpGpioPin].first_cycles, kAt + 1000) << "taken within a few cycles of the edge";
  });
}

TEST_F(GpioModel, TheChipDrivingItsOwnOutputFeedsItsEdgeSlot) {
  run_in_thread([&] {
    listen_to_every_pin_interrupt();
    // With output enabled and receive on, the chip's own drive is what the pad reads. So setting
    // OUT_VALUE makes a rising edge on slot 0.
    configure(PadKind::Hp, 20, {kNone, true, true, false});
    watch_slot(EGPIO->INTR[0], 20, EGPIO_INTR_RISE_ENABLE);
    EXPECT_EQ(chip_sim::chip_drive(PadKind::Hp, 20), Drive::Low);
    EGPIO->PIN[20].OUT_VALUE = EGPIO_OUT_VALUE;
    settle();
    EXPECT_EQ(chip_sim::chip_drive(PadKind::Hp, 20), Drive::High);
    EXPECT_EQ(g_irqs[ChipIrqHpGpioPin0].count, 1u);
    EXPECT_EQ(EGPIO->PIN[20].IN_LEVEL, EGPIO_IN_LEVEL);
    // In a peripheral's function the controller's output value no longer drives the pad.
    EGPIO->PIN[20].CONFIG = EGPIO_CONFIG_OUTPUT_ENABLE | (10u << EGPIO_CONFIG_MODE_SHIFT);
    EXPECT_EQ(chip_sim::chip_drive(PadKind::Hp, 20), Drive::Floating);
  });
}

struct RoutingCase {
  const char* name;
  uint32_t ulp_mode;
  bool hp_receive;
  bool follows;  // HP pin 73 reads ULP pin 9's level
};

class UlpSeenFromSoc : public GpioModel, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(UlpSeenFromSoc, HpPin73ReceivesUlpPin9OnlyWhenRoutedAndReceiving) {
  const RoutingCase c = GetParam();
  run_in_thread([&] {
    // ULP pin 9 is pulled up and receiving. HP pin 73 reads it only with the SoC-peripheral mode
    // and HP receive both on. Once pin 9 is driven low, every case reads 0 on both pins, since a
    // pin that does not follow also reads 0.
    configure(PadKind::Ulp, 9, {kUp, true, false, false});
    ULP_EGPIO->PIN[9].CONFIG = c.ulp_mode << EGPIO_CONFIG_MODE_SHIFT;
    PAD_CONFIG->PAD_CONFIG_REG[73] = c.hp_receive ? PADCONFIG_REN : 0u;
    EXPECT_EQ(EGPIO->PIN[73].IN_LEVEL, c.follows ? EGPIO_IN_LEVEL : 0u);
    drive(PadKind::Ulp, 9, Drive::Low);
    settle();
    EXPECT_EQ(EGPIO->PIN[73].IN_LEVEL, 0u);
    EXPECT_EQ(ULP_EGPIO->PIN[9].IN_LEVEL, 0u);
    drive(PadKind::Ulp, 9, Drive::Floating);
    settle();
    EXPECT_EQ(EGPIO->PIN[73].IN_LEVEL, c.follows ? EGPIO_IN_LEVEL : 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Chip, UlpSeenFromSoc,
                         ::testing::Values(RoutingCase{"Routed", EGPIO_ULP_MODE_SOC_PERIPHERAL, true, true},
                                           RoutingCase{"UlpPinIsPlainGpio", 0, true, false},
                                           RoutingCase{"HpReceiveOff", EGPIO_ULP_MODE_SOC_PERIPHERAL, false, false}),
                         [](const ::testing::TestParamInfo<RoutingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chip_test
