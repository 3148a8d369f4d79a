// The vendor SDK's assertion hook and the C library's raw write both stop
// the chip with their own crash message.
#include "toolbox/sdk_crash_hooks.h"

#include "runtime_fixture.h"

namespace {

using SdkCrashHooksDeathTest = runtime_test::RuntimeTest;

TEST_F(SdkCrashHooksDeathTest, AssertEfmCrashesWithItsMessage) {
  EXPECT_EXIT(run_in_thread([] { assertEFM("sl_si91x_driver.c", 42); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), "\\[CRASH\\]\\[test\\] AssertEFM\r\n");
}

TEST_F(SdkCrashHooksDeathTest, RawWriteCrashesWithItsMessage) {
  EXPECT_EXIT(run_in_thread([] { __wrap__write_r(nullptr, 1, "x", 1); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), "\\[CRASH\\]\\[test\\] write_r\\(\\)\r\n");
}

}  // namespace
