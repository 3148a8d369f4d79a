// The build's application tables: services and start-up hooks in start
// order, and the built-in commands. The tables themselves are generated into
// the build's applications file (applications/CMakeLists.txt).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor/core/thread.h"

struct VorlixInternalApplication {
  QuorThreadCallback app;
  const char* name;
  const char* appid;
  uint32_t stack_size;
};

struct VorlixInternalOnStartHook {
  void (*callback)();
  uint32_t stack_size;
};

extern const VorlixInternalApplication* const VORLIX_SERVICES;
extern const size_t VORLIX_SERVICES_COUNT;
extern const VorlixInternalOnStartHook* const VORLIX_ON_SYSTEM_START;
extern const size_t VORLIX_ON_SYSTEM_START_COUNT;
