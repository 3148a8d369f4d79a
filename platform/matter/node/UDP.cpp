/*
 * Binds the node's UDP socket and passes datagrams straight through: received ones go to the
 * session manager and sends go to the socket; Init must come before any traffic.
 */
#include "UDP.h"

namespace chip {
namespace Transport {

CHIP_ERROR UDP::Init(netif* interface, SessionManager& sessions, MatterThreadPoster& poster, uint16_t port) {
  sessions_ = &sessions;
  return socket_.Open(interface, port, *this, poster);
}

CHIP_ERROR UDP::SendDatagram(const PeerAddress& to, const uint8_t* data, size_t size) {
  return socket_.SendTo(to, data, size);
}

void UDP::OnDatagram(const PeerAddress& from, uint8_t* data, size_t size) { sessions_->OnDatagram(from, data, size); }

}  // namespace Transport
}  // namespace chip
