// Harness for the SDK's tests: the runtime's fixture with the NWP powered on
// at time 0 with a known identity, its misuse reports and answers recorded,
// and helpers that run the SDK calls from test threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nwp/nwp.h"
#include "runtime_fixture.h"
#include "sl_wifi.h"

namespace sdk_test {

struct Answer {
  uint16_t id;
  uint64_t doorbell_cycles;
  uint64_t answer_cycles;
  uint32_t status;
};

// The identity every test's NWP answers with.
nwp_sim::RadioIdentity test_identity();

class SdkTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override;

  // sl_wifi_init with a plain configuration; asserts success. `answers`
  // then starts empty (the station's start is not among them).
  void init();
  // Runs `fn` on the simulated clock at `at_cycles` (a hardware event).
  void at(uint64_t at_cycles, std::function<void()> fn);
  // The simulated clock, in cycles since the run began.
  static uint64_t now_cycles();

  std::vector<std::string> misuses;
  std::vector<Answer> answers;
};

}  // namespace sdk_test
