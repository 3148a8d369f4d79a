// What the serial-port tests share: the world and the serial driver back at
// power-on before each test, the chip brought up as the start-up leaves it
// before the ports come up, and the bytes a wire saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor_hal/clock.h"
#include "quor_hal/hal.h"
#include "quor_hal/serial.h"
#include "runtime_fixture.h"
#include "world/world.h"

namespace hal_test {

// DMA ready, the core on its PLL at 180 MHz.
inline void bring_up_chip() {
  quor_hal_init_early();
  quor_hal_clock_init();
}

// One byte a wire received, and when its frame ended.
struct WireByte {
  uint8_t byte;
  uint64_t end_cycles;
};

inline std::string text_of(const std::vector<WireByte>& bytes) {
  std::string s;
  for (const WireByte& b : bytes) s.push_back(static_cast<char>(b.byte));
  return s;
}

class SerialTestBase : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();  // the UARTs too
    for (QuorHalSerial& s : quor_hal_serial) s = {};
  }
};

}  // namespace hal_test
