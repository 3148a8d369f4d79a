#include "world/board.h"

namespace world::board {
namespace {

using chip_sim::PadKind;

constexpr Pad kButtons[kButtonCount] = {
    {PadKind::Uulp, 1},  // Ok
    {PadKind::Uulp, 3},  // Back
    {PadKind::Uulp, 2},  // Start/Pause
};

constexpr Pad kSwitch[kSwitchPositionCount] = {
    {PadKind::Hp, 50},   // Vumo
    {PadKind::Ulp, 7},   // Status
    {PadKind::Uulp, 0},  // Off
    {PadKind::Ulp, 6},   // Apps
    {PadKind::Hp, 51},   // Settings
};

constexpr Pad kEncoderA = {PadKind::Ulp, 9};
constexpr Pad kEncoderB = {PadKind::Ulp, 10};

constexpr Pad kLed[kLedColourCount] = {
    {PadKind::Hp, 7},   // red
    {PadKind::Hp, 11},  // green
    {PadKind::Hp, 15},  // blue
};

// The host link's flow-control lines: the chip's CTS input is HP 56 (its
// RTS output HP 53). The other UARTs have no flow-control lines.
constexpr Pad kUsart0Cts = {PadKind::Hp, 56};

}  // namespace

bool uart_cts_pad(chip_sim::UartPort port, Pad* pad) {
  if (port != chip_sim::UartPort::Usart0) return false;
  *pad = kUsart0Cts;
  return true;
}

Pad button_pad(Button button) { return kButtons[static_cast<size_t>(button)]; }
Pad switch_pad(SwitchPosition position) { return kSwitch[static_cast<size_t>(position)]; }
Pad encoder_a_pad() { return kEncoderA; }
Pad encoder_b_pad() { return kEncoderB; }
Pad led_pad(LedColour colour) { return kLed[static_cast<size_t>(colour)]; }

chip_sim::Drive released_drive(Pad pad) {
  return pad.kind == PadKind::Uulp ? chip_sim::Drive::High : chip_sim::Drive::Floating;
}

}  // namespace world::board
