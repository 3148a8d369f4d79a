// The Matter stack as the platform's tests start it: the simulated world
// (its flash) fresh, the NVM service started as on the device once the
// radio is up (so that the stack's start finds the record "nvm"), and the
// Matter thread, which starts the stack and runs its event loop for good.
#pragma once

#include <gtest/gtest.h>

#include "PlatformManagerImpl.h"
#include "nvm.h"
#include "quor/core/record.h"
#include "runtime_fixture.h"
#include "world/world.h"

namespace matter_test {

// From a test body (a runtime thread), before the stack starts.
inline void start_settings_store() {
  static int radio = 0;
  quor_record_create("wifi", &radio);
  nvm_on_system_start();
}

// The Matter thread alone (the settings store must be up).
inline void start_matter_thread(runtime_test::RuntimeTest* test) {
  struct Access : runtime_test::RuntimeTest {
    using RuntimeTest::start_thread;
  };
  static_cast<Access*>(test)->start_thread("Matter", [] {
    CHIP_ERROR err = chip::DeviceLayer::PlatformMgr().InitChipStack();
    if (!err.IsSuccess()) ADD_FAILURE() << "the stack's start failed: " << chip::ErrorStr(err);
    chip::DeviceLayer::PlatformMgr().RunEventLoop();
    ADD_FAILURE() << "the event loop returned";
  }, 8192);
}

// The settings store, then the Matter thread.
inline void start_matter(runtime_test::RuntimeTest* test) {
  start_settings_store();
  start_matter_thread(test);
}

}  // namespace matter_test
