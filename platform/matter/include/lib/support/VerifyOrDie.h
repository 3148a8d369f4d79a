// The stack's last resort: a condition that must hold, or the system stops
// (the platform's chipDie: the firmware's crash report, then a restart).
#pragma once

namespace chip {
// Defined by the platform; `what` names the failed condition.
[[noreturn]] void chipDie(const char* what);
}  // namespace chip

#define VerifyOrDie(condition)                       \
  do {                                               \
    if (!(condition)) ::chip::chipDie(#condition);   \
  } while (false)
