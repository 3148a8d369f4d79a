// The NWP's boot, its command dispatcher and its side of the host
// interface: packets read and written in the core's RAM as a bus master,
// the receive queue, interrupts and misuse reports.
#include "nwp/nwp.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chip/irq.h"
#include "chip/nwp_commands.h"
#include "features.h"
#include "model/bus.h"
#include "model/register_map.h"
#include "model/interrupt_line.h"
#include "packet_io.h"
#include "sl_status.h"

// The block's register storage: nwp() attaches HostInterfaceModel over its sizeof bytes, so the
// core's accesses inside it reach read_register and write_register.
NWP_HOST_Type chip_sim_nwp_host;

namespace nwp_sim {
namespace {

// The generator's start in the nominal run.
constexpr uint64_t kNominalTrngState = 0x7E4A0917ull;
// Interrupt bits held in int_sticky_ until INT_CLEAR clears them. RX is not among them:
// int_status() derives it from a non-empty rx_queue_. So writing NWP_INT_RX | NWP_INT_ERROR to
// INT_CLEAR clears only ERROR, and RX stays up while addresses wait.
constexpr uint32_t kStickyInterrupts = NWP_INT_READY | NWP_INT_RESET | NWP_INT_ERROR;

// Each register of NWP_HOST_Type with its offset, its name and its access; the map spans the whole
// struct.
chip_sim::RegisterMap build_host_interface_registers() {
  using chip_sim::Access;
  // Unlike kStickyInterrupts this includes RX, so INT_MASK can enable the receive interrupt.
  constexpr uint32_t kInterrupts = NWP_INT_RX | NWP_INT_READY | NWP_INT_RESET | NWP_INT_ERROR;
  chip_sim::RegisterMap map(sizeof(NWP_HOST_Type));
  map.add(offsetof(NWP_HOST_Type, STATUS), "STATUS", Access::ReadOnly)
      .add(offsetof(NWP_HOST_Type, CONTROL), "CONTROL", Access::WriteOnly, NWP_CONTROL_RESET)
      .add(offsetof(NWP_HOST_Type, CMD_DOORBELL), "CMD_DOORBELL", Access::WriteOnly)
      .add(offsetof(NWP_HOST_Type, RXBUF_DOORBELL), "RXBUF_DOORBELL", Access::WriteOnly)
      .add(offsetof(NWP_HOST_Type, RX_QUEUE), "RX_QUEUE", Access::ReadOnly)
      .add(offsetof(NWP_HOST_Type, INT_STATUS), "INT_STATUS", Access::ReadOnly)
      .add(offsetof(NWP_HOST_Type, INT_MASK), "INT_MASK", Access::ReadWrite, kInterrupts)
      .add(offsetof(NWP_HOST_Type, INT_CLEAR), "INT_CLEAR", Access::WriteOnly, kInterrupts)
      .add(offsetof(NWP_HOST_Type, ERROR_CODE), "ERROR_CODE", Access::ReadOnly)
      .add(offsetof(NWP_HOST_Type, ERROR_COUNT), "ERROR_COUNT", Access::ReadOnly);
  return map;
}

// Forwards every register read and write of the block to the one Nwp that owns it.
class HostInterfaceModel : public chip_sim::MappedModel {
 public:
  explicit HostInterfaceModel(Nwp& owner) : MappedModel("NWP_HOST", build_host_interface_registers()), owner_(owner) {}
  uint32_t read(uint32_t offset) override { return owner_.read_register(offset); }
  void write(uint32_t offset, uint32_t value) override { owner_.write_register(offset, value); }

 private:
  Nwp& owner_;
};

// Sets the NWP's work clock for one piece of work.
class WorkClock {
 public:
  // Sets the clock to `due` for this object's lifetime and restores the saved value afterwards.
  // Nested work, such as schedule() from inside a handler, gives back the outer due time. After
  // the outermost work work_cycles_ is 0 again, so now_cycles() falls back to the simulated clock.
  WorkClock(uint64_t& clock, uint64_t due) : clock_(clock), saved_(clock) { clock_ = due; }
  ~WorkClock() { clock_ = saved_; }
  WorkClock(const WorkClock&) = delete;
  WorkClock& operator=(const WorkClock&) = delete;

 private:
  uint64_t& clock_;
  uint64_t saved_;
};

// Ten characters plus the terminator fit in 16 bytes; for example, 0x1CCA1 prints as "0x0001CCA1".
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

// The firmware version and the nominal TRNG state are set before register_features, so handlers
// and reset hooks registered there find them in place.
Nwp::Nwp() : flash_("NWP common flash", kCommonFlashGeometry, chip_sim::device_power_rail()) {
  identity_.firmware = kFirmwareVersion;
  set_trng_seed(0);
  register_features(*this);
}

// Handlers stay in registration order and are never removed; dispatch searches them linearly by
// id.
void Nwp::register_command(uint16_t id, CommandHandler handler) {
  for (const auto& [known, unused] : handlers_) {
    if (known == id) {
      std::fprintf(stderr, "vumo-sim: NWP: command 0x%04X registered twice: each feature owns its own ids\n", id);
      std::abort();
    }
  }
  handlers_.emplace_back(id, std::move(handler));
}

// trng_seeded() tests trng_seed_, not the state, so seed 0 still draws a sequence, from
// kNominalTrngState. Setting the same seed again replays the same sequence. power_on_reset leaves
// the state alone, so draws continue across resets.
void Nwp::set_trng_seed(uint64_t seed) {
  trng_seed_ = seed;
  trng_state_ = seed != 0 ? seed : kNominalTrngState;
}

// Each draw adds the constant to the state, wrapping modulo 2^64, and scrambles the sum with two
// xor-shift-multiply rounds and a final xor-shift; equal states give equal draws.
uint64_t Nwp::trng_draw() {
  // splitmix64
  uint64_t z = (trng_state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Hooks run in registration order at every reset, chip power-on included.
void Nwp::on_reset(std::function<void()> fn) { reset_hooks_.push_back(std::move(fn)); }

// Clears the host registers that power_on_reset keeps. After a CONTROL reset, ERROR_CODE,
// ERROR_COUNT, INT_MASK and the sticky bits survive; after chip power-on they start from zero. The
// sticky bits then get RESET again from power_on_reset.
void Nwp::chip_power_on() {
  int_sticky_ = 0;
  int_mask_ = 0;
  error_code_ = NwpHostErrorNone;
  error_count_ = 0;
  power_on_reset();
}

// The generation goes up first, so every clock event already scheduled (command completions,
// schedule() work, an earlier boot) sees a new value and does nothing. Hooks run only after the
// volatile state is cleared. boot_cycles_ takes the work clock when a reset happens inside NWP
// work.
void Nwp::power_on_reset() {
  generation_++;
  ready_ = false;
  for (auto& o : outstanding_) o = Outstanding{};
  rx_buffers_.clear();
  data_buffers_.clear();
  rx_queue_.clear();
  events_.clear();
  frames_.clear();
  dropped_frames_ = 0;
  boot_cycles_ = now_cycles();
  for (auto& hook : reset_hooks_) hook();
  set_int(NWP_INT_RESET);
  uint64_t generation = generation_;
  // A reset at cycle C brings READY at C + kBootCycles. A second reset at C + 10 bumps the
  // generation, so the first event returns and READY comes at C + 10 + kBootCycles.
  rtos_sim::schedule_chip_event(rtos_sim::now_cycles() + kBootCycles, [this, generation] {
    if (generation != generation_) return;
    ready_ = true;
    set_int(NWP_INT_READY);
  });
}

// Misuse reports with NwpHostErrorNone only report: ERROR_CODE is unchanged and no ERROR interrupt
// is raised. The observer sees the event before it is queued, and delivery happens at once if a
// receive buffer waits.
void Nwp::queue_event(uint16_t id, std::vector<uint8_t> payload) {
  if (!ready_) {
    misuse(NwpHostErrorNone, "event " + hex(id) + " raised while the NWP is not running: dropped");
    return;
  }
  if (events_.size() >= kMaxQueuedEvents) {
    misuse(NwpHostErrorNone, "event " + hex(id) + " dropped: " + std::to_string(kMaxQueuedEvents) +
                                 " events already wait for receive buffers (does the core hand its buffers back?)");
    return;
  }
  if (on_event_) on_event_(id, now_cycles(), payload);
  events_.push_back({id, std::move(payload)});
  deliver_events();
}

// A read of RX_QUEUE pops the address, so each answer or event is handed over once. An empty queue
// reads 0, never a valid packet address. The RX bit of INT_STATUS falls when the last address is
// read.
uint32_t Nwp::read_register(uint32_t offset) {
  switch (offset) {
    case offsetof(NWP_HOST_Type, STATUS): return ready_ ? NWP_STATUS_READY : 0;
    case offsetof(NWP_HOST_Type, RX_QUEUE): {
      if (rx_queue_.empty()) return 0;
      uint32_t address = rx_queue_.front();
      rx_queue_.pop_front();
      return address;
    }
    case offsetof(NWP_HOST_Type, INT_STATUS): return int_status();
    case offsetof(NWP_HOST_Type, INT_MASK): return int_mask_;
    case offsetof(NWP_HOST_Type, ERROR_CODE): return error_code_;
    case offsetof(NWP_HOST_Type, ERROR_COUNT): return error_count_;
    default: return 0;  // write-only registers read as 0
  }
}

// A CONTROL write without the RESET bit does nothing. A mask write raises the interrupt at once if
// a pending bit becomes unmasked.
void Nwp::write_register(uint32_t offset, uint32_t value) {
  switch (offset) {
    case offsetof(NWP_HOST_Type, CONTROL):
      if (value & NWP_CONTROL_RESET) power_on_reset();
      return;
    case offsetof(NWP_HOST_Type, CMD_DOORBELL): doorbell(value); return;
    case offsetof(NWP_HOST_Type, RXBUF_DOORBELL): add_rx_buffer(value); return;
    case offsetof(NWP_HOST_Type, INT_MASK):
      int_mask_ = value;
      raise_if_unmasked();
      return;
    case offsetof(NWP_HOST_Type, INT_CLEAR): int_sticky_ &= ~(value & kStickyInterrupts); return;
    default: return;  // read-only registers ignore writes
  }
}

// Checks run in order: ready, address, magic, header, handler, queue, busy. Refusals before a
// handler is found leave the packet unanswered, except header faults with a believable capacity.
// An unknown id or the wrong queue is answered with an error status and leaves the queue's slot
// free. A busy queue or a not-ready NWP leaves the packet untouched.
void Nwp::doorbell(uint32_t address) {
  if (!ready_) {
    misuse(NwpHostErrorNotReady, "command doorbell " + hex(address) +
                                     " before the NWP is ready: wait for STATUS.READY (the command is ignored)");
    return;
  }
  if (!packet_address_valid(address)) {
    misuse(NwpHostErrorBadAddress, "command doorbell with address " + hex(address) +
                                       ": a packet must be 4-byte aligned, non-null, within 32-bit space");
    return;
  }
  NwpPacketHeader header = read_header(address);
  if (header.magic != NWP_PACKET_MAGIC) {
    misuse(NwpHostErrorMalformed,
           "command packet at " + hex(address) + " has magic " + hex(header.magic) + ": not a packet (ignored)");
    return;
  }
  const char* fault = command_header_fault(header);
  if (fault != nullptr) {
    misuse(NwpHostErrorMalformed, "command packet at " + hex(address) + " refused: " + fault);
    // Answer only when the buffer's size is believable.
    if (header.capacity <= NWP_MAX_PAYLOAD) answer(address, header, SL_STATUS_SI91X_MALFORMED_PACKET, {});
    return;
  }
  auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.first == header.id; });
  if (it == handlers_.end()) {
    misuse(NwpHostErrorUnknownCommand, "command " + hex(header.id) + " is served by no feature of the NWP");
    answer(address, header, SL_STATUS_SI91X_COMMAND_NOT_SUPPORTED, {});
    return;
  }
  const CommandHandler& handler = it->second;
  if (header.queue != handler.queue) {
    misuse(NwpHostErrorMalformed, "command " + hex(header.id) + " sent on queue " + std::to_string(header.queue) +
                                      ", it belongs to queue " + std::to_string(handler.queue));
    answer(address, header, SL_STATUS_SI91X_MALFORMED_PACKET, {});
    return;
  }
  Outstanding& slot = outstanding_[header.queue];
  if (slot.busy) {
    misuse(NwpHostErrorQueueBusy, "command " + hex(header.id) + " on queue " + std::to_string(header.queue) +
                                      " while command " + hex(slot.header.id) +
                                      " is unanswered: one command per queue (the new one is ignored)");
    return;
  }
  // The payload is copied at the doorbell, so later writes to the core's buffer do not change the
  // request. The slot holds the header and the address for the answer.
  Request request{header.id, header.queue, read_payload(address, header.length), header.capacity};
  slot = Outstanding{true, address, header, rtos_sim::now_cycles()};
  if (!answering_) return;  // a hung radio firmware: the queue stays busy
  // The latency counts from the doorbell's simulated time; for example, an identity query is
  // answered kQueryCycles later (40 + 20 µs).
  uint64_t at = rtos_sim::now_cycles() + handler.latency_cycles(request);
  uint8_t queue = header.queue;
  uint64_t generation = generation_;
  rtos_sim::schedule_chip_event(at, [this, queue, generation, at, request = std::move(request)]() mutable {
    complete(queue, generation, at, std::move(request));
  });
}

// The handler was found at the doorbell, and handlers_ is only ever appended to, so this search
// finds it again. During run, now_cycles() reads due_cycles, so work scheduled from it chains from
// the exact due time. A later reply keeps the slot busy and stores the capacity for finish.
void Nwp::complete(uint8_t queue, uint64_t generation, uint64_t due_cycles, Request request) {
  if (generation != generation_) return;  // reset since: the command is gone
  WorkClock clock(work_cycles_, due_cycles);
  auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.first == request.id; });
  Reply reply = it->second.run(request);
  if (reply.later) {
    outstanding_[queue].later = true;
    outstanding_[queue].response_capacity = request.response_capacity;
    return;
  }
  finish(queue, due_cycles, std::move(reply));
}

// Takes now_cycles(), the due time of the scheduled work it is called from, as the answer's cycle.
void Nwp::answer_later(NwpQueue queue, Reply reply) {
  if (!answer_pending(queue)) return;
  finish(queue, now_cycles(), std::move(reply));
}

// Work scheduled before a reset is dropped by the generation check; fn runs with the work clock at
// at_cycles.
void Nwp::schedule(uint64_t at_cycles, std::function<void()> fn) {
  uint64_t generation = generation_;
  rtos_sim::schedule_chip_event(at_cycles, [this, generation, at_cycles, fn = std::move(fn)] {
    if (generation != generation_) return;
    WorkClock clock(work_cycles_, at_cycles);
    fn();
  });
}

// The slot is copied and freed before the answer is written, so the queue takes a new command at
// once. An oversized payload is replaced by an error status with no payload, and the observer sees
// that status.
void Nwp::finish(uint8_t queue, uint64_t due_cycles, Reply reply) {
  Outstanding slot = outstanding_[queue];
  outstanding_[queue] = Outstanding{};
  uint16_t capacity = slot.later ? slot.response_capacity : slot.header.capacity;
  if (reply.payload.size() > capacity) {
    misuse(NwpHostErrorNone, "response to command " + hex(slot.header.id) + " is " +
                                 std::to_string(reply.payload.size()) + " bytes, the buffer has room for " +
                                 std::to_string(capacity) + ": answered with an error");
    reply = Reply{SL_STATUS_SI91X_MALFORMED_PACKET, {}};
  }
  if (on_answer_) on_answer_(slot.header.id, slot.doorbell_cycles, due_cycles, reply.status);
  answer(slot.address, slot.header, reply.status, reply.payload);
}

// The response overwrites the request in place at the same address: same id and queue, with kind,
// status and length replaced.
void Nwp::answer(uint32_t address, NwpPacketHeader header, uint32_t status, const std::vector<uint8_t>& payload) {
  header.kind = NWP_PACKET_RESPONSE;
  header.status = status;
  header.length = static_cast<uint16_t>(payload.size());
  write_packet(address, header, payload);
  push_rx(address);
}

// Event and data buffers share the NWP_MAX_RX_BUFFERS limit. The buffer's own header kind sorts
// it: DATA goes to the frames, anything else to the events.
void Nwp::add_rx_buffer(uint32_t address) {
  if (!ready_) {
    misuse(NwpHostErrorNotReady, "receive buffer " + hex(address) + " handed over before the NWP is ready (ignored)");
    return;
  }
  if (!packet_address_valid(address)) {
    misuse(NwpHostErrorBadAddress, "receive buffer with address " + hex(address) +
                                       ": a buffer must be 4-byte aligned, non-null, within 32-bit space");
    return;
  }
  if (rx_buffers_.size() + data_buffers_.size() >= NWP_MAX_RX_BUFFERS) {
    misuse(NwpHostErrorTooManyBuffers, "receive buffer " + hex(address) + " refused: the NWP already holds " +
                                           std::to_string(NWP_MAX_RX_BUFFERS));
    return;
  }
  if (read_header(address).kind == NWP_PACKET_DATA) {
    data_buffers_.push_back(address);
    deliver_frames();
  } else {
    rx_buffers_.push_back(address);
    deliver_events();
  }
}

// Frames heard while not ready are neither held nor counted. A fifth frame waiting for a data
// buffer is counted in dropped_frames_.
void Nwp::queue_frame(const std::vector<uint8_t>& frame) {
  if (!ready_) return;  // a radio that is not running hears nothing
  if (frames_.size() >= kMaxHeldFrames) {
    dropped_frames_++;
    return;
  }
  NwpDataDescriptor descriptor{};
  descriptor.length = static_cast<uint16_t>(frame.size());
  std::vector<uint8_t> packet = bytes_of(descriptor);
  packet.insert(packet.end(), frame.begin(), frame.end());
  frames_.push_back(std::move(packet));
  deliver_frames();
}

// The front frame goes into the front data buffer. A buffer too small for it is consumed without
// an answer, and the frame waits for the next buffer. Events handle the same case the other way
// round.
void Nwp::deliver_frames() {
  while (!frames_.empty() && !data_buffers_.empty()) {
    uint32_t address = data_buffers_.front();
    data_buffers_.pop_front();
    NwpPacketHeader header = read_header(address);
    std::vector<uint8_t>& packet = frames_.front();
    if (header.capacity > NWP_MAX_PAYLOAD || packet.size() > header.capacity) {
      misuse(NwpHostErrorNone, "data buffer at " + hex(address) + " has room for " + std::to_string(header.capacity) +
                                   " bytes, a frame and its descriptor take up to " +
                                   std::to_string(sizeof(NwpDataDescriptor) + NWP_ETHERNET_MAX_FRAME) +
                                   ": buffer dropped (give the NWP larger data buffers)");
      continue;
    }
    NwpPacketHeader out{NWP_PACKET_MAGIC, NWP_PACKET_DATA, 0, NwpEventWifiData, 0, 0,
                        static_cast<uint16_t>(packet.size()), header.capacity};
    write_packet(address, out, packet);
    frames_.pop_front();
    push_rx(address);
  }
}

// Whole milliseconds, truncated, since the last reset began; the boot takes 32 of them.
uint32_t Nwp::uptime_ms() const {
  return static_cast<uint32_t>((now_cycles() - boot_cycles_) / cycles_from_us(1000));
}

// A buffer claiming more than NWP_MAX_PAYLOAD is discarded and the event waits. A buffer merely
// too small for the event is put back at the front and the event is discarded, so later, smaller
// events can still use it. Events leave in queue order.
void Nwp::deliver_events() {
  while (!events_.empty() && !rx_buffers_.empty()) {
    uint32_t address = rx_buffers_.front();
    rx_buffers_.pop_front();
    NwpPacketHeader header = read_header(address);
    Event& event = events_.front();
    if (header.capacity > NWP_MAX_PAYLOAD) {
      misuse(NwpHostErrorMalformed, "receive buffer at " + hex(address) + " claims " +
                                        std::to_string(header.capacity) + " bytes, more than a packet holds: dropped");
      continue;
    }
    if (event.payload.size() > header.capacity) {
      misuse(NwpHostErrorNone, "event " + hex(event.id) + " of " + std::to_string(event.payload.size()) +
                                   " bytes does not fit a receive buffer of " + std::to_string(header.capacity) +
                                   ": event dropped (give the NWP larger buffers)");
      rx_buffers_.push_front(address);
      events_.pop_front();
      continue;
    }
    NwpPacketHeader out{NWP_PACKET_MAGIC, NWP_PACKET_EVENT, 0, event.id, 0, 0,
                        static_cast<uint16_t>(event.payload.size()), header.capacity};
    write_packet(address, out, event.payload);
    events_.pop_front();
    push_rx(address);
  }
}

// A non-empty rx_queue_ sets the RX bit of INT_STATUS, so the interrupt rises here if RX is
// unmasked.
void Nwp::push_rx(uint32_t address) {
  rx_queue_.push_back(address);
  raise_if_unmasked();
}

// Only codes other than None count as errors: ERROR_CODE keeps the latest one, ERROR_COUNT grows,
// and ERROR rises. Every misuse is reported.
void Nwp::misuse(NwpHostError code, const std::string& what) {
  if (code != NwpHostErrorNone) {
    error_code_ = code;
    error_count_++;
    set_int(NWP_INT_ERROR);
  }
  if (report_) {
    report_(what);
  } else {
    std::fprintf(stderr, "vumo-sim: NWP: %s\n", what.c_str());
  }
}

void Nwp::set_int(uint32_t bits) {
  int_sticky_ |= bits;
  raise_if_unmasked();
}

uint32_t Nwp::int_status() const { return int_sticky_ | (rx_queue_.empty() ? 0 : NWP_INT_RX); }

// This only raises the line; it is called after each change that can add a pending bit.
void Nwp::raise_if_unmasked() {
  if (int_status() & int_mask_) chip_sim::raise_interrupt(ChipIrqNwp);
}

// Built once, on the first call; the NWP and its model are never destroyed.
Nwp& nwp() {
  static Nwp* instance = [] {
    rtos_sim::HostScope host;
    auto* n = new Nwp();  // the host's heap; lives as long as the process
    static HostInterfaceModel model(*n);
    chip_sim::attach(&chip_sim_nwp_host, sizeof chip_sim_nwp_host, &model);
    return n;
  }();
  return *instance;
}

namespace {
// The block answers from the program's start, like every other block.
struct Attach {
  // Calls nwp() at static initialization, so the host interface is attached before anything else
  // runs.
  Attach() { nwp(); }
} g_attach;
}  // namespace

}  // namespace nwp_sim
