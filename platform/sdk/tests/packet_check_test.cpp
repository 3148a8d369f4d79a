// The SDK's checks of what the NWP writes back: a packet that is not the
// answer to the command waiting, or an event larger than its buffer, is
// refused before anything of it is used.
#include <gtest/gtest.h>

#include "chip/nwp_commands.h"
#include "sl_nwp_host.h"

namespace {

constexpr NwpPacketHeader kGood{NWP_PACKET_MAGIC, NWP_PACKET_RESPONSE, NwpQueueManagement,
                                NwpCommandFlashRead, 7, SL_STATUS_OK, 64, 64};

const char* check(const NwpPacketHeader& h) {
  return sl_nwp_response_fault(&h, NwpQueueManagement, NwpCommandFlashRead, 7, 64);
}

TEST(PacketCheck, OnlyTheAwaitedResponseIsTaken) {
  EXPECT_EQ(check(kGood), nullptr);
  struct Case {
    const char* what;
    void (*spoil)(NwpPacketHeader&);
  } cases[] = {
      {"magic", [](NwpPacketHeader& h) { h.magic = 0x4E50; }},
      {"a command", [](NwpPacketHeader& h) { h.kind = NWP_PACKET_COMMAND; }},
      {"an event", [](NwpPacketHeader& h) { h.kind = NWP_PACKET_EVENT; }},
      {"other queue", [](NwpPacketHeader& h) { h.queue = NwpQueueCrypto; }},
      {"other command", [](NwpPacketHeader& h) { h.id = NwpCommandFlashWrite; }},
      {"earlier token", [](NwpPacketHeader& h) { h.token = 6; }},
      {"too long", [](NwpPacketHeader& h) { h.length = 65; }},
  };
  for (const Case& c : cases) {
    NwpPacketHeader h = kGood;
    c.spoil(h);
    EXPECT_NE(check(h), nullptr) << c.what;
  }
  // A refusal carries no payload the SDK would copy: its length is not judged.
  NwpPacketHeader refused = kGood;
  refused.status = SL_STATUS_INVALID_PARAMETER;
  refused.length = 0xFFFF;
  EXPECT_EQ(check(refused), nullptr);
}

TEST(PacketCheck, EventsFitTheirBuffer) {
  NwpPacketHeader h{NWP_PACKET_MAGIC, NWP_PACKET_EVENT, 0, 0x0501, 0, 0, 512, 512};
  EXPECT_EQ(sl_nwp_event_fault(&h, 512), nullptr);
  h.length = 513;
  EXPECT_NE(sl_nwp_event_fault(&h, 512), nullptr);
  h.length = 1;
  h.kind = NWP_PACKET_RESPONSE;
  EXPECT_NE(sl_nwp_event_fault(&h, 512), nullptr);
  h.kind = NWP_PACKET_EVENT;
  h.magic = 0;
  EXPECT_NE(sl_nwp_event_fault(&h, 512), nullptr);
}

}  // namespace
