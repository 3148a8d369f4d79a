// The node's multicast DNS responder on the station interface: a UDP socket
// on port 5353 joined to ff02::fb (MLD), the advertiser's answers to the
// queries that arrive, its announcements and goodbyes, all sent to
// [ff02::fb]:5353, except the answer to a one-shot query (from a port other
// than 5353), which goes back to its asker. The host's AAAA records are the
// interface's valid IPv6 addresses.
//
// Context: the Matter thread (every call; queries arrive there through the
// socket's inbox). The advertiser is the caller's and is used only on that
// thread.
#pragma once

#include "UdpSocket.h"
#include "dnssd_advertiser.h"

namespace chip {
namespace Dnssd {

class MdnsResponder final : private Transport::DatagramSink {
 public:
  // Opens the socket, takes the host name from the interface's MAC and its
  // addresses, and announces what the advertiser holds.
  CHIP_ERROR Start(netif* interface, Advertiser& advertiser, Transport::MatterThreadPoster& poster);
  void Stop();

  // The interface's addresses changed (a new one became valid): the host's
  // records follow, announced again.
  void UpdateAddresses();
  // Everything the advertiser holds, unsolicited.
  void Announce();
  // Goodbyes (TTL 0) for what stops being advertised.
  void WithdrawCommissionable();
  void WithdrawOperational(const OperationalNode& node);

 private:
  void OnDatagram(const PeerAddress& from, uint8_t* data, size_t size) override;
  void SendToGroup(size_t size);

  Transport::UdpSocket socket_;
  Advertiser* advertiser_ = nullptr;
  uint8_t out_[kMaxMessageBytes] = {};
};

}  // namespace Dnssd
}  // namespace chip
