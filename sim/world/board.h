// The board: which pad of the chip each control and the status LED are
// wired to, and what a line reads when nothing holds it. The one place the
// world knows the wiring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/pins.h"
#include "model/uart_model.h"

namespace world {

struct Pad {
  chip_sim::PadKind kind;
  uint8_t pad;
};

// Push buttons, in the order the firmware numbers them.
enum class Button : uint8_t { Ok = 0, Back = 1, StartPause = 2 };
constexpr size_t kButtonCount = 3;

// Positions of the five-position mode switch, one line each.
enum class SwitchPosition : uint8_t { Vumo = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };
constexpr size_t kSwitchPositionCount = 5;

enum class LedColour : uint8_t { Red = 0, Green = 1, Blue = 2 };
constexpr size_t kLedColourCount = 3;

namespace board {

// The enumerators above only (the controls check what comes from outside).
Pad button_pad(Button button);
Pad switch_pad(SwitchPosition position);
// The encoder's two phases; each closes to ground.
Pad encoder_a_pad();
Pad encoder_b_pad();
// The LED's colour channels, lit while their pad is high.
Pad led_pad(LedColour colour);

// The pad of the chip's CTS input on a UART whose RTS/CTS lines the board
// wires to the peer (only the host link, USART0); false on the others.
bool uart_cts_pad(chip_sim::UartPort port, Pad* pad);

// How an open contact leaves its line. Buttons and switch lines close to
// ground. The power-domain (UULP) pads have no pull resistors inside the
// chip, so the board pulls those lines up; the other lines float and rely on
// the chip's pull-up.
chip_sim::Drive released_drive(Pad pad);

}  // namespace board
}  // namespace world
