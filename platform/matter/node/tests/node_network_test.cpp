// The node's sockets on lwIP: two IPv6 interfaces in one stack, the
// device's ("WL") and a peer host's, joined by a cable written here, so
// that neighbour discovery and MLD run as on a LAN. The test task plays the
// Matter thread: it runs what the sockets post. A datagram crosses into
// the message layer and its answer comes back; an mDNS query for the
// commissionable service is answered on the group with PTR, SRV, TXT and
// AAAA; a one-shot query is answered to its asker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "FreeRTOS.h"
#include "MdnsResponder.h"
#include "UDP.h"
#include "dns_test_reader.h"
#include "lwip/ethip6.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip6.h"
#include "lwip/netif.h"
#include "lwip/prot/ethernet.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "messaging_test_support.h"
#include "semphr.h"
#include "task.h"

namespace {

using namespace chip;
using vumo_test::Bytes;

// Its hex digits reappear in the host name that the first mDNS test looks up.
constexpr uint8_t kDeviceMac[6] = {0x02, 0x17, 0x91, 0x00, 0x00, 0x01};
constexpr uint8_t kPeerMac[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x02};
// The peer socket's bound port, which the device sees as the source port.
constexpr u16_t kPeerPort = 40000;
// Offset of the UDP header within a frame: a 14-byte Ethernet header followed by a 40-byte IPv6
// header.
constexpr size_t kUdp = 14 + 40;  // after the Ethernet and IPv6 headers
// The IPv6 next-header value for UDP, checked at byte 6 of the IPv6 header.
constexpr uint8_t kNextHeaderUdp = 17;

// ---- the cable and what crossed it

struct Cable {
  netif device{};
  netif peer{};
  // Every frame the device sent, recorded before it is forwarded; device_udp_to parses them.
  std::vector<Bytes> device_frames;
  std::vector<std::pair<Bytes, u16_t>> peer_received;  // at the peer's socket: bytes, source port
  // Given once for each datagram the peer's socket receives; PeerWait takes it.
  SemaphoreHandle_t peer_got = nullptr;
};
// Global because lwIP's output callbacks receive only the netif.
Cable g;

void forward(pbuf* p, netif* to) {
  // A fresh copy is handed on because the sender keeps `p`. The copy is freed here when input
  // refuses it, and the frame is lost if allocation fails.
  pbuf* copy = pbuf_alloc(PBUF_RAW, p->tot_len, PBUF_RAM);
  if (copy == nullptr) return;
  pbuf_copy(copy, p);
  if (to->input(copy, to) != ERR_OK) pbuf_free(copy);
}
err_t device_output(netif*, pbuf* p) {
  Bytes frame(p->tot_len);
  pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
  g.device_frames.push_back(std::move(frame));
  forward(p, &g.peer);
  return ERR_OK;
}
err_t peer_output(netif*, pbuf* p) {
  forward(p, &g.device);
  return ERR_OK;
}
err_t init_interface(netif* n, const char* name, const uint8_t (&mac)[6], netif_linkoutput_fn output) {
  n->name[0] = name[0];
  n->name[1] = name[1];
  n->mtu = 1500;
  n->hwaddr_len = ETH_HWADDR_LEN;
  std::copy(std::begin(mac), std::end(mac), n->hwaddr);
  // NETIF_FLAG_MLD6 lets lwIP send the MLD reports for a joined group.
  n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
  // ethip6_output resolves the next hop's MAC by neighbour discovery before the frame reaches
  // linkoutput.
  n->output_ip6 = ethip6_output;
  n->linkoutput = output;
  return ERR_OK;
}
err_t init_device(netif* n) { return init_interface(n, "WL", kDeviceMac, device_output); }
err_t init_peer(netif* n) { return init_interface(n, "pe", kPeerMac, peer_output); }

void peer_receive(void*, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t port) {
  Bytes bytes(p->tot_len);
  pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
  g.peer_received.emplace_back(std::move(bytes), port);
  pbuf_free(p);
  // Runs on lwIP's thread; the semaphore wakes the test task waiting in PeerWait.
  xSemaphoreGive(g.peer_got);
}

// The Matter thread's event loop, played by the test task.
class TestPoster final : public Transport::MatterThreadPoster {
 public:
  TestPoster() : posted_(xSemaphoreCreateCounting(64, 0)) {}
  ~TestPoster() override { vSemaphoreDelete(posted_); }
  bool Post(void (*work)(intptr_t), intptr_t arg) override {
    queue_.emplace_back(work, arg);
    xSemaphoreGive(posted_);
    return true;
  }
  // Waits (simulated time) for work and runs all of it; false if none came.
  bool RunPosted(uint32_t timeout_ms = 2000) {
    // Waits only for the first post, then runs everything queued, including work posted by the
    // work it runs.
    if (xSemaphoreTake(posted_, pdMS_TO_TICKS(timeout_ms)) != pdPASS) return false;
    while (!queue_.empty()) {
      auto [work, arg] = queue_.front();
      queue_.pop_front();
      work(arg);
    }
    // Takes the counts left over from posts already run, so the next call waits for new work
    // instead of returning at once.
    while (xSemaphoreTake(posted_, 0) == pdPASS) {
    }
    return true;
  }

 private:
  SemaphoreHandle_t posted_;
  std::deque<std::pair<void (*)(intptr_t), intptr_t>> queue_;
};

struct Sink final : Transport::DatagramSink {
  std::vector<std::pair<PeerAddress, Bytes>> got;
  void OnDatagram(const PeerAddress& from, uint8_t* data, size_t size) override {
    got.emplace_back(from, Bytes(data, data + size));
  }
};

// Built with lwIP's parser, for comparison with the IPv6 destination read from frames.
Bytes mdns_group() {
  ip6_addr_t group;
  ip6addr_aton("ff02::fb", &group);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(group.addr);
  return Bytes(bytes, bytes + 16);
}

Bytes address_of(const netif& n) {
  // Address slot 0 holds the link-local address created in SetUp.
  const uint8_t* a = reinterpret_cast<const uint8_t*>(netif_ip6_addr(&n, 0)->addr);
  return Bytes(a, a + 16);
}

// UDP payloads the device sent to `port` (the frames' Ethernet, IPv6 and
// UDP headers taken off), with the IPv6 destination.
std::vector<std::pair<Bytes, Bytes>> device_udp_to(uint16_t port) {
  std::vector<std::pair<Bytes, Bytes>> out;
  for (const Bytes& f : g.device_frames) {
    // Skips frames too short for a UDP header, frames whose EtherType is not IPv6 (0x86dd), and
    // frames whose next header is not UDP.
    if (f.size() < kUdp + 8 || f[12] != 0x86 || f[13] != 0xdd || f[14 + 6] != kNextHeaderUdp) continue;
    // The destination port is bytes 2–3 of the UDP header, big-endian.
    if (((f[kUdp + 2] << 8) | f[kUdp + 3]) != port) continue;
    // Bytes 24–40 of the IPv6 header are the destination address; the payload follows the 8-byte
    // UDP header.
    out.emplace_back(Bytes(f.begin() + 14 + 24, f.begin() + 14 + 40), Bytes(f.begin() + kUdp + 8, f.end()));
  }
  return out;
}

class NodeNetwork : public vumo_test::DrbgTest {
 protected:
  void SetUp() override {
    DrbgTest::SetUp();
    g.device_frames.clear();
    g.peer_received.clear();
    g.peer_got = xSemaphoreCreateCounting(64, 0);
    // Interfaces and the peer's socket are set up under the core lock because lwIP's thread
    // already runs.
    LOCK_TCPIP_CORE();
    ASSERT_NE(netif_add(&g.device, nullptr, init_device, tcpip_input), nullptr);
    ASSERT_NE(netif_add(&g.peer, nullptr, init_peer, tcpip_input), nullptr);
    for (netif* n : {&g.device, &g.peer}) {
      // The 1 derives each link-local address from the interface's MAC.
      netif_create_ip6_linklocal_address(n, 1);
      netif_set_link_up(n);
      netif_set_up(n);
    }
    peer_pcb_ = udp_new_ip_type(IPADDR_TYPE_V6);
    udp_bind_netif(peer_pcb_, &g.peer);
    udp_bind(peer_pcb_, IP6_ADDR_ANY, kPeerPort);
    udp_recv(peer_pcb_, peer_receive, nullptr);
    UNLOCK_TCPIP_CORE();
    // Duplicate address detection runs its course on both sides.
    for (int i = 0; i < 500 && !(valid(g.device) && valid(g.peer)); i++) vTaskDelay(pdMS_TO_TICKS(10));
    ASSERT_TRUE(valid(g.device) && valid(g.peer)) << "the link-local addresses never became valid";
  }
  void TearDown() override {
    LOCK_TCPIP_CORE();
    udp_remove(peer_pcb_);
    netif_remove(&g.device);
    netif_remove(&g.peer);
    UNLOCK_TCPIP_CORE();
    vSemaphoreDelete(g.peer_got);
    DrbgTest::TearDown();
  }
  static bool valid(const netif& n) {
    LOCK_TCPIP_CORE();
    const bool ok = ip6_addr_isvalid(netif_ip6_addr_state(&n, 0));
    UNLOCK_TCPIP_CORE();
    return ok;
  }
  // The peer's socket sends to the device's link-local address (or `to`).
  void PeerSend(const Bytes& bytes, u16_t port, const Bytes& to = {}) {
    ip_addr_t address;
    PeerAddress target;
    // A non-empty `to` must hold at least 16 bytes, since exactly 16 are copied.
    std::copy_n((to.empty() ? address_of(g.device) : to).begin(), 16, target.ip);
    // The zone is the peer's interface, so a link-local destination leaves through the peer.
    Transport::ToLwipAddress(target, &g.peer, address);
    LOCK_TCPIP_CORE();
    pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(bytes.size()), PBUF_RAM);
    pbuf_take(p, bytes.data(), static_cast<u16_t>(bytes.size()));
    EXPECT_EQ(udp_sendto_if(peer_pcb_, p, &address, port, &g.peer), ERR_OK);
    pbuf_free(p);
    UNLOCK_TCPIP_CORE();
  }
  bool PeerWait(uint32_t timeout_ms = 2000) { return xSemaphoreTake(g.peer_got, pdMS_TO_TICKS(timeout_ms)) == pdPASS; }

  TestPoster poster;
  udp_pcb* peer_pcb_ = nullptr;
};

TEST_F(NodeNetwork, ADatagramCrossesToTheMatterThreadWholeAndAnOversizedOneIsDropped) {
  Sink sink;
  Transport::UdpSocket socket;
  ASSERT_EQ(socket.Open(&g.device, 6000, sink, poster), CHIP_NO_ERROR);
  Bytes largest(Transport::kMaxDatagramBytes);
  // A position-dependent pattern, so a byte out of place fails the comparison: byte 0 is 3 and
  // byte 1 is 10.
  for (size_t i = 0; i < largest.size(); i++) largest[i] = static_cast<uint8_t>(i * 7 + 3);
  PeerSend(largest, 6000);
  ASSERT_TRUE(poster.RunPosted()) << "nothing reached the Matter thread";
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].second, largest);
  EXPECT_EQ(Bytes(sink.got[0].first.ip, sink.got[0].first.ip + 16), address_of(g.peer));
  EXPECT_EQ(sink.got[0].first.port, kPeerPort);

  // One byte over the limit is dropped in OnReceive and nothing is posted, so RunPosted times out
  // after 500 ms and the drop count is 1.
  PeerSend(Bytes(Transport::kMaxDatagramBytes + 1, 0xAA), 6000);
  EXPECT_FALSE(poster.RunPosted(500));
  EXPECT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(socket.dropped(), 1u);

  // And back, to the address it came from.
  ASSERT_EQ(socket.SendTo(sink.got[0].first, largest.data(), 100), CHIP_NO_ERROR);
  ASSERT_TRUE(PeerWait()) << "the device's datagram never reached the peer";
  EXPECT_EQ(g.peer_received[0].first, Bytes(largest.begin(), largest.begin() + 100));
  // The source port is 6000, the device socket's bound port.
  EXPECT_EQ(g.peer_received[0].second, 6000);
}

TEST_F(NodeNetwork, AMatterMessageToPort5540IsAnsweredByTheMessageLayer) {
  // Virtual time: no timer in the message layer fires unless the clock is advanced, which this
  // test never does.
  vumo_test::VirtualClock clock;
  vumo_test::VirtualLayer layer{clock};
  Transport::UDP udp;
  SessionManager sessions;
  Messaging::ExchangeManagerImpl exchanges;
  ASSERT_EQ(sessions.Init(layer, clock, udp), CHIP_NO_ERROR);
  ASSERT_EQ(exchanges.Init(sessions, layer, clock), CHIP_NO_ERROR);
  netif* station = Transport::FindInterface("WL");
  ASSERT_EQ(station, &g.device) << "the station interface by its name";
  // A name matching no interface gives null.
  EXPECT_EQ(Transport::FindInterface("EX"), nullptr);
  ASSERT_EQ(udp.Init(station, sessions, poster), CHIP_NO_ERROR);

  // A reliable message nobody here takes: the message layer acknowledges it.
  vumo_test::TestPeer controller;
  const Bytes request = controller.Message(true, true, 0x15fd, Protocols::kInteractionModel, 0x02, {0x15, 0x18});
  PeerSend(request, Transport::kMatterUdpPort);
  ASSERT_TRUE(poster.RunPosted());
  ASSERT_TRUE(PeerWait()) << "no answer reached the peer";
  EXPECT_EQ(g.peer_received[0].second, Transport::kMatterUdpPort);
  vumo_test::PeerView ack;
  ASSERT_TRUE(controller.Read(g.peer_received[0].first, ack));
  EXPECT_TRUE(ack.header.standalone_ack());
  EXPECT_EQ(ack.header.ack_counter.value_or(0), controller.counter - 1);
  EXPECT_EQ(ack.packet.destination.value_or(0), controller.ephemeral);
  // Shut down in the reverse order of Init.
  exchanges.Shutdown();
  sessions.Shutdown();
  udp.Close();
}

class Mdns : public NodeNetwork {
 protected:
  void SetUp() override {
    NodeNetwork::SetUp();
    Dnssd::CommissionableNode node;
    // The instance name reappears in the instance the query test expects.
    std::strcpy(node.instance, "8F2A51C03B6D7E94");
    // Expected back as the TXT string "D=3840".
    node.discriminator = 3840;
    node.vendor_id = 0xFFF1;
    node.product_id = 0x8000;
    node.commissioning_mode = 1;
    ASSERT_TRUE(advertiser.advertise_commissionable(node));
    // Start announces at once, so the first test finds an announcement in device_frames without
    // sending any query.
    ASSERT_EQ(responder.Start(&g.device, advertiser, poster), CHIP_NO_ERROR);
  }
  void TearDown() override {
    responder.Stop();
    NodeNetwork::TearDown();
  }
  // A query from port 5353 of the peer to the group (lwIP's IP layer with a
  // UDP header of our own: the peer's port 5353 has no socket here).
  void PeerQueryFrom5353(const Bytes& dns) {
    LOCK_TCPIP_CORE();
    // PBUF_IP leaves room for the IPv6 header that ip6_output_if adds; the UDP header is written
    // by hand below.
    pbuf* p = pbuf_alloc(PBUF_IP, static_cast<u16_t>(8 + dns.size()), PBUF_RAM);
    auto* udp = static_cast<uint8_t*>(p->payload);
    const uint16_t length = static_cast<uint16_t>(8 + dns.size());
    // Source port, destination port, big-endian length, then a zero checksum filled in below. A
    // 37-byte query gives a length of 45.
    const uint8_t header[8] = {0x14, 0xe9, 0x14, 0xe9, uint8_t(length >> 8), uint8_t(length), 0, 0};
    std::memcpy(udp, header, 8);
    std::memcpy(udp + 8, dns.data(), dns.size());
    ip6_addr_t group;
    ip6addr_aton("ff02::fb", &group);
    // The zone makes lwIP send the multicast out of the peer's interface.
    ip6_addr_assign_zone(&group, IP6_MULTICAST, &g.peer);
    const ip6_addr_t* source = netif_ip6_addr(&g.peer, 0);
    // Computed over the finished datagram while its checksum field is still zero, then stored as
    // returned.
    const u16_t sum = ip6_chksum_pseudo(p, IP6_NEXTH_UDP, length, source, &group);
    std::memcpy(udp + 6, &sum, 2);
    EXPECT_EQ(ip6_output_if(p, source, &group, 255, 0, IP6_NEXTH_UDP, &g.peer), ERR_OK);
    pbuf_free(p);
    UNLOCK_TCPIP_CORE();
  }

  Dnssd::Advertiser advertiser;
  Dnssd::MdnsResponder responder;
};

TEST_F(Mdns, StartingAnnouncesTheServiceOnTheGroupWithTheInterfacesAddress) {
  // The frames recorded since SetUp include the announcement sent by Start.
  const auto sent = device_udp_to(5353);
  ASSERT_FALSE(sent.empty()) << "no announcement";
  EXPECT_EQ(sent[0].first, mdns_group());
  const auto m = dnssd_test::decode(sent[0].second);
  ASSERT_TRUE(m.has_value());
  // The host name is the device MAC's hex digits followed by "0000.local"; record type 28 is AAAA.
  const auto aaaa = m->find("021791000001" "0000.local", 28);
  ASSERT_EQ(aaaa.size(), 1u);
  EXPECT_EQ(aaaa[0].address, address_of(g.device));
}

TEST_F(Mdns, AQueryForTheCommissionableServiceIsAnsweredOnTheGroupWithPtrSrvTxtAndAaaa) {
  // Cleared so that only the answer to this query is counted.
  g.device_frames.clear();
  // Record type 12 is PTR; the SRV and TXT lookups below use types 33 and 16.
  PeerQueryFrom5353(dnssd_test::query({{"_matterc._udp.local", 12}}));
  ASSERT_TRUE(poster.RunPosted()) << "the query never reached the Matter thread";
  const auto sent = device_udp_to(5353);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, mdns_group()) << "answered on the group, where every cache hears it";
  const auto m = dnssd_test::decode(sent[0].second);
  ASSERT_TRUE(m.has_value());
  const std::string instance = "8F2A51C03B6D7E94._matterc._udp.local";
  const auto ptr = m->find("_matterc._udp.local", 12);
  ASSERT_EQ(ptr.size(), 1u);
  EXPECT_EQ(ptr[0].target, instance);
  const auto srv = m->find(instance, 33);
  ASSERT_EQ(srv.size(), 1u);
  EXPECT_EQ(srv[0].port, 5540);
  const auto txt = m->find(instance, 16);
  ASSERT_EQ(txt.size(), 1u);
  EXPECT_NE(std::find(txt[0].strings.begin(), txt[0].strings.end(), "D=3840"), txt[0].strings.end());
  const auto aaaa = m->find(srv[0].target, 28);
  ASSERT_EQ(aaaa.size(), 1u);
  EXPECT_EQ(aaaa[0].address, address_of(g.device));
}

TEST_F(Mdns, AOneShotQueryIsAnsweredToItsAsker) {
  // Sent from kPeerPort, not the mDNS port, so the responder answers the peer's socket directly;
  // the id 0x4242 must come back in the answer.
  PeerSend(dnssd_test::query({{"_matterc._udp.local", 12}}, {}, 0x4242), 5353, mdns_group());
  ASSERT_TRUE(poster.RunPosted());
  ASSERT_TRUE(PeerWait()) << "no answer came back to the asker's port";
  const auto m = dnssd_test::decode(g.peer_received[0].first);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->header.id, 0x4242);
  EXPECT_EQ(m->find("_matterc._udp.local", 12).size(), 1u);
}

}  // namespace
