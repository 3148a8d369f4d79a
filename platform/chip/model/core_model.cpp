#include "model/core_model.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "FreeRTOS.h"
#include "model/bus.h"
#include "model/fault_model.h"
#include "rtos_port.h"
#include "rtos_sim.h"

NVIC_Type chip_sim_nvic;
SCB_Type chip_sim_scb;
SysTick_Type chip_sim_systick;
DWT_Type chip_sim_dwt;
CoreDebug_Type chip_sim_core_debug;

namespace chip_sim {
namespace {

ChipHandler g_exception_handlers[16];
std::function<void()> g_reset_hook;

void ignore_tick() {}

class NvicModel : public Model {
 public:
  uint32_t read(uint32_t offset) override {
    uint32_t group = (offset & 0x7F) / 4;  // 32 lines per word
    if (offset < 0x280) {
      uint32_t bits = 0;
      for (uint32_t i = 0; i < 32; i++) {
        uint32_t irq = group * 32 + i;
        if (irq >= PORT_IRQ_LINES) break;
        bool set = false;
        switch (offset / 0x80) {
          case 0:
          case 1: set = port_irq_is_enabled(irq); break;
          case 2:
          case 3: set = port_irq_is_pending(irq); break;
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
      for (uint32_t i = 0; i < 4; i++) port_irq_set_priority(first + i, static_cast<uint8_t>(value >> (8 * i)));
    }
  }
};

class ScbModel : public Model {
 public:
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(SCB_Type, CPUID)) return 0x410FC241;  // Cortex-M4 r0p1
    return Model::read(offset);
  }
  void write(uint32_t offset, uint32_t value) override {
    if (offset == offsetof(SCB_Type, CFSR) || offset == offsetof(SCB_Type, HFSR)) {
      reg(offset).latch &= ~value;  // status bits clear when written with 1
      return;
    }
    if (offset == offsetof(SCB_Type, AIRCR)) {
      if ((value & 0xFFFF0000u) == SCB_AIRCR_VECTKEY && (value & SCB_AIRCR_SYSRESETREQ)) system_reset();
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
    std::fflush(nullptr);
    _exit(kResetExitStatus);
  }
};

class SysTickModel : public Model {
 public:
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(SysTick_Type, VAL)) {
      uint32_t load = reg(offsetof(SysTick_Type, LOAD)).latch & 0xFFFFFFu;
      if (!(reg(offsetof(SysTick_Type, CTRL)).latch & SysTick_CTRL_ENABLE)) return reg(offset).latch;
      return load - static_cast<uint32_t>(rtos_sim::now_cycles() % (uint64_t{load} + 1));
    }
    if (offset == offsetof(SysTick_Type, CALIB)) return 0;
    return Model::read(offset);
  }
  void write(uint32_t offset, uint32_t value) override {
    if (offset == offsetof(SysTick_Type, VAL)) {
      reg(offset).latch = 0;
      return;
    }
    Model::write(offset, value);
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
    configASSERT((ctrl & SysTick_CTRL_CLKSOURCE) && uint64_t{load} + 1 == rtos_sim::kCyclesPerTick);
    ChipHandler h = g_exception_handlers[ChipExceptionSysTick];
    port_set_systick_handler(h ? h : ignore_tick);
  }
};

class DwtModel : public Model {
 public:
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(DWT_Type, CYCCNT)) {
      if (!counting()) return reg(offset).latch;
      return port_cycle_counter() - base_;
    }
    return Model::read(offset);
  }
  void write(uint32_t offset, uint32_t value) override {
    if (offset == offsetof(DWT_Type, CYCCNT)) {
      base_ = port_cycle_counter() - value;
      reg(offset).latch = value;
      return;
    }
    if (offset == offsetof(DWT_Type, CTRL) && counting() && !(value & DWT_CTRL_CYCCNTENA)) {
      reg(offsetof(DWT_Type, CYCCNT)).latch = port_cycle_counter() - base_;  // the count stops
    }
    if (offset == offsetof(DWT_Type, CTRL) && !counting() && (value & DWT_CTRL_CYCCNTENA)) {
      base_ = port_cycle_counter() - reg(offsetof(DWT_Type, CYCCNT)).latch;
    }
    Model::write(offset, value);
  }

  void power_on() { base_ = 0; }

 private:
  bool counting() { return (reg(offsetof(DWT_Type, CTRL)).latch & DWT_CTRL_CYCCNTENA) != 0; }
  uint32_t base_ = 0;
};

class CoreDebugModel : public Model {
 public:
  uint32_t read(uint32_t offset) override {
    if (offset == offsetof(CoreDebug_Type, DHCSR)) return port_debugger_attached() ? 1u : 0u;
    return Model::read(offset);
  }
};

struct CoreBlocks {
  NvicModel nvic;
  ScbModel scb;
  SysTickModel systick;
  DwtModel dwt;
  CoreDebugModel core_debug;
  CoreBlocks() {
    attach(&chip_sim_nvic, sizeof chip_sim_nvic, &nvic);
    attach(&chip_sim_scb, sizeof chip_sim_scb, &scb);
    attach(&chip_sim_systick, sizeof chip_sim_systick, &systick);
    attach(&chip_sim_dwt, sizeof chip_sim_dwt, &dwt);
    attach(&chip_sim_core_debug, sizeof chip_sim_core_debug, &core_debug);
  }
};

CoreBlocks g_core_blocks;

}  // namespace

ChipHandler exception_handler(uint32_t exception_number) {
  return exception_number < 16 ? g_exception_handlers[exception_number] : nullptr;
}

void set_reset_hook(std::function<void()> hook) { g_reset_hook = std::move(hook); }

void reset_core_blocks() {
  for (ChipHandler& h : g_exception_handlers) h = nullptr;
  for (Model* m : std::initializer_list<Model*>{&g_core_blocks.scb, &g_core_blocks.systick, &g_core_blocks.dwt,
                                                &g_core_blocks.core_debug}) {
    std::memset(m->base(), 0, m->size());
  }
  g_core_blocks.dwt.power_on();
}

bool systick_running() {
  return (chip_sim_systick.CTRL.latch & SysTick_CTRL_ENABLE) != 0;
}

}  // namespace chip_sim

void chip_set_irq_handler(uint32_t irq, ChipHandler handler) { port_irq_set_handler(irq, handler); }

void chip_set_exception_handler(uint32_t exception_number, ChipHandler handler) {
  configASSERT(exception_number < 16);
  if (exception_number >= 16) return;
  chip_sim::g_exception_handlers[exception_number] = handler;
  if (exception_number >= ChipExceptionHardFault && exception_number <= ChipExceptionUsageFault) {
    chip_sim::install_fault_signals();
  }
  if (exception_number == ChipExceptionSysTick && chip_sim::systick_running()) chip_sim::g_core_blocks.systick.apply();
}
