/*
 * Simulates NOR arrays over a shared power rail. Each program or erase first asks the rail through
 * begin_operation, which counts the operation and says whether it is the torn one. A torn
 * operation applies in part using the rail's seeded draws, writes its range to the file, then
 * calls cut_now, which drops power and runs the cut callback. Every change, including force_bytes,
 * is written through to an optional backing file by persist. attach_file loads that file and
 * extends a short one with erased bytes.
 */
#include "model/nor_flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "rtos_sim.h"

namespace chip_sim {

namespace {

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void PowerRail::plan_cut(uint64_t n, uint64_t seed) {
  // The count is relative: with 10 operations done, n = 3 tears operation 13. The seed resets the
  // draws, so the same plan replays the same damage.
  cut_at_ = n == 0 ? 0 : operations_ + n;
  tear_state_ = seed;
}

bool PowerRail::begin_operation(bool* torn) {
  *torn = false;
  // Refused operations return before the increment and are not counted.
  if (!powered_) return false;
  operations_++;
  if (cut_at_ != 0 && operations_ == cut_at_) *torn = true;
  return true;
}

void PowerRail::cut_now() {
  // Clearing the plan makes the cut fire once. The callback runs after power is already down.
  cut_at_ = 0;
  powered_ = false;
  if (on_cut_) on_cut_();
}

uint64_t PowerRail::next_tear_draw() { return splitmix64(tear_state_); }

PowerRail& device_power_rail() {
  // Placement-new into host memory that is never freed or destroyed.
  static PowerRail* rail = new (rtos_sim::host_alloc(sizeof(PowerRail))) PowerRail();  // lives as long as the process
  return *rail;
}

NorFlash::NorFlash(std::string name, Geometry geometry, PowerRail& rail)
    : name_(std::move(name)), geometry_(geometry), rail_(rail) {
  // Host memory even when a model builds the array from firmware context:
  // the firmware's heap is the board's and holds none of the chip's flash.
  bytes_ = static_cast<uint8_t*>(rtos_sim::host_alloc(geometry.size));
  // 0xFF is the erased state.
  std::memset(bytes_, 0xFF, geometry.size);
}

NorFlash::~NorFlash() {
  if (fd_ >= 0) ::close(fd_);
  rtos_sim::host_free(bytes_);
}

bool NorFlash::attach_file(const std::string& path, std::string& error) {
  struct stat before {};
  // Checked before open, because O_CREAT would create the file; a newly created file therefore
  // never counts as short.
  bool existed = ::stat(path.c_str(), &before) == 0;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // A file equal to or smaller than the array is accepted; a larger one is refused.
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > geometry_.size) {
    error = path + " is larger than the " + std::to_string(geometry_.size) + "-byte " + name_ +
            " it should hold; it belongs to another device or was damaged: remove it or use another state directory";
    ::close(fd);
    return false;
  }
  // Reset to erased before reading, so the tail beyond a short file reads as 0xFF.
  std::memset(bytes_, 0xFF, geometry_.size);
  size_t have = static_cast<size_t>(st.st_size);
  size_t done = 0;
  while (done < have) {
    ssize_t n = ::pread(fd, bytes_ + done, have - done, static_cast<off_t>(done));
    // A zero-length read before st_size bytes means the file shrank after fstat.
    if (n <= 0) {
      error = "cannot read " + path + ": " + (n < 0 ? std::strerror(errno) : "unexpected end of file");
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The old descriptor is replaced only after a full load, so a failed attach leaves the previous
  // file attached.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  file_was_short_ = existed && have < geometry_.size;
  // Writes the erased tail so the file reaches full size. A new, empty file gets the whole array.
  if (have < geometry_.size) persist(static_cast<uint32_t>(have), geometry_.size - static_cast<uint32_t>(have));
  return true;
}

NorFlash::Status NorFlash::program(uint32_t address, const void* data, uint32_t length) {
  // Comparing length with size - address avoids overflow in address + length. A zero length is
  // rejected.
  if (length == 0 || address >= geometry_.size || length > geometry_.size - address) return Status::OutOfRange;
  // Example with 256-byte pages: address 250 and length 10 span pages 0 and 1. These checks come
  // before begin_operation, so rejected calls use no operation.
  if (address / geometry_.page_bytes != (address + length - 1) / geometry_.page_bytes) return Status::CrossesPage;
  bool torn = false;
  if (!rail_.begin_operation(&torn)) return Status::PowerLost;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t full = length;
  // full ranges over 0..length-1, so the byte at index full always exists to be half written.
  if (torn) full = static_cast<uint32_t>(rail_.next_tear_draw() % length);  // bytes that made it
  for (uint32_t i = 0; i < full; i++) bytes_[address + i] &= in[i];
  if (torn) {
    // The byte being programmed when the power went: some of the bits it
    // was clearing are cleared.
    uint8_t clearing = static_cast<uint8_t>(bytes_[address + full] & ~in[full]);
    bytes_[address + full] &= static_cast<uint8_t>(~(clearing & rail_.next_tear_draw()));
  }
  programs_++;
  // The whole range is persisted, torn or not.
  persist(address, length);
  if (torn) {
    rail_.cut_now();
    return Status::PowerLost;
  }
  return Status::Ok;
}

NorFlash::Status NorFlash::erase_sector(uint32_t address) {
  if (address >= geometry_.size) return Status::OutOfRange;
  if (address % geometry_.sector_bytes != 0) return Status::NotAligned;
  bool torn = false;
  if (!rail_.begin_operation(&torn)) return Status::PowerLost;
  uint8_t* sector = bytes_ + address;
  if (!torn) {
    std::memset(sector, 0xFF, geometry_.sector_bytes);
  } else {
    // An interrupted erase: a run of the sector erased, and the cells
    // around it somewhere between their old content and erased.
    uint32_t from = static_cast<uint32_t>(rail_.next_tear_draw() % geometry_.sector_bytes);
    // to ranges over from..sector_bytes-1. The erased run [from, to) may be empty.
    uint32_t to = from + static_cast<uint32_t>(rail_.next_tear_draw() % (geometry_.sector_bytes - from));
    for (uint32_t i = 0; i < geometry_.sector_bytes; i++) {
      if (i >= from && i < to) {
        sector[i] = 0xFF;
      } else if (i + 8 >= from && i < to + 8) {
        sector[i] |= static_cast<uint8_t>(rail_.next_tear_draw());
      }
    }
  }
  erases_++;
  persist(address, geometry_.sector_bytes);
  if (torn) {
    rail_.cut_now();
    return Status::PowerLost;
  }
  return Status::Ok;
}

void NorFlash::force_bytes(uint32_t address, const void* data, uint32_t length) {
  // address == size with length 0 passes and copies nothing.
  if (address > geometry_.size || length > geometry_.size - address) return;
  std::memcpy(bytes_ + address, data, length);
  persist(address, length);
}

void NorFlash::persist(uint32_t address, uint32_t length) {
  // Without a file the array lives in memory only.
  if (fd_ < 0) return;
  uint32_t done = 0;
  while (done < length) {
    // Loops over partial writes. A write of 0 bytes is reported as no space.
    ssize_t n = ::pwrite(fd_, bytes_ + address + done, length - done, static_cast<off_t>(address) + done);
    if (n <= 0) {
      // The array stays right in memory; the file is what a later run sees.
      rtos_sim::HostScope host;
      std::fprintf(stderr, "vumo-sim: cannot save %s to its file: %s (the next run may see old content)\n",
                   name_.c_str(), n < 0 ? std::strerror(errno) : "no space");
      return;
    }
    done += static_cast<uint32_t>(n);
  }
}

const char* NorFlash::status_name(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::OutOfRange: return "out of range";
    case Status::NotAligned: return "not sector aligned";
    case Status::CrossesPage: return "crosses a program page";
    case Status::PowerLost: return "power lost";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace chip_sim
