/*
 * Runs the node's mDNS responder over one UdpSocket. Start opens the socket on the mDNS port and
 * joins the group, gives the advertiser the interface's MAC and valid IPv6 addresses, then
 * announces. Queries arrive through OnDatagram. Every message is written by the advertiser into
 * the single out_ buffer and sent from there, either to the group or back to the asker. The other
 * methods use the advertiser stored by Start.
 */
#include "MdnsResponder.h"

#include <cstring>

#include "lib/support/logging.h"
#include "lwip/tcpip.h"

namespace chip {
namespace Dnssd {

namespace {

// The multicast group the socket joins and that SendToGroup sends to.
constexpr uint8_t kMdnsGroup[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};

}  // namespace

CHIP_ERROR MdnsResponder::Start(netif* interface, Advertiser& advertiser, Transport::MatterThreadPoster& poster) {
  advertiser_ = &advertiser;
  CHIP_ERROR err = socket_.Open(interface, kMdnsPort, *this, poster);
  if (err.IsSuccess()) err = socket_.JoinGroup(kMdnsGroup);
  // On failure the socket is closed, so IsOpen is false afterwards; UpdateAddresses and Announce
  // then return at once.
  if (!err.IsSuccess()) {
    ChipLogError(Dnssd, "mDNS could not start on the interface (0x%x): the node cannot be discovered",
                 static_cast<unsigned>(err.AsInteger()));
    socket_.Close();
    return err;
  }
  uint8_t mac[6] = {};
  LOCK_TCPIP_CORE();
  // At most 6 bytes are copied; a shorter hardware address leaves the rest zero. The copy is made
  // under the core lock because the netif belongs to lwIP's thread.
  std::memcpy(mac, interface->hwaddr, interface->hwaddr_len < 6 ? interface->hwaddr_len : 6);
  UNLOCK_TCPIP_CORE();
  advertiser.set_host(mac);
  UpdateAddresses();
  return CHIP_NO_ERROR;
}

void MdnsResponder::Stop() { socket_.Close(); }

void MdnsResponder::UpdateAddresses() {
  if (!socket_.IsOpen()) return;
  uint8_t addresses[kMaxAddresses][16] = {};
  size_t count = 0;
  LOCK_TCPIP_CORE();
  const netif* interface = socket_.interface();
  // Stops at kMaxAddresses even if more are valid; addresses that are not yet valid are skipped.
  for (size_t i = 0; i < LWIP_IPV6_NUM_ADDRESSES && count < kMaxAddresses; i++) {
    if (!ip6_addr_isvalid(netif_ip6_addr_state(interface, i))) continue;
    std::memcpy(addresses[count++], netif_ip6_addr(interface, i)->addr, 16);
  }
  UNLOCK_TCPIP_CORE();
  advertiser_->set_addresses(addresses, count);
  Announce();
}

void MdnsResponder::Announce() {
  if (!socket_.IsOpen()) return;
  // The loop calls announce, starting with next at 0, and sends each message it writes into out_
  // to the group; it stops when announce returns 0.
  for (size_t next = 0, size; (size = advertiser_->announce(out_, sizeof out_, next)) != 0;) SendToGroup(size);
}

void MdnsResponder::WithdrawCommissionable() {
  const size_t size = advertiser_->withdraw_commissionable(out_, sizeof out_);
  if (size != 0) SendToGroup(size);
}

void MdnsResponder::WithdrawOperational(const OperationalNode& node) {
  const size_t size = advertiser_->withdraw_operational(node, out_, sizeof out_);
  if (size != 0) SendToGroup(size);
}

void MdnsResponder::OnDatagram(const PeerAddress& from, uint8_t* data, size_t size) {
  const size_t answer = advertiser_->respond(data, size, from.port, out_, sizeof out_);
  if (answer == 0) return;
  // A query from the mDNS port is answered on the group. A query from any other port is a one-shot
  // query, answered to that address and port only.
  if (from.port == kMdnsPort) {
    SendToGroup(answer);
  } else if (!socket_.SendTo(from, out_, answer).IsSuccess()) {
    ChipLogError(Dnssd, "the answer to a one-shot query did not leave");
  }
}

void MdnsResponder::SendToGroup(size_t size) {
  PeerAddress group;
  std::memcpy(group.ip, kMdnsGroup, sizeof kMdnsGroup);
  group.port = kMdnsPort;
  if (!socket_.IsOpen() || !socket_.SendTo(group, out_, size).IsSuccess()) {
    ChipLogError(Dnssd, "an mDNS message to ff02::fb did not leave");
  }
}

}  // namespace Dnssd
}  // namespace chip
