// Shared helpers of the stack's tests: readable CHIP_ERROR values in
// failure messages, and hex (from the mbedTLS tests' hex.h).
#pragma once

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

#include <crypto/CHIPCryptoPAL.h>
#include <mbedtls/sha256.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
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

namespace vumo_test {

// The random source of the tests: scripted bytes first (a test that needs
// a known scalar queues it), then a SHA-256 counter stream, so every run
// draws the same bytes.
class TestDrbg {
 public:
  static void Install() {
    state().script.clear();
    state().counter = 0;
    chip::Crypto::SetDrbgSource(&Fill);
  }
  static void Script(const Bytes& bytes) { state().script.insert(state().script.end(), bytes.begin(), bytes.end()); }

 private:
  struct State {
    std::deque<uint8_t> script;
    uint64_t counter = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
  static bool Fill(uint8_t* out, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      if (!state().script.empty()) {
        out[i] = state().script.front();
        state().script.pop_front();
        continue;
      }
      uint8_t block[32];
      uint8_t seed[8];
      std::memcpy(seed, &state().counter, sizeof(seed));
      mbedtls_sha256_ret(seed, sizeof(seed), block, 0);
      out[i] = block[state().counter++ % 32];
    }
    return true;
  }
};

}  // namespace vumo_test

namespace vumo_test {

// A test whose crypto draws from TestDrbg, removed again afterwards. It is
// installed on construction, so a fixture's members may draw too.
class DrbgTest : public ::testing::Test {
 protected:
  DrbgTest() { TestDrbg::Install(); }
  void TearDown() override { chip::Crypto::SetDrbgSource(nullptr); }
};

}  // namespace vumo_test
