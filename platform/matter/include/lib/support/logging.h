// The stack's log lines. The stack logs through one hook so that it builds
// without the runtime: the firmware's Matter service installs a sink that
// writes to the firmware log (tag "Matter"); without one, lines are dropped.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace chip {
namespace Logging {

// The Matter SDK's category numbers (the platform's log sink maps them).
enum class LogCategory : uint8_t { kError = 1, kProgress = 2, kDetail = 3 };

// Called for every line; `module` names the stack's part ("TLV", "Crypto",
// "Cert", "Setup"). The sink must not call back into the stack.
using LogSink = void (*)(const char* module, LogCategory category, const char* format, va_list args);

// Installs `sink` (nullptr drops the lines). Set once before the stack runs.
void SetLogSink(LogSink sink);

void Log(const char* module, LogCategory category, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace Logging
}  // namespace chip

#define ChipLogError(module, ...) ::chip::Logging::Log(#module, ::chip::Logging::LogCategory::kError, __VA_ARGS__)
#define ChipLogProgress(module, ...) \
  ::chip::Logging::Log(#module, ::chip::Logging::LogCategory::kProgress, __VA_ARGS__)
#define ChipLogDetail(module, ...) ::chip::Logging::Log(#module, ::chip::Logging::LogCategory::kDetail, __VA_ARGS__)
