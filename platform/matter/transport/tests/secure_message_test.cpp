// Secured messages: the nonce's layout, and AES-CCM over a message whose
// header is authenticated but readable, with every tampering refused.
#include <gtest/gtest.h>

#include <vector>

#include "message_header.h"
#include "secure_message.h"

namespace {

using namespace chip::Transport;
using Bytes = std::vector<uint8_t>;

// The PASE session's device-to-controller key of a recorded commissioning.
constexpr uint8_t kR2I[kAesKeyBytes] = {0x79, 0xa7, 0x07, 0x35, 0xb2, 0x2d, 0x5a, 0xa3,
                                        0xbb, 0x9e, 0xda, 0x2e, 0xbe, 0xc5, 0x31, 0x64};

TEST(SecureMessage, NonceIsFlagsCounterAndSenderLittleEndian) {
  uint8_t nonce[kNonceBytes];
  build_nonce(0x01, 0x11223344, 0x0102030405060708ull, nonce);
  // Every multi-byte field comes out reversed, least significant byte first, after the flags byte.
  EXPECT_EQ(Bytes(nonce, nonce + kNonceBytes),
            (Bytes{0x01, 0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
}

TEST(SecureMessage, RoundTripAndEveryTamperingRefused) {
  chip::PacketHeader header;
  header.session_id = 0x1234;
  header.counter = 7;
  chip::PayloadHeader payload;
  payload.opcode = 0x02;
  payload.exchange_id = 9;
  payload.protocol_id = chip::Protocols::kInteractionModel;
  Bytes message(128);
  const size_t head = header.encode(message.data(), message.size());
  // With no node IDs and a unicast session, the message header is the fixed 8 bytes. The protocol
  // header follows it with no vendor or ack fields.
  size_t size = head + payload.encode(message.data() + head, message.size() - head);
  const Bytes body = {0x15, 0x36, 0x00, 0x18, 0x24, 0xff, 0x0c, 0x18};
  std::copy(body.begin(), body.end(), message.begin() + static_cast<long>(size));
  size += body.size();
  const Bytes plain(message.begin(), message.begin() + static_cast<long>(size));

  uint8_t nonce[kNonceBytes];
  // The sender ID is 0, as on PASE. Decryption must rebuild this same nonce.
  build_nonce(header.security_flags, header.counter, 0, nonce);
  // The 128-byte buffer leaves room past size for the 16-byte MIC.
  const size_t sealed = encrypt_message(kR2I, nonce, message.data(), head, size, message.size());
  ASSERT_EQ(sealed, size + kMicBytes);
  EXPECT_EQ(Bytes(message.begin(), message.begin() + static_cast<long>(head)), Bytes(plain.begin(), plain.begin() + static_cast<long>(head)))
      << "the header stays readable";
  EXPECT_NE(Bytes(message.begin() + static_cast<long>(head), message.begin() + static_cast<long>(size)),
            Bytes(plain.begin() + static_cast<long>(head), plain.end()))
      << "the rest is encrypted";
  // decrypt_message works in place, so every check below starts from its own copy of these sealed
  // bytes.
  const Bytes wire(message.begin(), message.begin() + static_cast<long>(sealed));

  Bytes open = wire;
  ASSERT_EQ(decrypt_message(kR2I, nonce, open.data(), head, open.size()), size);
  EXPECT_EQ(Bytes(open.begin(), open.begin() + static_cast<long>(size)), plain);

  struct Tamper {
    const char* what;
    size_t at;
  };
  // Offset 4 lies in the header's counter, after the flags, the session ID and the security flags.
  // Changing it alters only the additional data, yet the MIC still fails.
  const Tamper tampers[] = {{"the header (additional data)", 4}, {"the encrypted part", head + 2}, {"the MIC", sealed - 1}};
  for (const Tamper& t : tampers) {
    Bytes bad = wire;
    bad[t.at] ^= 0x01;
    EXPECT_EQ(decrypt_message(kR2I, nonce, bad.data(), head, bad.size()), 0u) << t.what;
  }
  uint8_t other_nonce[kNonceBytes];
  // A counter one higher changes nonce bytes 1..4, so the MIC no longer matches, even though the
  // bytes are unchanged.
  build_nonce(header.security_flags, header.counter + 1, 0, other_nonce);
  Bytes replayed = wire;
  EXPECT_EQ(decrypt_message(kR2I, other_nonce, replayed.data(), head, replayed.size()), 0u) << "another counter";
  uint8_t other_key[kAesKeyBytes] = {};
  Bytes wrong = wire;
  EXPECT_EQ(decrypt_message(other_key, nonce, wrong.data(), head, wrong.size()), 0u) << "another key";
  // One byte short of a header plus MIC, so the message is refused before the cipher runs.
  EXPECT_EQ(decrypt_message(kR2I, nonce, Bytes(wire).data(), head, head + kMicBytes - 1), 0u) << "too short";
  // The capacity is one byte less than size + kMicBytes, so there is no room to write the MIC.
  EXPECT_EQ(encrypt_message(kR2I, nonce, message.data(), head, size, size + kMicBytes - 1), 0u) << "no room for the MIC";
}

}  // namespace
