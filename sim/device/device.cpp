/*
 * Ties the device's lifetime together: start opens the state directory, loads the identity, brings
 * up the radio (writing the factory key store into a new flash) and attaches the core's flash with
 * its boot record, and run then boots the firmware in a loop. Each boot ends in a reset or
 * power-off request, which put_chip_to_reset answers by restarting the clock, the chip's blocks
 * and the firmware's RAM in that order. Every function shares one State reached through state(),
 * holding the directory, serial, power flag and callbacks.
 */
#include "device/device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include "device/firmware_ram.h"
#include "device/identity.h"
#include "device/radio.h"
#include "chip/flash.h"
#include "model/flash_model.h"
#include "nwp/nwp.h"
#include "model/chip_reset.h"
#include "model/core_model.h"
#include "model/nor_flash.h"
#include "test_product/key_store_image.h"

namespace device {
namespace {

// temporary marks a directory made by mkdtemp that remove_temporary_state may delete; powered is
// what reset, power_off and power_on check before they request anything.
struct State {
  std::string dir;
  std::string serial;
  bool temporary = false;
  uint64_t boots = 0;
  bool powered = true;
  std::function<void(uint64_t, StartCause)> on_boot;
  std::function<void()> on_power_lost;
  std::vector<uint8_t> factory_key_store{test_product::kKeyStoreImage,
                                         test_product::kKeyStoreImage + test_product::kKeyStoreImageBytes};
  bool key_store_provisioned = false;  // a temporary device's, once per process
};

State& state() {
  static State* s = new (rtos_sim::host_alloc(sizeof(State))) State();  // lives as long as the process
  return *s;
}

void remove_temporary_state_at_exit() { remove_temporary_state(); }

// The chip back to power-on with its firmware's memory as at the first
// start: what a reset and a power cycle have in common.
void put_chip_to_reset() {
  rtos_sim::reboot();  // first: the blocks' power-on may schedule their own first events
  chip_sim::chip_power_on_reset();
  restore_firmware_ram();
}

// The core's flash in its file of the state directory (once per process),
// with the device's boot record where the chip keeps it: written by the
// factory, the same on every start.
bool attach_core_flash(const Identity& identity, std::string& error) {
  // A temporary device never attaches a file, so its flash stays in memory; the boot record is
  // written either way, its address turned into an offset from the flash's base.
  chip_sim::NorFlash& flash = chip_sim::app_flash();
  static std::string attached;
  if (!state().temporary && !attach_flash_once(attached, state_dir() + "/" + kCoreFlashFileName, "the core's flash", error,
                         [&](const std::string& path) { return flash.attach_file(path, error); })) {
    return false;
  }
  flash.force_bytes(kBootRecordAddress - CHIP_FLASH_BASE, identity.boot_record.data(),
                    static_cast<uint32_t>(identity.boot_record.size()));
  return true;
}

}  // namespace

bool open_state(const std::string& dir, std::string& error) {
  State& s = state();
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vumo-device.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer; pattern
    // then holds the created path.
    if (!mkdtemp(pattern.data())) {
      error = std::string("cannot create a temporary state directory: ") + std::strerror(errno);
      return false;
    }
    s.dir = pattern;
    // The exit handler is registered only on the first temporary directory, so a later call does
    // not add it twice.
    if (!s.temporary) std::atexit(remove_temporary_state_at_exit);
    s.temporary = true;
    return true;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    error = "cannot use " + dir + " as the device's state directory: " +
            (ec ? ec.message() : std::string("it is not a directory"));
    return false;
  }
  // Write permission is checked up front, so a read-only directory fails here with errno's text
  // rather than later when the files are written.
  if (::access(dir.c_str(), W_OK) != 0) {
    error = "the state directory " + dir + " is not writable: " + std::strerror(errno);
    return false;
  }
  s.dir = dir;
  return true;
}

const std::string& state_dir() { return state().dir; }

bool start(const std::string& dir, const std::string& serial, std::string& error) {
  if (!open_state(dir, error)) return false;
  std::optional<Identity> identity = load_or_create(state_dir(), serial, error);
  if (!identity) return false;
  // A radio flash that starts new holds the factory's key store.
  State& s = state();
  // Decided before start_radio is given the directory, so a flash file it creates there does not
  // count; a temporary device's flash is new only on its first start in the process.
  bool new_radio_flash = s.temporary ? !s.key_store_provisioned
                                     : !std::filesystem::exists(state_dir() + "/" + kRadioFlashFileName);
  // A temporary device's flashes stay in memory: nobody reads their files
  // after the run, and the core's would be 4 MiB.
  if (!start_radio(*identity, s.temporary ? "" : state_dir(), error)) return false;
  if (new_radio_flash && !s.factory_key_store.empty()) {
    nwp_sim::nwp().common_flash().force_bytes(0, s.factory_key_store.data(),
                                              static_cast<uint32_t>(s.factory_key_store.size()));
  }
  s.key_store_provisioned = true;
  if (!attach_core_flash(*identity, error)) return false;
  // The chip-reset handler is added once per process; otherwise each later start would add another
  // and the NWP would be powered on again once per handler at every reset.
  static bool joined = false;
  if (!joined) {
    joined = true;
    chip_sim::add_chip_reset_handler([] { nwp_sim::nwp().chip_power_on(); });
  }
  state().serial = identity->serial;
  return true;
}

const std::string& serial() { return state().serial; }

void set_factory_key_store(std::vector<uint8_t> image) { state().factory_key_store = std::move(image); }

void remove_temporary_state() {
  State& s = state();
  if (!s.temporary || s.dir.empty()) return;
  if (!s.serial.empty()) forget_serial(s.serial, s.dir);
  std::error_code ignored;
  std::filesystem::remove_all(s.dir, ignored);
  s.dir.clear();
}

void on_boot(std::function<void(uint64_t, StartCause)> fn) { state().on_boot = std::move(fn); }
uint64_t boots() { return state().boots; }
void on_power_lost(std::function<void()> fn) { state().on_power_lost = std::move(fn); }
bool powered() { return state().powered; }

// Trace: boot 1 starts with PowerOn; a reset request ends run_firmware with Reset, the chip is put
// back and boot 2 starts with Reset; power_off ends it with PowerOff, the device waits in
// run_powered_off until power_on requests a reset, and boot 3 starts with PowerOn. Any other
// reason from either run ends the loop.
rtos_sim::StopReason run(int (*entry)()) {
  State& s = state();
  // Taken before any boot, while the firmware's data still holds its first values;
  // restore_firmware_ram aborts without it.
  take_firmware_ram_image();
  // These hooks turn the firmware's reset request and a cut of the power rail into the requests
  // that end run_firmware.
  chip_sim::set_reset_hook([] { rtos_sim::request_reset(); });
  chip_sim::device_power_rail().on_cut([] { rtos_sim::request_power_off(); });
  StartCause cause = StartCause::PowerOn;
  for (;;) {
    s.boots++;
    if (s.on_boot) s.on_boot(s.boots, cause);
    rtos_sim::StopReason reason = rtos_sim::run_firmware(entry);
    if (reason != rtos_sim::StopReason::Reset && reason != rtos_sim::StopReason::PowerOff) return reason;
    put_chip_to_reset();
    cause = StartCause::Reset;
    if (reason == rtos_sim::StopReason::PowerOff) {
      s.powered = false;
      chip_sim::device_power_rail().power_off();
      if (s.on_power_lost) s.on_power_lost();
      rtos_sim::StopReason off = rtos_sim::run_powered_off();
      if (off != rtos_sim::StopReason::Reset) return off;
      s.powered = true;
      chip_sim::device_power_rail().power_on();
      cause = StartCause::PowerOn;
    }
  }
}

void reset() {
  rtos_sim::post([] {
    if (state().powered) rtos_sim::request_reset();
  });
}

void power_off() {
  rtos_sim::post([] {
    if (state().powered) rtos_sim::request_power_off();
  });
}

void power_on() {
  rtos_sim::post([] {
    // Power returns as a reset request, the reason run_powered_off must return for the loop to
    // boot again; on a powered device the request is dropped.
    if (!state().powered) rtos_sim::request_reset();
  });
}

void cut_power_at_flash_operation(uint64_t n, uint64_t seed) {
  rtos_sim::post([n, seed] { chip_sim::device_power_rail().plan_cut(n, seed); });
}

}  // namespace device
