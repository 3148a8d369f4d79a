// The chip's pads as the world outside sees them: what drives each line from
// outside (a button, the host's RTS, the encoder), and who inside the chip
// watches for changes (the GPIO controllers' edge detectors, a UART's CTS
// input). The board (sim/world) decides which outside thing is wired to
// which pad; the pad and GPIO models decide what the firmware reads.
#pragma once

#include <cstdint>
#include <functional>

namespace chip_sim {

enum class PadKind : uint8_t { Hp = 0, Ulp = 1, Uulp = 2 };

constexpr uint8_t kHpPads = 96;
constexpr uint8_t kUlpPads = 16;
constexpr uint8_t kUulpPads = 4;

// Level an outside driver puts on a pad. An undriven pad floats: it reads
// the level of its pull resistor (the pad model's business).
enum class Drive : uint8_t { Floating, Low, High };

void set_external_drive(PadKind kind, uint8_t pad, Drive drive);
Drive external_drive(PadKind kind, uint8_t pad);

// Called on the simulated core, outside firmware context, whenever an
// outside driver changes a pad. Returns an id for remove_pad_observer.
using PadObserver = std::function<void(PadKind kind, uint8_t pad, Drive drive)>;
int add_pad_observer(PadObserver observer);
void remove_pad_observer(int id);

// Forgets every outside drive and observer (between runs in one process).
void reset_pads();

}  // namespace chip_sim
