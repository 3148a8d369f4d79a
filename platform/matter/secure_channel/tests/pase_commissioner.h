// The commissioner's side of the passcode session (PASE), for tests: the
// PBKDFParamRequest, Pake1 from the device's response (w0/w1 from the
// passcode and the device's PBKDF parameters) and Pake3 from Pake2, with
// SPAKE2+'s prover. Written from the message formats, not from the device's
// code.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "PASESession.h"
#include "lib/core/TLV.h"
#include "matter_test_support.h"

namespace vumo_test {

using chip::TLV::ContextTag;

// Plays the commissioner against a PASESession in tests. Calls must go param_request, then pake1
// with the device's answer, then pake3 with Pake2, because pake1 hashes the stored request and
// pake3 continues the SPAKE2+ state that pake1 began.
struct Commissioner {
  // Filled by pake1 from the passcode and the device's PBKDF parameters, then handed to the
  // prover.
  uint8_t w0[32], w1[32];
  chip::Crypto::Spake2p_P256_SHA256_HKDF_HMAC spake;
  // The exact bytes of the last request built, kept for the context hash in pake1.
  Bytes request;
  uint16_t responder_session_id = 0;  // from the PBKDFParamResponse

  // The random is fixed so that pake1 can recognize its echo. The result is trimmed to the bytes
  // written, so the copy in request matches what the device hashes.
  Bytes param_request(uint16_t session_id = 0x15fd, uint16_t passcode_id = 0, bool with_params = true) {
    uint8_t random[32];
    // The bytes run from 0xA0 for i = 0 up to 0xBF for i = 31.
    for (size_t i = 0; i < 32; i++) random[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes out(200);
    chip::TLV::TLVWriter w;
    w.Init(out.data(), out.size());
    chip::TLV::TLVType m, p;
    w.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, m);
    w.Put(ContextTag(1), chip::ByteSpan(random));
    w.Put(ContextTag(2), session_id);
    w.Put(ContextTag(3), passcode_id);
    w.Put(ContextTag(4), false);
    if (with_params) {
      // The nested parameters at tag 5. The session test reads the third one back as the device's
      // active threshold, 4000.
      w.StartContainer(ContextTag(5), chip::TLV::kTLVType_Structure, p);
      w.Put(ContextTag(1), uint32_t{500});
      w.Put(ContextTag(2), uint32_t{300});
      w.Put(ContextTag(3), uint16_t{4000});
      w.Put(ContextTag(4), uint16_t{21});  // data model revision: skipped
      w.EndContainer(p);
    }
    w.EndContainer(m);
    w.Finalize();
    out.resize(w.GetLengthWritten());
    request = out;
    return out;
  }

  // From the response: the PBKDF parameters, w0/w1, the context; then X.
  Bytes pake1(const Bytes& response, uint32_t passcode) {
    chip::TLV::TLVReader r;
    r.Init(response.data(), response.size());
    chip::TLV::TLVType m, p;
    EXPECT_EQ(r.Next(chip::TLV::kTLVType_Structure, chip::TLV::AnonymousTag()), CHIP_NO_ERROR);
    r.EnterContainer(m);
    chip::ByteSpan echoed, salt;
    uint16_t session = 0;
    uint32_t iterations = 0;
    EXPECT_EQ(r.Next(ContextTag(1)), CHIP_NO_ERROR);
    r.Get(echoed);
    EXPECT_EQ(echoed.size(), 32u);
    EXPECT_EQ(echoed[0], 0xA0) << "the initiator's random echoed";
    // Tag 2 is only checked for presence; its value is not read.
    EXPECT_EQ(r.Next(ContextTag(2)), CHIP_NO_ERROR);
    EXPECT_EQ(r.Next(ContextTag(3)), CHIP_NO_ERROR);
    r.Get(session);
    // The device's own session id, which the session test expects to equal the id it passed to
    // Init.
    responder_session_id = session;
    EXPECT_EQ(r.Next(ContextTag(4)), CHIP_NO_ERROR) << "the PBKDF parameters must be there";
    r.EnterContainer(p);
    EXPECT_EQ(r.Next(ContextTag(1)), CHIP_NO_ERROR);
    r.Get(iterations);
    EXPECT_EQ(r.Next(ContextTag(2)), CHIP_NO_ERROR);
    r.Get(salt);
    // A wrong passcode still yields a w0 and w1 here. The mismatch only shows when the
    // confirmations are compared in pake3.
    EXPECT_EQ(chip::Crypto::ComputeW0W1(iterations, salt, passcode, w0, w1), CHIP_NO_ERROR);
    // The context is the SHA-256 of the 26-byte prefix, the request and the response, exactly as
    // sent. Device and commissioner must hash identical bytes, or their keys differ.
    chip::Crypto::Hash_SHA256_stream h;
    uint8_t context[32];
    chip::MutableByteSpan c(context);
    h.Begin();
    h.AddData(chip::ByteSpan(reinterpret_cast<const uint8_t*>("CHIP PAKE V1 Commissioning"), 26));
    h.AddData(chip::ByteSpan(request.data(), request.size()));
    h.AddData(chip::ByteSpan(response.data(), response.size()));
    h.Finish(c);
    spake.Init(context, sizeof context);
    // No identities are given, only w0 and w1, each 32 bytes.
    spake.BeginProver(nullptr, 0, nullptr, 0, w0, 32, w1, 32);
    uint8_t x[65];
    size_t x_length = sizeof x;
    // X is an uncompressed P-256 point, so 65 bytes fit; x_length comes back holding the length
    // written.
    EXPECT_EQ(spake.ComputeRoundOne(nullptr, 0, x, &x_length), CHIP_NO_ERROR);
    // Pake1 carries X as a byte string at tag 1.
    return structure({{1, Bytes(x, x + x_length)}});
  }

  // From Pake2: Y and cB checked; then cA.
  Bytes pake3(const Bytes& pake2, bool& confirmed) {
    chip::TLV::TLVReader r;
    r.Init(pake2.data(), pake2.size());
    chip::TLV::TLVType m;
    r.Next();
    r.EnterContainer(m);
    chip::ByteSpan y, cb;
    r.Next(ContextTag(1));
    r.Get(y);
    r.Next(ContextTag(2));
    r.Get(cb);
    uint8_t ca[32];
    size_t ca_length = sizeof ca;
    EXPECT_EQ(spake.ComputeRoundTwo(y.data(), y.size(), ca, &ca_length), CHIP_NO_ERROR);
    // False when the device's cB does not match what this side computes, as happens with a wrong
    // passcode.
    confirmed = spake.KeyConfirm(cb.data(), cb.size()) == CHIP_NO_ERROR;
    return structure({{1, Bytes(ca, ca + ca_length)}});
  }

  // Builds an anonymous structure of context-tagged byte strings in the order given. The tests use
  // it both for real messages and for malformed ones.
  static Bytes structure(const std::vector<std::pair<uint8_t, Bytes>>& fields) {
    Bytes out(200);
    chip::TLV::TLVWriter w;
    w.Init(out.data(), out.size());
    chip::TLV::TLVType m;
    w.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, m);
    for (const auto& [tag, value] : fields) w.Put(ContextTag(tag), chip::ByteSpan(value.data(), value.size()));
    w.EndContainer(m);
    w.Finalize();
    out.resize(w.GetLengthWritten());
    return out;
  }
};

}  // namespace vumo_test
