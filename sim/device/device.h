// The simulated device as a whole: its state on disk, its power, and the
// firmware booting again after every chip reset.
//
// A chip reset (the firmware's system reset request, or the reset control)
// and a power cycle put the chip back to power-on (chip_reset.h) and its
// RAM back to the image of the first start (firmware_ram.h), then the
// firmware boots again. What is outside the chip lives on: the world's
// controls, the peers on the UART wires (the host sees the chip's lines
// drop and the link go through a new handshake), the control clients, and
// every flash with its content.
//
// Everything here runs on the simulated core, except where a function says
// it posts there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtos_sim.h"

namespace device {

// The core's flash's file in a device's state directory.
constexpr const char* kCoreFlashFileName = "core_flash.bin";

// Where the device keeps its state (its identity and flash files): `dir`,
// created if it is missing, or a fresh temporary directory when `dir` is
// empty (removed when the program ends; the flashes of such a device stay
// in memory), so that runs never share state by accident.
// Returns false with `error` set when the directory cannot be used.
bool open_state(const std::string& dir, std::string& error);
// The directory in use; empty before open_state.
const std::string& state_dir();

// Everything a device needs before its first boot: its state directory
// (open_state), its identity kept there (`serial`, or a new random one for a
// new directory; identity.h), and its radio with that identity and its
// flash file (radio.h), which then resets with the chip. Returns false with
// `error` set (what went wrong and what to do).
bool start(const std::string& dir, const std::string& serial, std::string& error);
// What the radio's key store (common flash 0x0000-0x4FFF) holds when its
// flash starts new (no flash file in the state directory yet, or a
// temporary device): by default the test product's key store
// (test_product/key_store_image.h), as a factory writes it; an empty image
// leaves it erased. Call before start.
void set_factory_key_store(std::vector<uint8_t> image);

// The device's serial, once started.
const std::string& serial();
// Removes a temporary state directory and its serial from the registry
// (identity.h); nothing for a directory that was given. Runs at exit; a
// program that ends with _exit (a stop hook) calls it first.
void remove_temporary_state();

// Boots the firmware (`entry` is its main) and boots it again after every
// chip reset and power cycle, until the run ends. Returns the run's final
// reason (Ended, Stalled, TimeLimit), after the stop hook.
rtos_sim::StopReason run(int (*entry)());

// Called on the core each time the firmware is about to start, with the
// boot's number (1 for the first) and why the chip started: for messages
// and tests.
enum class StartCause : uint8_t { PowerOn, Reset };
void on_boot(std::function<void(uint64_t boot, StartCause cause)> fn);
uint64_t boots();
bool powered();
// Called on the core when the power goes (a cut or power_off), once the
// chip has stopped: for tests that turn it on again.
void on_power_lost(std::function<void()> fn);

// Controls. They post to the simulated core, so any thread may call them.
void reset();      // the chip resets at its next step
void power_off();  // the power goes at once; the chip stays off until power_on
void power_on();   // an off device starts again; nothing happens to one that is on
// Cuts the power in the middle of the `n`-th flash operation (program or
// erase, on any flash of the device) from now, as a brown-out would; the
// device stays off until power_on. `seed` chooses what the torn operation
// leaves. n = 0 cancels a planned cut.
void cut_power_at_flash_operation(uint64_t n, uint64_t seed);

}  // namespace device
