// The message and protocol headers against headers captured from a Matter
// controller's commissioning (PBKDFParamRequest and the device's answer),
// and every way a received header can be cut short or refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_header.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
  Bytes b;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

TEST(MessageHeader, CapturedCommissioningHeadersDecodeAndEncodeByteForByte) {
  // The controller's PBKDFParamRequest: source node present (an ephemeral
  // ID), initiator and reliable.
  const Bytes request = hex("04 0000 00 120e500b db40cbfd160ae476 05 20 fd15 0000");
  chip::PacketHeader packet;
  ASSERT_EQ(packet.decode(request.data(), request.size()), 16u);
  EXPECT_EQ(packet.session_id, 0);
  EXPECT_TRUE(packet.unsecured());
  EXPECT_EQ(packet.counter, 0x0b500e12u);
  ASSERT_TRUE(packet.source.has_value());
  EXPECT_EQ(*packet.source, 0x76e40a16fdcb40dbull);
  EXPECT_FALSE(packet.destination.has_value());
  chip::PayloadHeader payload;
  ASSERT_EQ(payload.decode(request.data() + 16, request.size() - 16), 6u);
  EXPECT_TRUE(payload.initiator);
  EXPECT_TRUE(payload.needs_ack);
  EXPECT_EQ(payload.opcode, 0x20);
  EXPECT_EQ(payload.exchange_id, 0x15fd);
  EXPECT_EQ(payload.protocol_id, chip::Protocols::kSecureChannel);
  EXPECT_FALSE(payload.ack_counter.has_value());

  // The device's answer: the initiator's node as destination, the ack of
  // its counter, no initiator flag.
  chip::PacketHeader answer;
  answer.counter = 0x07b5ef16;
  answer.destination = *packet.source;
  chip::PayloadHeader answer_payload;
  answer_payload.needs_ack = true;
  answer_payload.opcode = 0x21;
  answer_payload.exchange_id = payload.exchange_id;
  answer_payload.ack_counter = packet.counter;
  Bytes out(64);
  const size_t head = answer.encode(out.data(), out.size());
  ASSERT_EQ(head, answer.encoded_size());
  const size_t whole = head + answer_payload.encode(out.data() + head, out.size() - head);
  ASSERT_EQ(whole - head, answer_payload.encoded_size());
  out.resize(whole);
  EXPECT_EQ(out, hex("01 0000 00 16efb507 db40cbfd160ae476 06 21 fd15 0000 120e500b"));

  // A secure session message as the controller sends it on PASE: both node
  // IDs present and zero.
  const Bytes secure = hex("05 dcee 00 996c7a00 0000000000000000 0000000000000000");
  ASSERT_EQ(packet.decode(secure.data(), secure.size()), secure.size());
  EXPECT_EQ(packet.session_id, 0xeedc);
  EXPECT_FALSE(packet.unsecured());
  EXPECT_EQ(packet.source, 0u);
  EXPECT_EQ(packet.destination, 0u);
  Bytes again(secure.size());
  EXPECT_EQ(packet.encode(again.data(), again.size()), secure.size());
  EXPECT_EQ(again, secure);
}

TEST(MessageHeader, MalformedOrRefusedHeadersAreNotRead) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t expected;  // bytes taken; 0: refused
  };
  const Case cases[] = {
      {"version 1", hex("10 0000 00 01000000"), 0},
      {"privacy", hex("00 0100 80 01000000"), 0},
      {"reserved destination kind", hex("03 0000 00 01000000 0000000000000000"), 0},
      {"a group ID on a unicast session", hex("02 0100 00 01000000 0100"), 0},
      {"a group session without a group", hex("00 0100 01 01000000"), 0},
      {"a reserved session type", hex("00 0100 02 01000000"), 0},
      {"a group message", hex("06 0100 01 01000000 0100000000000000 3412"), 18},
      {"extensions skipped", hex("00 0100 20 01000000 0200 aabb"), 12},
      {"extensions cut short", hex("00 0100 20 01000000 0300 aabb"), 0},
  };
  for (const Case& c : cases) {
    chip::PacketHeader h;
    EXPECT_EQ(h.decode(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
  }
  // Every cut of a whole header is refused.
  const Bytes whole = hex("05 dcee 00 996c7a00 0100000000000000 0200000000000000");
  for (size_t size = 0; size < whole.size(); size++) {
    chip::PacketHeader h;
    EXPECT_EQ(h.decode(whole.data(), size), 0u) << size << " bytes";
  }
  const Bytes payload = hex("16 21 fd15 f1ff 0000 120e500b");  // vendor and ack
  for (size_t size = 0; size < payload.size(); size++) {
    chip::PayloadHeader h;
    EXPECT_EQ(h.decode(payload.data(), size), 0u) << size << " bytes";
  }
  chip::PayloadHeader h;
  ASSERT_EQ(h.decode(payload.data(), payload.size()), payload.size());
  EXPECT_EQ(h.vendor_id, 0xfff1);
  EXPECT_EQ(h.ack_counter, 0x0b500e12u);
  // Secured extensions are skipped.
  const Bytes extended = hex("08 10 0100 0000 0100 ff");
  EXPECT_EQ(h.decode(extended.data(), extended.size()), extended.size());
  EXPECT_TRUE(h.standalone_ack());
  // Writing a destination node and a group at once is refused.
  chip::PacketHeader both;
  both.destination = 1;
  both.group = 2;
  Bytes out(32);
  EXPECT_EQ(both.encode(out.data(), out.size()), 0u);
  chip::PacketHeader small;
  EXPECT_EQ(small.encode(out.data(), 7), 0u) << "no room";
}

}  // namespace
