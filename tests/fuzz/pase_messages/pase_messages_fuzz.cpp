// The device's passcode session (platform/matter/secure_channel) on any
// messages a commissioner's exchange can carry.
//
// Input: messages, each an opcode byte, a length byte and that many payload
// bytes (cut at the input's end), handed to one session in turn.
//
// Checked:
// - answers fit the answer buffer; the answer to a message in the wrong
//   state, or to a malformed one, is a failure StatusReport (8 bytes) or
//   nothing, and the session is then failed for good (it takes nothing
//   more);
// - the states only move forward: parameters, Pake1, Pake3, established.
//   Without the passcode, no input reaches "established".
#include <cstdint>
#include <cstring>

#include "PASESession.h"
#include "fuzz_check.h"
#include "pase_fuzz_setup.h"

using namespace chip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Crypto::SetDrbgSource(FuzzCounterDrbg);
  PASESession session;
  FUZZ_CHECK(session.Init(pase_fuzz::setup(), 0x1234).IsSuccess());
  uint8_t buffer[kMaxPaseMessageBytes];
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t opcode = data[at];
    const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
    const ByteSpan payload(data + at + 2, length);
    at += 2 + length;
    const PASESession::State before = session.state();
    uint8_t answer_opcode = 0;
    MutableByteSpan answer(buffer, sizeof buffer);
    const CHIP_ERROR err = session.HandleMessage(opcode, payload, answer_opcode, answer);
    FUZZ_CHECK(answer.size() <= sizeof buffer);
    if (err.IsSuccess()) {
      FUZZ_CHECK(static_cast<int>(session.state()) == static_cast<int>(before) + 1);
      FUZZ_CHECK(session.state() != PASESession::State::kEstablished);  // needs the passcode
    } else {
      FUZZ_CHECK(session.state() == PASESession::State::kFailed);
      FUZZ_CHECK(answer.size() == 0 || (answer_opcode == PaseOpcode::kStatusReport && answer.size() == 8));
    }
  }
  return 0;
}
