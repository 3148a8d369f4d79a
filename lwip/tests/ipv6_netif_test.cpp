// An IPv6 interface over Ethernet framing, driven by the tcpip thread's
// timers: it reports coming up, announces its link-local address (duplicate
// address detection and the MLD report for its solicited-node group), and
// hands every outgoing frame to the driver as one contiguous buffer, even
// the fragments of a datagram larger than the link MTU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FreeRTOS.h"
#include "lwip/ethip6.h"
#include "lwip/prot/ethernet.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "semphr.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
constexpr u16_t kMtu = 1280;

// Offsets in an Ethernet frame carrying IPv6.
constexpr size_t kEtherType = 12;
constexpr size_t kIp6 = 14;
constexpr size_t kIp6NextHeader = kIp6 + 6;
constexpr size_t kIp6Source = kIp6 + 8;
constexpr size_t kAfterIp6 = kIp6 + 40;
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kIcmp6 = 58;
constexpr uint8_t kNeighbourSolicitation = 135;
constexpr uint8_t kMldReport = 131;

struct Frame {
  Bytes bytes;
  bool contiguous;
};

// The driver's side, filled on the tcpip thread.
struct Link {
  std::vector<Frame> frames;
  std::vector<bool> up_at_status_call;
  SemaphoreHandle_t frame_sent = nullptr;
  SemaphoreHandle_t status_changed = nullptr;
};
Link g_link;

err_t link_output(netif*, pbuf* p) {
  Frame frame{Bytes(p->tot_len), p->next == nullptr};
  pbuf_copy_partial(p, frame.bytes.data(), p->tot_len, 0);
  g_link.frames.push_back(std::move(frame));
  xSemaphoreGive(g_link.frame_sent);
  return ERR_OK;
}

err_t link_init(netif* n) {
  n->name[0] = 't';
  n->name[1] = 'n';
  n->mtu = kMtu;
  n->hwaddr_len = ETH_HWADDR_LEN;
  std::copy(std::begin(kMac), std::end(kMac), n->hwaddr);
  n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
  n->output_ip6 = ethip6_output;
  n->linkoutput = link_output;
  return ERR_OK;
}

void status_changed(netif* n) {
  g_link.up_at_status_call.push_back(netif_is_up(n));
  xSemaphoreGive(g_link.status_changed);
}

Bytes address_bytes(const ip6_addr_t& a) {
  Bytes out(16);
  std::copy_n(reinterpret_cast<const uint8_t*>(a.addr), 16, out.begin());
  return out;
}

Bytes slice(const Bytes& b, size_t at, size_t n) {
  if (b.size() < at + n) return {};
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

bool is_ipv6(const Frame& f) { return f.bytes.size() >= kAfterIp6 && f.bytes[kEtherType] == 0x86 && f.bytes[kEtherType + 1] == 0xdd; }

class Ipv6Netif : public ::testing::Test {
 protected:
  void SetUp() override {
    g_link = Link{};
    g_link.frame_sent = xSemaphoreCreateCounting(64, 0);
    g_link.status_changed = xSemaphoreCreateCounting(64, 0);
    LOCK_TCPIP_CORE();
    added_ = netif_add(&netif_, nullptr, link_init, tcpip_input) != nullptr;
    if (added_) {
      netif_set_status_callback(&netif_, status_changed);
      netif_create_ip6_linklocal_address(&netif_, 1);
      netif_set_link_up(&netif_);
      netif_set_up(&netif_);
    }
    UNLOCK_TCPIP_CORE();
    ASSERT_TRUE(added_);
  }

  void TearDown() override {
    LOCK_TCPIP_CORE();
    if (added_) netif_remove(&netif_);
    UNLOCK_TCPIP_CORE();
    vSemaphoreDelete(g_link.frame_sent);
    vSemaphoreDelete(g_link.status_changed);
  }

  // Waits (in simulated time) for duplicate address detection to finish and
  // the link-local address to become usable; the status callback reports it.
  bool wait_for_valid_address(u32_t timeout_ms = 5000) {
    const TickType_t deadline = xTaskGetTickCount() + pdMS_TO_TICKS(timeout_ms);
    while (!ip6_addr_isvalid(netif_ip6_addr_state(&netif_, 0))) {
      const TickType_t now = xTaskGetTickCount();
      if (now >= deadline || xSemaphoreTake(g_link.status_changed, deadline - now) != pdPASS) return false;
    }
    return true;
  }

  // Waits (in simulated time, while lwIP's timers run) until a frame
  // matching `wanted` has been sent; false if none came within `timeout_ms`.
  template <typename Predicate>
  bool wait_for_frame(Predicate wanted, u32_t timeout_ms = 5000) {
    size_t seen = 0;
    const TickType_t deadline = xTaskGetTickCount() + pdMS_TO_TICKS(timeout_ms);
    for (;;) {
      for (; seen < g_link.frames.size(); ++seen) {
        if (wanted(g_link.frames[seen])) return true;
      }
      const TickType_t now = xTaskGetTickCount();
      if (now >= deadline || xSemaphoreTake(g_link.frame_sent, deadline - now) != pdPASS) return false;
    }
  }

  netif netif_{};
  bool added_ = false;
};

TEST_F(Ipv6Netif, ReportsComingUpAndItsEui64LinkLocalAddressBecomingValid) {
  // One call for the new (tentative) address, one for the interface going up.
  EXPECT_EQ(g_link.up_at_status_call, (std::vector<bool>{false, true}));

  ip6_addr_t expected;
  ASSERT_TRUE(ip6addr_aton("fe80::5eff:fe10:2030", &expected));
  EXPECT_EQ(address_bytes(*netif_ip6_addr(&netif_, 0)), address_bytes(expected));
  EXPECT_TRUE(ip6_addr_istentative(netif_ip6_addr_state(&netif_, 0))) << "new addresses start tentative";

  // Nobody else on the link claims it: it becomes preferred, and says so.
  ASSERT_TRUE(wait_for_valid_address());
  EXPECT_TRUE(ip6_addr_ispreferred(netif_ip6_addr_state(&netif_, 0)));
  EXPECT_EQ(g_link.up_at_status_call.size(), 3u);
  EXPECT_TRUE(g_link.up_at_status_call.back());
}

TEST_F(Ipv6Netif, AnnouncesItsAddressWithNeighbourSolicitationAndMld) {
  const Bytes link_local = address_bytes(*netif_ip6_addr(&netif_, 0));
  ip6_addr_t solicited_node;
  ASSERT_TRUE(ip6addr_aton("ff02::1:ff10:2030", &solicited_node));
  const Bytes group = address_bytes(solicited_node);

  // Duplicate address detection: a solicitation for our own address.
  EXPECT_TRUE(wait_for_frame([&](const Frame& f) {
    return is_ipv6(f) && f.bytes[kIp6NextHeader] == kIcmp6 && f.bytes[kAfterIp6] == kNeighbourSolicitation &&
           slice(f.bytes, kAfterIp6 + 8, 16) == link_local;
  })) << "no neighbour solicitation for the tentative address";

  // MLD: a report for the solicited-node group, behind a hop-by-hop header.
  constexpr size_t kMld = kAfterIp6 + 8;
  EXPECT_TRUE(wait_for_frame([&](const Frame& f) {
    return is_ipv6(f) && f.bytes[kIp6NextHeader] == kHopByHop && f.bytes[kAfterIp6] == kIcmp6 &&
           f.bytes.size() >= kMld + 24 && f.bytes[kMld] == kMldReport && slice(f.bytes, kMld + 8, 16) == group;
  })) << "no MLD report for the solicited-node group";

  for (const Frame& f : g_link.frames) {
    EXPECT_TRUE(is_ipv6(f));
    EXPECT_EQ(slice(f.bytes, 6, 6), Bytes(std::begin(kMac), std::end(kMac))) << "source MAC";
    EXPECT_TRUE(f.contiguous);
  }
}

TEST_F(Ipv6Netif, FragmentsOfALargeDatagramLeaveAsSingleBuffers) {
  // The datagram needs a usable source address.
  ASSERT_TRUE(wait_for_valid_address());
  g_link.frames.clear();

  // A chained pool buffer larger than the MTU, sent to all nodes on the link.
  constexpr u16_t kPayload = 3000;
  Bytes payload(kPayload);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + 5);
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, kPayload, PBUF_POOL);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->next, nullptr) << "the datagram should start out chained";
  ASSERT_EQ(pbuf_take(p, payload.data(), kPayload), ERR_OK);

  ip_addr_t all_nodes;
  ASSERT_TRUE(ipaddr_aton("ff02::1", &all_nodes));
  LOCK_TCPIP_CORE();
  udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
  err_t sent = ERR_MEM;
  if (pcb != nullptr) {
    sent = udp_sendto_if(pcb, p, &all_nodes, 5683, &netif_);
    udp_remove(pcb);
  }
  UNLOCK_TCPIP_CORE();
  pbuf_free(p);
  ASSERT_EQ(sent, ERR_OK);

  // Each fragment is its own frame in one buffer; their data, in order, is
  // the UDP header and the payload.
  Bytes reassembled;
  size_t fragments = 0;
  for (const Frame& f : g_link.frames) {
    if (!is_ipv6(f) || f.bytes[kIp6NextHeader] != kFragment) continue;
    ++fragments;
    EXPECT_TRUE(f.contiguous) << "fragment " << fragments << " was handed over as a chain";
    EXPECT_LE(f.bytes.size(), static_cast<size_t>(kMtu) + 14);
    reassembled.insert(reassembled.end(), f.bytes.begin() + kAfterIp6 + 8, f.bytes.end());
  }
  // Fragments carry whole multiples of 8 bytes, as many as fit in the MTU
  // after the IPv6 and fragment headers; only as many as needed are sent.
  constexpr size_t kUdpDatagram = 8 + kPayload;
  constexpr size_t kPerFragment = (kMtu - 40 - 8) / 8 * 8;
  EXPECT_EQ(fragments, (kUdpDatagram + kPerFragment - 1) / kPerFragment);
  ASSERT_EQ(reassembled.size(), kUdpDatagram);
  EXPECT_EQ(slice(reassembled, 8, kPayload), payload);
}

}  // namespace
