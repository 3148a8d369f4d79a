// The Matter node's UDP transport: port 5540 of the station interface
// (IPv6), datagrams in to the session manager on the Matter thread and the
// session manager's datagrams out.
//
// Context: the Matter thread (Init, SendDatagram); see UdpSocket for the
// hand-over from lwIP's thread.
#pragma once

#include "SessionManager.h"
#include "UdpSocket.h"

namespace chip {
namespace Transport {

constexpr uint16_t kMatterUdpPort = 5540;

class UDP final : public DatagramTransport, private DatagramSink {
 public:
  CHIP_ERROR Init(netif* interface, SessionManager& sessions, MatterThreadPoster& poster,
                  uint16_t port = kMatterUdpPort);
  void Close() { socket_.Close(); }
  CHIP_ERROR SendDatagram(const PeerAddress& to, const uint8_t* data, size_t size) override;

 private:
  void OnDatagram(const PeerAddress& from, uint8_t* data, size_t size) override;
  UdpSocket socket_;
  SessionManager* sessions_ = nullptr;
};

}  // namespace Transport
}  // namespace chip
