// How the test binary runs on the simulated kernel (kernel_test_main.cpp),
// and helpers for tests that check failed assertions.
#pragma once

#include "FreeRTOS.h"

namespace lwip_test {

// Every test body runs in one task at this priority: below lwIP's threads
// (16), so a message posted to the tcpip thread is handled before the test
// continues, unless the test holds the core lock.
constexpr UBaseType_t kTestTaskPriority = 8;
constexpr uint32_t kTestTaskStackWords = 16 * 1024;

// While alive, failed assertions (the kernel's configASSERT and lwIP's
// LWIP_ASSERT both end in vAssertCalled) are counted instead of aborting.
class AssertionCapture {
 public:
  AssertionCapture();
  ~AssertionCapture();
  AssertionCapture(const AssertionCapture&) = delete;
  AssertionCapture& operator=(const AssertionCapture&) = delete;

  int count() const;
};

}  // namespace lwip_test
