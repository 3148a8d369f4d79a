// The network processor (NWP) of the simulated chip: it boots, serves the
// commands the core sends through the host interface (chip/nwp.h) on
// simulated time, queues its events toward the core, and owns the radio's
// common flash.
//
// One dispatcher serves every command: each feature (identity queries,
// common flash, TRNG; later Wi-Fi, BLE, the crypto accelerator) registers
// its handlers with register_command when the NWP is built (features.h).
// A handler names its queue, how long the NWP takes for a request and what
// it does once that time is up; the response reaches the core's buffer
// then. A reset before that drops the command: nothing of it happens.
//
// Runs on the simulated core's thread (register accesses and clock events);
// not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "chip/nwp.h"
#include "model/nor_flash.h"
#include "nwp/radio_identity.h"
#include "rtos_sim.h"

namespace nwp_sim {

constexpr uint64_t cycles_from_us(uint64_t us) { return us * (rtos_sim::kCyclesPerSecond / 1000000u); }

// From power-on (or a reset) to READY: the boot loader checks and starts
// the radio firmware.
constexpr uint64_t kBootCycles = cycles_from_us(32000);
// What every command costs the NWP's firmware beyond its own work: taking
// the packet, dispatching, writing the response.
constexpr uint64_t kCommandOverheadCycles = cycles_from_us(40);

// Latencies of the features' commands, from the doorbell to the response.
// Identity queries (version, MAC, BLE address).
constexpr uint64_t kQueryCycles = kCommandOverheadCycles + cycles_from_us(20);
// Common flash: a read moves 16 bytes a microsecond; a program takes 600 µs
// per 256-byte page it touches, an erase 40 ms per 4 KiB sector.
constexpr uint64_t kFlashReadCyclesPer16Bytes = cycles_from_us(1);
constexpr uint64_t kFlashPageProgramCycles = cycles_from_us(600);
constexpr uint64_t kFlashSectorEraseCycles = cycles_from_us(40000);
// TRNG: the entropy check runs the source's health tests; a draw delivers 4
// bytes a microsecond.
constexpr uint64_t kTrngEntropyCycles = kCommandOverheadCycles + cycles_from_us(400);
constexpr uint64_t kTrngCyclesPer4Bytes = cycles_from_us(1);

// The common flash: 64 KiB of the radio's flash, addressed from 0, 4 KiB
// sectors, 256-byte program pages. The key storage lives at 0x0000-0x4FFF.
constexpr chip_sim::NorFlash::Geometry kCommonFlashGeometry{64 * 1024, 4096, 256};
// The most data one read or write command carries.
constexpr uint32_t kCommonFlashMaxTransfer = 1400;

struct Request {
  uint16_t id;
  uint8_t queue;
  std::vector<uint8_t> payload;
  uint16_t response_capacity;  // payload bytes the core's buffer has room for
};

struct Reply {
  uint32_t status = 0;  // sl_status_t numbering
  std::vector<uint8_t> payload;
  // The command goes on beyond its latency (a join): its queue stays busy
  // until the feature calls Nwp::answer_later (or the NWP resets).
  bool later = false;
};

struct CommandHandler {
  NwpQueue queue;
  // Cycles from the doorbell to the response for this request.
  std::function<uint64_t(const Request&)> latency_cycles;
  // Runs once that time is up.
  std::function<Reply(const Request&)> run;
};

class Nwp {
 public:
  Nwp();
  Nwp(const Nwp&) = delete;
  Nwp& operator=(const Nwp&) = delete;

  // Features register their commands (once each; a second registration of
  // an id is a programming error and aborts).
  void register_command(uint16_t id, CommandHandler handler);
  // Features drop their volatile state here at every reset.
  void on_reset(std::function<void()> fn);

  // The whole chip powers on: the host interface's registers back to zero,
  // then power_on_reset(). Call after rtos_sim::reset() (which forgets the
  // boot's clock event), before the firmware runs.
  void chip_power_on();
  // The NWP alone restarts: every command in progress, receive buffer,
  // queued event and response is dropped, INT_STATUS's RESET bit rises,
  // READY falls and rises again kBootCycles later. The common flash keeps
  // its content.
  void power_on_reset();
  bool ready() const { return ready_; }

  void set_identity(const RadioIdentity& identity) { identity_ = identity; }
  const RadioIdentity& identity() const { return identity_; }

  chip_sim::NorFlash& common_flash() { return flash_; }
  // Backs the common flash with `path` (see NorFlash::attach_file).
  bool attach_flash_file(const std::string& path, std::string& error) { return flash_.attach_file(path, error); }

  // Queues an event toward the core: delivered in order into the receive
  // buffers the core has handed over. At most kMaxQueuedEvents wait; one
  // more is dropped and reported.
  static constexpr size_t kMaxQueuedEvents = 64;
  void queue_event(uint16_t id, std::vector<uint8_t> payload);

  // The NWP's own clock: while its work runs (a command's end, a step it
  // scheduled) the moment that work was due, else the simulated clock. The
  // core's clock events may run a kernel step after their time; steps
  // chained from the due time keep their latencies exact.
  uint64_t now_cycles() const { return work_cycles_ != 0 ? work_cycles_ : rtos_sim::now_cycles(); }
  // Runs `fn` at `at_cycles` (its now_cycles()), unless the NWP resets first.
  void schedule(uint64_t at_cycles, std::function<void()> fn);

  // Answers the command of `queue` that a handler left for later
  // (Reply::later). Nothing happens when none waits (a reset dropped it).
  void answer_later(NwpQueue queue, Reply reply);
  bool answer_pending(NwpQueue queue) const { return outstanding_[queue].busy && outstanding_[queue].later; }

  // A received Ethernet frame toward the core: into the next data buffer
  // (NwpDataDescriptor + the frame). With none free the NWP holds up to
  // kMaxHeldFrames; one more is dropped and counted (dropped_frames).
  static constexpr size_t kMaxHeldFrames = 4;
  void queue_frame(const std::vector<uint8_t>& frame);
  // Frames dropped since the last reset for want of a data buffer.
  uint64_t dropped_frames() const { return dropped_frames_; }
  // NWP time since its last boot began, in milliseconds.
  uint32_t uptime_ms() const;

  // The run's seed for what the TRNG draws (0: the nominal run: a fixed
  // sequence, never a request to repeat a draw).
  void set_trng_seed(uint64_t seed);
  bool trng_seeded() const { return trng_seed_ != 0; }
  // The next draw of the TRNG's generator.
  uint64_t trng_draw();

  // Test hooks. With answering off, commands are taken (the queue stays
  // busy) but never answered, as by a hung radio firmware. The observer
  // sees each answer with the cycle of its doorbell and the cycle the
  // answer was due (the clock event that writes it may run a kernel step
  // later).
  void set_answering(bool on) { answering_ = on; }
  using AnswerObserver =
      std::function<void(uint16_t id, uint64_t doorbell_cycles, uint64_t answer_cycles, uint32_t status)>;
  void on_answer(AnswerObserver fn) { on_answer_ = std::move(fn); }
  // Sees each event the NWP queues toward the core, at that moment.
  using EventObserver = std::function<void(uint16_t id, uint64_t cycles, const std::vector<uint8_t>& payload)>;
  void on_event(EventObserver fn) { on_event_ = std::move(fn); }
  // Where misuse reports go; by default standard error, as
  // "vumo-sim: NWP: <what>".
  void set_misuse_reporter(std::function<void(const std::string&)> fn) { report_ = std::move(fn); }

  // The host interface's register accesses (the block's model calls these).
  uint32_t read_register(uint32_t offset);
  void write_register(uint32_t offset, uint32_t value);

 private:
  struct Outstanding {
    bool busy = false;
    uint32_t address = 0;
    NwpPacketHeader header{};
    uint64_t doorbell_cycles = 0;
    bool later = false;
    uint16_t response_capacity = 0;
  };
  struct Event {
    uint16_t id;
    std::vector<uint8_t> payload;
  };

  void doorbell(uint32_t address);
  void add_rx_buffer(uint32_t address);
  void complete(uint8_t queue, uint64_t generation, uint64_t due_cycles, Request request);
  void finish(uint8_t queue, uint64_t due_cycles, Reply reply);
  void answer(uint32_t address, NwpPacketHeader header, uint32_t status, const std::vector<uint8_t>& payload);
  void deliver_events();
  void deliver_frames();
  void push_rx(uint32_t address);
  void misuse(NwpHostError code, const std::string& what);
  void set_int(uint32_t bits);
  uint32_t int_status() const;
  void raise_if_unmasked();

  std::vector<std::pair<uint16_t, CommandHandler>> handlers_;
  std::vector<std::function<void()>> reset_hooks_;
  RadioIdentity identity_;
  chip_sim::NorFlash flash_;
  uint64_t trng_seed_ = 0;
  uint64_t trng_state_ = 0;

  // Volatile state, dropped at every reset.
  bool ready_ = false;
  uint64_t generation_ = 0;  // clock events of an earlier boot see another value and do nothing
  Outstanding outstanding_[NwpQueueCount];
  std::deque<uint32_t> rx_buffers_;
  std::deque<uint32_t> data_buffers_;
  std::deque<uint32_t> rx_queue_;
  std::deque<Event> events_;
  std::deque<std::vector<uint8_t>> frames_;
  uint64_t dropped_frames_ = 0;
  uint64_t boot_cycles_ = 0;
  uint64_t work_cycles_ = 0;  // see now_cycles

  // Host interface registers.
  uint32_t int_sticky_ = 0;
  uint32_t int_mask_ = 0;
  uint32_t error_code_ = NwpHostErrorNone;
  uint32_t error_count_ = 0;

  bool answering_ = true;
  AnswerObserver on_answer_;
  EventObserver on_event_;
  std::function<void(const std::string&)> report_;
};

// The chip's one NWP, its host interface attached to the register bus.
Nwp& nwp();

}  // namespace nwp_sim
