// Descriptions of the stack's error codes, and the log hook.
#include <lib/core/CHIPError.h>
#include <lib/support/logging.h>

namespace chip {

// Returns a string literal for each listed code, matched on the whole value from AsInteger, so
// callers never free it; every value with no case gets "unknown error". The cases are not in
// numeric order, which a switch does not need, but a new code must not repeat an existing case
// label or the file will not compile.
const char* ErrorStr(ChipError error) {
  switch (error.AsInteger()) {
    case 0x00: return "success";
    case 0x03: return "incorrect state: the call came before the object was set up for it";
    case 0x0B: return "no memory";
    case 0x14: return "invalid signature: the signature does not verify with the signer's public key";
    case 0x19: return "buffer too small: give a larger output buffer";
    case 0x1C: return "uninitialized: initialise the key pair first";
    case 0x21: return "end of TLV: no more elements in this container";
    case 0x22: return "TLV underrun: the encoding ends in the middle of an element or container";
    case 0x23: return "invalid TLV element: unknown element type or a stray end of container";
    case 0x24: return "invalid TLV tag: the tag form is not allowed here (anonymous in a structure, tagged in an array)";
    case 0x25: return "unknown implicit TLV tag: no implicit profile is set";
    case 0x26: return "wrong TLV type: the element is not of the type asked for";
    case 0x27: return "TLV container open: close the open container first";
    case 0x28: return "invalid integer value: the value does not fit the integer asked for";
    case 0x29: return "unexpected TLV element: the element is not the one the format requires";
    case 0x2F: return "invalid argument";
    case 0x30: return "invalid string length";
    case 0x4A: return "unsupported certificate format: not the Matter subset of X.509";
    case 0x4B: return "certificate not trusted: the chain does not lead to the trusted root";
    case 0x4C: return "wrong certificate DN: the issuer does not match the signer's subject";
    case 0x4D: return "wrong certificate type: the certificate cannot play this role in the chain";
    case 0x52: return "integrity check failed: the check digit does not match";
    case 0x53: return "invalid parameter of the secure session";
    case 0x13: return "CRC mismatch: the stored record is damaged";
    case 0x1A: return "duplicate key ID: the store holds that record twice";
    case 0x2D: return "not implemented on this device";
    case 0x6C: return "unsupported feature: this device does not offer it";
    case 0xAF: return "persisted storage write failed: the flash refused the write";
    case 0x0F: return "not found: no entry with that key or index";
    case 0x1E: return "invalid message length: the stored or received value has the wrong size";
    case 0x32: return "timeout: the peer did not answer in time";
    case 0x3B: return "duplicate message received: the counter was seen before";
    case 0x58: return "invalid fabric index: no fabric with that index";
    case 0x5C: return "invalid public key: not the key this step expects";
    case 0x5F: return "fabric exists: a fabric with the same root and fabric ID is already commissioned";
    case 0x7E: return "access denied: the subject lacks the privilege for this path";
    case 0x9F: return "persisted storage failed: no room for another entry";
    case 0xA0: return "persisted storage value not found: no value is stored under that key";
    case 0xAC: return "internal error of the crypto library";
    case 0xBF: return "the real time is not known yet";
    case 0x201: return "configuration value not found: nothing is stored under that key, or the key is outside the configuration range";
    default: return "unknown error";
  }
}

namespace Logging {
namespace {
// There is no sink by default: Log discards every message until SetLogSink is called, and
// SetLogSink(nullptr) turns logging off again.
LogSink g_sink = nullptr;
}  // namespace

// A plain store, with no locking.
void SetLogSink(LogSink sink) { g_sink = sink; }

void Log(const char* module, LogCategory category, const char* format, ...) {
  // Copied once so the null check and the call use the same pointer.
  LogSink sink = g_sink;
  if (sink == nullptr) return;
  // The arguments reach the sink unformatted, as a va_list; the sink must finish with it before
  // returning, because va_end runs right after.
  va_list args;
  va_start(args, format);
  sink(module, category, format, args);
  va_end(args);
}

}  // namespace Logging
}  // namespace chip
