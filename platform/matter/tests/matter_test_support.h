// Shared helpers of the stack's tests: readable CHIP_ERROR values in
// failure messages, and hex (from the mbedTLS tests' hex.h).
#pragma once

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

#include <ostream>

#include "hex.h"

namespace chip {
inline void PrintTo(const ChipError& error, std::ostream* out) {
  *out << "0x" << std::hex << error.AsInteger() << std::dec << " (" << ErrorStr(error) << ")";
}
}  // namespace chip

namespace vumo_test {
inline chip::ByteSpan span_of(const Bytes& bytes) { return chip::ByteSpan(bytes.data(), bytes.size()); }
inline Bytes bytes_of(chip::ByteSpan span) { return Bytes(span.begin(), span.end()); }
}  // namespace vumo_test
