// A NOR flash array as the chip's flash controllers see it: programming
// only clears bits (the cell becomes old AND new), erasing sets a whole
// sector to 0xFF, and the array keeps its content across resets of the
// chip and, when it is backed by a file, across runs of the simulator.
//
// Power cuts: every array of one device shares a PowerRail, which counts
// the program and erase operations of all of them. A cut planned at the
// N-th operation tears that operation (a program leaves a prefix of its
// bytes written and one byte half written; an erase leaves its sector part
// erased, part old) and then the rail is down: every later operation is
// refused with PowerLost and changes nothing, until the device powers up
// again. What a torn operation leaves is drawn from the cut's seed, so one
// plan always leaves the same bytes.
//
// Runs on the simulated core (or a test's thread); not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace chip_sim {

class PowerRail {
 public:
  // Operations (programs and erases) on this rail since it was created.
  uint64_t operations() const { return operations_; }
  bool powered() const { return powered_; }

  // Cuts the power in the middle of the `n`-th operation from now (1 is the
  // next one); 0 cancels a planned cut. `seed` chooses what the torn
  // operation leaves.
  void plan_cut(uint64_t n, uint64_t seed);
  bool cut_planned() const { return cut_at_ != 0; }
  // Called once when a planned cut happens, after the torn operation (the
  // device halts its core there).
  void on_cut(std::function<void()> fn) { on_cut_ = std::move(fn); }
  // Power off now (no operation torn) and back on.
  void power_off() { powered_ = false; }
  void power_on() { powered_ = true; }

  // For the arrays: the next operation starts. Returns false when the rail
  // is down (the operation must change nothing); `*torn` is set when this
  // is the planned cut (the operation applies only in part, then the
  // caller calls cut_now()).
  bool begin_operation(bool* torn);
  void cut_now();
  // Deterministic draws for a torn operation.
  uint64_t next_tear_draw();

 private:
  uint64_t operations_ = 0;
  uint64_t cut_at_ = 0;  // operation number that tears; 0: none planned
  uint64_t tear_state_ = 0;
  bool powered_ = true;
  std::function<void()> on_cut_;
};

// The rail of the simulated device: the application core's flash and the
// radio processor's flash both hang on it, so one count of operations
// covers every flash write of the device.
PowerRail& device_power_rail();

class NorFlash {
 public:
  enum class Status : uint8_t {
    Ok,
    OutOfRange,    // the range leaves the array, or its length is 0
    NotAligned,    // an erase address that does not start a sector
    CrossesPage,   // a program that runs past the end of its program page
    PowerLost,     // the rail is down: nothing was changed
  };

  struct Geometry {
    uint32_t size;         // bytes, a multiple of sector_bytes
    uint32_t sector_bytes;  // erase unit
    uint32_t page_bytes;    // program unit: one program stays within a page
  };

  // An array of `geometry`, erased, in memory only.
  NorFlash(std::string name, Geometry geometry, PowerRail& rail);
  ~NorFlash();
  NorFlash(const NorFlash&) = delete;
  NorFlash& operator=(const NorFlash&) = delete;

  // Backs the array with `path`: an existing file's bytes become the
  // content (a short file is completed with erased bytes, which is what a
  // flash whose tail was never written holds; a longer one is an error), a
  // missing file is created erased. From then on every change reaches the
  // file at once, so a killed simulator keeps what its flash held. Returns
  // false with `error` set when the file cannot be used.
  bool attach_file(const std::string& path, std::string& error);
  // Whether attach_file had to complete a file that existed but was short
  // (a new file is not short).
  bool file_was_short() const { return file_was_short_; }

  const std::string& name() const { return name_; }
  const Geometry& geometry() const { return geometry_; }
  // The content, for reads (reads cost nothing and are never refused).
  const uint8_t* data() const { return bytes_; }

  Status program(uint32_t address, const void* data, uint32_t length);
  Status erase_sector(uint32_t address);
  // Operations this array has performed (not refused), for reports.
  uint64_t programs() const { return programs_; }
  uint64_t erases() const { return erases_; }

  // For tests and the device's state: overwrite bytes regardless of NOR
  // rules and power (a damaged or prepared image).
  void force_bytes(uint32_t address, const void* data, uint32_t length);

  static const char* status_name(Status status);

 private:
  void persist(uint32_t address, uint32_t length);

  std::string name_;
  Geometry geometry_;
  PowerRail& rail_;
  uint8_t* bytes_ = nullptr;
  int fd_ = -1;
  bool file_was_short_ = false;
  uint64_t programs_ = 0;
  uint64_t erases_ = 0;
};

}  // namespace chip_sim
