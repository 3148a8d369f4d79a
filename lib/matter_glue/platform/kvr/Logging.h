// The stack's log lines in the firmware log: tag "Matter", a backspace
// first, then "[module] " and the text. Errors at error level, details at
// debug level, everything else at info level.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace chip {
namespace Logging {
namespace Platform {

// `category`: the stack's category number (1 error, 2 progress, 3 detail).
void LogV(const char* module, uint8_t category, const char* format, va_list args);
// Makes LogV the stack's log sink.
void InstallLogSink();

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
