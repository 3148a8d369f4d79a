/*
 * Models the processor core's system blocks: NVIC accesses go straight to the simulated core's
 * interrupt lines and priorities through the port_irq calls, SysTick and DWT derive their counters
 * from the core's cycle clock, and SCB keeps fault status latches and turns a keyed AIRCR reset
 * request into the reset hook or a process exit. Each block is a MappedModel whose RegisterMap
 * gives the bits a write may set, and all five are attached to their global register structures
 * during static initialization. The firmware's exception handlers live in one table that SysTick,
 * exception_handler and reset_core_blocks share.
 */
#include "model/core_model.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "FreeRTOS.h"
#include "model/bus.h"
#include "model/fault_model.h"
#include "model/guest_error.h"
#include "model/register_map.h"
#include "rtos_port.h"
#include "rtos_sim.h"

// The register blocks the firmware addresses; each gets its model in MappedModels' constructor.
// The NVIC's latches go unused, since its model reads and writes the simulated core's state
// instead.
NVIC_Type chip_sim_nvic;
SCB_Type chip_sim_scb;
SysTick_Type chip_sim_systick;
DWT_Type chip_sim_dwt;
CoreDebug_Type chip_sim_core_debug;

namespace chip_sim {
namespace {

// Indexed by system exception number; filled by chip_set_exception_handler, cleared by
// reset_core_blocks, read by exception_handler and SysTickModel::apply.
ChipHandler g_exception_handlers[16];
// When set, a keyed AIRCR reset request calls this instead of ending the process.
std::function<void()> g_reset_hook;

// Installed as the SysTick handler whenever SysTick is off or the firmware has no SysTick handler,
// so a tick always has something to call.
void ignore_tick() {}

// Bits of the core's registers a write may set. What the simulated core
// does not have is 0: no vector table relocation (handlers are installed
// with chip_set_irq_handler), no sleep modes, no pending of system
// exceptions through ICSR, no debugger. Priorities keep their top 6 bits.
constexpr uint32_t kPriorityBits = 0xFCFCFCFCu;
// Words of 32 line bits that hold real lines; kNvicWords is how many words each bank's map covers.
constexpr uint32_t kLineWords = PORT_IRQ_LINES / 32;
constexpr uint32_t kNvicWords = 8;

// One bank of NVIC bit registers (a bit per line): the words with lines,
// then the ones past the last line.
void add_line_bank(RegisterMap& map, uint32_t offset, const char* name, Access access) {
  // The words holding lines take any bits, the rest take none and are numbered on from kLineWords:
  // with 64 lines, ISER[0] and ISER[1] take any mask, ISER[2]..ISER[7] take 0.
  map.add_array(offset, kLineWords, 4, name, access, ~0u)
      .add_array(offset + 4 * kLineWords, kNvicWords - kLineWords, 4, name, access, 0u, kLineWords);
}

RegisterMap build_nvic_registers() {
  RegisterMap map(sizeof(NVIC_Type));
  add_line_bank(map, offsetof(NVIC_Type, ISER), "ISER[%u]", Access::ReadWrite);
  add_line_bank(map, offsetof(NVIC_Type, ICER), "ICER[%u]", Access::ReadWrite);
  add_line_bank(map, offsetof(NVIC_Type, ISPR), "ISPR[%u]", Access::ReadWrite);
  add_line_bank(map, offsetof(NVIC_Type, ICPR), "ICPR[%u]", Access::ReadWrite);
  add_line_bank(map, offsetof(NVIC_Type, IABR), "IABR[%u]", Access::ReadOnly);
  // The gaps between banks are reserved, and each IPR word holds four one-byte priorities, of
  // which kPriorityBits keeps the top 6 bits.
  map.reserve(offsetof(NVIC_Type, reserved0), sizeof(NVIC_Type::reserved0))
      .reserve(offsetof(NVIC_Type, reserved1), sizeof(NVIC_Type::reserved1))
      .reserve(offsetof(NVIC_Type, reserved2), sizeof(NVIC_Type::reserved2))
      .reserve(offsetof(NVIC_Type, reserved3), sizeof(NVIC_Type::reserved3))
      .reserve(offsetof(NVIC_Type, reserved4), sizeof(NVIC_Type::reserved4))
      .add_array(offsetof(NVIC_Type, IPR), PORT_IRQ_LINES / 4, 4, "IPR[%u]", Access::ReadWrite, kPriorityBits);
  return map;
}

RegisterMap build_scb_registers() {
  constexpr uint32_t kMemManageStatus = SCB_CFSR_IACCVIOL | SCB_CFSR_DACCVIOL | SCB_CFSR_MUNSTKERR |
                                        SCB_CFSR_MSTKERR | SCB_CFSR_MLSPERR | SCB_CFSR_MMARVALID;
  constexpr uint32_t kBusStatus = SCB_CFSR_IBUSERR | SCB_CFSR_PRECISERR | SCB_CFSR_IMPRECISERR | SCB_CFSR_UNSTKERR |
                                  SCB_CFSR_STKERR | SCB_CFSR_LSPERR | SCB_CFSR_BFARVALID;
  constexpr uint32_t kUsageStatus = SCB_CFSR_UNDEFINSTR | SCB_CFSR_INVSTATE | SCB_CFSR_INVPC | SCB_CFSR_NOCP |
                                    SCB_CFSR_UNALIGNED | SCB_CFSR_DIVBYZERO;
  constexpr uint32_t kHardFaultStatus = 1u << 1 | 1u << 30 | 1u << 31;  // VECTTBL, FORCED, DEBUGEVT
  constexpr uint32_t kPriorityGroup = 7u << 8;
  RegisterMap map(sizeof(SCB_Type));
  // A mask of 0 (ICSR, VTOR, SCR, DFSR, AFSR) makes the register's writes set nothing; the AIRCR
  // mask keeps the key halfword, PRIGROUP and SYSRESETREQ.
  map.add(offsetof(SCB_Type, CPUID), "CPUID", Access::ReadOnly)
      .add(offsetof(SCB_Type, ICSR), "ICSR", Access::ReadWrite, 0u)
      .add(offsetof(SCB_Type, VTOR), "VTOR", Access::ReadWrite, 0u)
      .add(offsetof(SCB_Type, AIRCR), "AIRCR", Access::ReadWrite, 0xFFFF0000u | kPriorityGroup | SCB_AIRCR_SYSRESETREQ)
      .add(offsetof(SCB_Type, SCR), "SCR", Access::ReadWrite, 0u)
      .add(offsetof(SCB_Type, CCR), "CCR", Access::ReadWrite, SCB_CCR_DIV_0_TRP)
      // Exceptions 7..10 and 13 are reserved: their priority bytes too.
      .add(offsetof(SCB_Type, SHPR[0]), "SHPR[0]", Access::ReadWrite, kPriorityBits & 0x00FFFFFFu)
      .add(offsetof(SCB_Type, SHPR[1]), "SHPR[1]", Access::ReadWrite, kPriorityBits & 0xFF000000u)
      .add(offsetof(SCB_Type, SHPR[2]), "SHPR[2]", Access::ReadWrite, kPriorityBits & 0xFFFF00FFu)
      .add(offsetof(SCB_Type, SHCSR), "SHCSR", Access::ReadWrite,
           SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA)
      .add(offsetof(SCB_Type, CFSR), "CFSR", Access::ReadWrite, kMemManageStatus | kBusStatus | kUsageStatus)
      .add(offsetof(SCB_Type, HFSR), "HFSR", Access::ReadWrite, kHardFaultStatus)
      .add(offsetof(SCB_Type, DFSR), "DFSR", Access::ReadWrite, 0u)
      .add(offsetof(SCB_Type, MMFAR), "MMFAR", Access::ReadWrite)
      .add(offsetof(SCB_Type, BFAR), "BFAR", Access::ReadWrite)
      .add(offsetof(SCB_Type, AFSR), "AFSR", Access::ReadWrite, 0u);
  return map;
}

RegisterMap build_systick_registers() {
  constexpr uint32_t kCounterBits = 0xFFFFFFu;
  RegisterMap map(sizeof(SysTick_Type));
  map.add(offsetof(SysTick_Type, CTRL), "CTRL", Access::ReadWrite,
          SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT | SysTick_CTRL_CLKSOURCE | SysTick_CTRL_COUNTFLAG)
      .add(offsetof(SysTick_Type, LOAD), "LOAD", Access::ReadWrite, kCounterBits)
      .add(offsetof(SysTick_Type, VAL), "VAL", Access::ReadWrite, kCounterBits)
      .add(offsetof(SysTick_Type, CALIB), "CALIB", Access::ReadOnly);
  return map;
}

RegisterMap build_dwt_registers() {
  RegisterMap map(sizeof(DWT_Type));
  map.add(offsetof(DWT_Type, CTRL), "CTRL", Access::ReadWrite, DWT_CTRL_CYCCNTENA)
      .add(offsetof(DWT_Type, CYCCNT), "CYCCNT", Access::ReadWrite);
  return map;
}

RegisterMap build_core_debug_registers() {
  RegisterMap map(sizeof(CoreDebug_Type));
  map.add(offsetof(CoreDebug_Type, DHCSR), "DHCSR", Access::ReadWrite, 0u)
      .add(offsetof(CoreDebug_Type, DCRSR), "DCRSR", Access::WriteOnly, 0u)
      .add(offsetof(CoreDebug_Type, DCRDR), "DCRDR", Access::ReadWrite, 0u)
      .add(offsetof(CoreDebug_Type, DEMCR), "DEMCR", Access::ReadWrite, CoreDebug_DEMCR_TRCENA);
  return map;
}

class NvicModel : public MappedModel {
 public:
  NvicModel() : MappedModel("NVIC", build_nvic_registers()) {}
  uint32_t read(uint32_t offset) override {
    uint32_t group = (offset & 0x7F) / 4;  // 32 lines per word
    // Offsets below 0x280 cover the five bit banks; offset / 0x80 picks the bank, with the set and
    // clear registers of a pair reading the same state.
    if (offset < 0x280) {
      uint32_t bits = 0;
      for (uint32_t i = 0; i < 32; i++) {
        uint32_t irq = group * 32 + i;
        // Bits past the last line read 0.
        if (irq >= PORT_IRQ_LINES) break;
        bool set = false;
        switch (offset / 0x80) {
          case 0:
          case 1: set = port_irq_is_enabled(irq); break;
          case 2:
          case 3: set = port_irq_is_pending(irq); break;
          // IABR shows only the line now being handled, whose exception number is the line plus
          // 16.
          case 4: set = port_get_ipsr() == irq + 16; break;
        }
        if (set) bits |= 1u << i;
      }
      return bits;
    }
    if (offset >= 0x300 && offset < 0x380) {
      uint32_t first = (offset - 0x300);  // four interrupts per word
      uint32_t v = 0;
      for (uint32_t i = 0; i < 4; i++) v |= uint32_t{port_irq_get_priority(first + i)} << (8 * i);
      return v;
    }
    // Any other offset reads 0.
    return 0;
  }

  void write(uint32_t offset, uint32_t value) override {
    if (offset < 0x200) {
      uint32_t group = (offset & 0x7F) / 4;
      for (uint32_t i = 0; i < 32; i++) {
        if (!(value & (1u << i))) continue;
        uint32_t irq = group * 32 + i;
        if (irq >= PORT_IRQ_LINES) break;
        switch (offset / 0x80) {
          case 0: port_irq_enable(irq); break;
          case 1: port_irq_disable(irq); break;
          case 2: port_irq_set_pending(irq); break;
          case 3: port_irq_clear_pending(irq); break;
        }
      }
      return;
    }
    if (offset >= 0x300 && offset < 0x380) {
      uint32_t first = offset - 0x300;
      // Each byte of `value` sets one line's priority in the simulated core, the low byte for the
      // first line; no latch keeps it.
      for (uint32_t i = 0; i < 4; i++) port_irq_set_priority(first + i, static_cast<uint8_t>(value >> (8 * i)));
    }
  }
};

class ScbModel : public MappedModel {
 public:
  ScbModel() : MappedModel("SCB", build_scb_registers()) {}
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(SCB_Type, CPUID)) return 0x410FC241;  // Cortex-M4 r0p1
    return Model::read(offset);
  }
  void write(uint32_t offset, uint32_t value) override {
    // Write-one-to-clear, so writing back the value just read clears exactly the faults it showed.
    if (offset == offsetof(SCB_Type, CFSR) || offset == offsetof(SCB_Type, HFSR)) {
      reg(offset).latch &= ~value;  // status bits clear when written with 1
      return;
    }
    if (offset == offsetof(SCB_Type, AIRCR)) {
      // A write whose top halfword is not the key changes nothing and is reported as the guest's
      // error.
      if ((value & 0xFFFF0000u) != SCB_AIRCR_VECTKEY) {
        // The core ignores the write: a reset request that never comes.
        report_guest_error(*this, offset, "AIRCR", "write without the key 0x05FA in bits 16..31 (ignored)");
        return;
      }
      // The reset runs before the latch is stored; with no hook it never returns.
      if (value & SCB_AIRCR_SYSRESETREQ) system_reset();
      // Only the low halfword is kept, so the key never reads back.
      reg(offset).latch = value & 0x0000FFFFu;
      return;
    }
    Model::write(offset, value);
  }

 private:
  static void system_reset() {
    if (g_reset_hook) {
      g_reset_hook();
      return;
    }
    // _exit skips the flushing of stdio buffers, so pending output is written first.
    std::fflush(nullptr);
    _exit(kResetExitStatus);
  }
};

class SysTickModel : public MappedModel {
 public:
  SysTickModel() : MappedModel("SysTick", build_systick_registers()) {}
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(SysTick_Type, VAL)) {
      uint32_t load = reg(offsetof(SysTick_Type, LOAD)).latch & 0xFFFFFFu;
      // Disabled, VAL holds what the last write left, which is always 0.
      if (!(reg(offsetof(SysTick_Type, CTRL)).latch & SysTick_CTRL_ENABLE)) return reg(offset).latch;
      // The count follows the cycle clock while enabled: with LOAD 9 it reads 9 at cycle 0, 0 at
      // cycle 9, and 9 again at cycle 10.
      return load - static_cast<uint32_t>(rtos_sim::now_cycles() % (uint64_t{load} + 1));
    }
    if (offset == offsetof(SysTick_Type, CALIB)) return 0;
    return Model::read(offset);
  }
  void write(uint32_t offset, uint32_t value) override {
    // Any write clears the counter, whatever the value.
    if (offset == offsetof(SysTick_Type, VAL)) {
      reg(offset).latch = 0;
      return;
    }
    Model::write(offset, value);
    // Only a CTRL write re-applies the tick, so a LOAD change is checked at the next CTRL write.
    if (offset == offsetof(SysTick_Type, CTRL)) apply();
  }

  void apply() {
    uint32_t ctrl = reg(offsetof(SysTick_Type, CTRL)).latch;
    bool on = (ctrl & SysTick_CTRL_ENABLE) && (ctrl & SysTick_CTRL_TICKINT);
    if (!on) {
      port_set_systick_handler(ignore_tick);
      return;
    }
    // The simulated core ticks once a millisecond; SysTick counts the core
    // clock from its reload value down to zero.
    uint32_t load = reg(offsetof(SysTick_Type, LOAD)).latch & 0xFFFFFFu;
    // The simulated tick has a fixed period, so SysTick must count the core clock with a period of
    // exactly one tick.
    configASSERT((ctrl & SysTick_CTRL_CLKSOURCE) && uint64_t{load} + 1 == rtos_sim::kCyclesPerTick);
    ChipHandler h = g_exception_handlers[ChipExceptionSysTick];
    port_set_systick_handler(h ? h : ignore_tick);
  }
};

class DwtModel : public MappedModel {
 public:
  DwtModel() : MappedModel("DWT", build_dwt_registers()) {}
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(DWT_Type, CYCCNT)) {
      if (!counting()) return reg(offset).latch;
      // While counting, CYCCNT is the cycles since base_: base_ 1000 and cycle counter 1500 read
      // 500.
      return port_cycle_counter() - base_;
    }
    return Model::read(offset);
  }
  void write(uint32_t offset, uint32_t value) override {
    if (offset == offsetof(DWT_Type, CYCCNT)) {
      // Moves base_ so the count goes on from `value`; the latch keeps `value` for when counting
      // is off.
      base_ = port_cycle_counter() - value;
      reg(offset).latch = value;
      return;
    }
    // These checks read the old CTRL, so they must come before Model::write stores the new one.
    if (offset == offsetof(DWT_Type, CTRL) && counting() && !(value & DWT_CTRL_CYCCNTENA)) {
      reg(offsetof(DWT_Type, CYCCNT)).latch = port_cycle_counter() - base_;  // the count stops
    }
    if (offset == offsetof(DWT_Type, CTRL) && !counting() && (value & DWT_CTRL_CYCCNTENA)) {
      // Resumes from the frozen count: 500 frozen and enabled again at cycle 3000 gives base_
      // 2500, so cycle 3100 reads 600.
      base_ = port_cycle_counter() - reg(offsetof(DWT_Type, CYCCNT)).latch;
    }
    Model::write(offset, value);
  }

  // Called after reset zeroes the block, so CTRL is off and the count restarts from 0.
  void power_on() { base_ = 0; }

 private:
  bool counting() { return (reg(offsetof(DWT_Type, CTRL)).latch & DWT_CTRL_CYCCNTENA) != 0; }
  // The cycle-counter value at which CYCCNT would read 0; unsigned, so the difference wraps modulo
  // 2^32.
  uint32_t base_ = 0;
};

class CoreDebugModel : public MappedModel {
 public:
  CoreDebugModel() : MappedModel("CoreDebug", build_core_debug_registers()) {}
  uint32_t read(uint32_t offset) override {
    // DHCSR reads 1 while a debugger is attached and 0 otherwise; writes are kept but never read
    // back here.
    if (offset == offsetof(CoreDebug_Type, DHCSR)) return port_debugger_attached() ? 1u : 0u;
    return Model::read(offset);
  }
};

struct MappedModels {
  NvicModel nvic;
  ScbModel scb;
  SysTickModel systick;
  DwtModel dwt;
  CoreDebugModel core_debug;
  // Runs during static initialization, so every core block has its model before any firmware
  // access.
  MappedModels() {
    attach(&chip_sim_nvic, sizeof chip_sim_nvic, &nvic);
    attach(&chip_sim_scb, sizeof chip_sim_scb, &scb);
    attach(&chip_sim_systick, sizeof chip_sim_systick, &systick);
    attach(&chip_sim_dwt, sizeof chip_sim_dwt, &dwt);
    attach(&chip_sim_core_debug, sizeof chip_sim_core_debug, &core_debug);
  }
};

MappedModels g_core_blocks;

}  // namespace

ChipHandler exception_handler(uint32_t exception_number) {
  // Numbers past the 16 system exceptions give null.
  return exception_number < 16 ? g_exception_handlers[exception_number] : nullptr;
}

void set_reset_hook(std::function<void()> hook) { g_reset_hook = std::move(hook); }

void reset_core_blocks() {
  // Clears every installed vector, then zeroes the four blocks' memory directly, without the
  // models' write rules; the NVIC is left to the simulated core.
  for (ChipHandler& h : g_exception_handlers) h = nullptr;
  for (Model* m : std::initializer_list<Model*>{&g_core_blocks.scb, &g_core_blocks.systick, &g_core_blocks.dwt,
                                                &g_core_blocks.core_debug}) {
    std::memset(m->base(), 0, m->size());
  }
  // Without this, DWT would keep the base_ of the run before the reset.
  g_core_blocks.dwt.power_on();
}

bool systick_running() {
  // Checks only ENABLE, not TICKINT or the reload value.
  return (chip_sim_systick.CTRL.latch & SysTick_CTRL_ENABLE) != 0;
}

}  // namespace chip_sim

// Interrupt lines keep their handlers in the simulated core, not in the exception table.
void chip_set_irq_handler(uint32_t irq, ChipHandler handler) { port_irq_set_handler(irq, handler); }

void chip_set_exception_handler(uint32_t exception_number, ChipHandler handler) {
  configASSERT(exception_number < 16);
  // Returns as well in case configASSERT does not stop the program.
  if (exception_number >= 16) return;
  chip_sim::g_exception_handlers[exception_number] = handler;
  // A fault handler needs the fault signals set up to be entered.
  if (exception_number >= ChipExceptionHardFault && exception_number <= ChipExceptionUsageFault) {
    chip_sim::install_fault_signals();
  }
  // A SysTick handler installed after SysTick started reaches the core only through apply.
  if (exception_number == ChipExceptionSysTick && chip_sim::systick_running()) chip_sim::g_core_blocks.systick.apply();
}
