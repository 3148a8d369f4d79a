/*
 * Implements the UDP socket on lwIP's raw API, plus lookup and address conversion helpers.
 * OnReceive runs on lwIP's thread: it copies each datagram into a ring of kInboxSlots slots and
 * posts Drain at most once until Drain finishes. Drain runs on the Matter thread. It takes one
 * slot at a time under the core lock, copies it to work_, and calls the sink after the lock is
 * released. The ring's head_ and count_ and the drain_posted_ flag are read and written under the
 * core lock.
 */
#include "UdpSocket.h"

#include <cstring>

#include "lib/support/logging.h"
#include "lwip/mld6.h"
#include "lwip/tcpip.h"

namespace chip {
namespace Transport {

namespace {

// Holds lwIP's core lock for a scope.
class CoreLock {
 public:
  CoreLock() { LOCK_TCPIP_CORE(); }
  ~CoreLock() { UNLOCK_TCPIP_CORE(); }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

}  // namespace

netif* FindInterface(const char* name) {
  CoreLock lock;
  netif* found = nullptr;
  netif* n = nullptr;
  NETIF_FOREACH(n) {
    // Only the first two characters of `name` are compared, and the first match in lwIP's list is
    // kept.
    if (found == nullptr && n->name[0] == name[0] && n->name[1] == name[1]) found = n;
  }
  return found;
}

void ToPeerAddress(const ip_addr_t& address, uint16_t port, const netif* interface, PeerAddress& out) {
  out = PeerAddress{};
  std::memcpy(out.ip, ip_2_ip6(&address)->addr, sizeof out.ip);
  out.port = port;
  // An interface id of 0 when no interface is known.
  out.interface_id = interface != nullptr ? netif_get_index(interface) : 0;
}

void ToLwipAddress(const PeerAddress& address, const netif* interface, ip_addr_t& out) {
  ip_addr_set_zero_ip6(&out);
  std::memcpy(ip_2_ip6(&out)->addr, address.ip, sizeof address.ip);
  // IP6_UNKNOWN leaves it to lwIP whether the address needs a zone; a link-local address gets the
  // given interface as its zone.
  ip6_addr_assign_zone(ip_2_ip6(&out), IP6_UNKNOWN, interface);
}

CHIP_ERROR UdpSocket::Open(netif* interface, uint16_t port, DatagramSink& sink, MatterThreadPoster& poster) {
  // A socket that is already open refuses to open again; Close it first.
  if (pcb_ != nullptr) return CHIP_ERROR_INCORRECT_STATE;
  if (interface == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  CoreLock lock;
  udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
  if (pcb == nullptr) {
    ChipLogError(Inet, "no UDP socket left for port %u: raise MEMP_NUM_UDP_PCB", port);
    return CHIP_ERROR_NO_MEMORY;
  }
  // Bound to the one interface, so it receives and sends only there.
  udp_bind_netif(pcb, interface);
  if (udp_bind(pcb, IP6_ADDR_ANY, port) != ERR_OK) {
    ChipLogError(Inet, "UDP port %u is taken on this interface", port);
    udp_remove(pcb);
    return CHIP_ERROR_INCORRECT_STATE;
  }
  netif_ = interface;
  sink_ = &sink;
  poster_ = &poster;
  head_ = count_ = 0;
  drain_posted_ = false;
  pcb_ = pcb;
  // Registered last, with the core lock held, so OnReceive cannot run before every field above is
  // set and the inbox is empty.
  udp_recv(pcb, OnReceive, this);
  return CHIP_NO_ERROR;
}

CHIP_ERROR UdpSocket::JoinGroup(const uint8_t (&group)[16]) {
  if (pcb_ == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  ip6_addr_t address;
  std::memcpy(address.addr, group, sizeof group);
  ip6_addr_clear_zone(&address);
  CoreLock lock;
  if (mld6_joingroup_netif(netif_, &address) != ERR_OK) {
    ChipLogError(Inet, "could not join a multicast group: raise MEMP_NUM_MLD6_GROUP");
    return CHIP_ERROR_NO_MEMORY;
  }
  return CHIP_NO_ERROR;
}

void UdpSocket::Close() {
  if (pcb_ == nullptr) return;
  CoreLock lock;
  udp_remove(pcb_);
  pcb_ = nullptr;
  // Forgets anything left in the inbox. A Drain already posted then finds pcb_ null and clears
  // drain_posted_.
  count_ = 0;
}

void UdpSocket::OnReceive(void* self, udp_pcb*, pbuf* p, const ip_addr_t* address, u16_t port) {
  // The tcpip thread, core lock held: copy and hand on, nothing more.
  auto* socket = static_cast<UdpSocket*>(self);
  // Two causes of a drop are counted together: a datagram larger than a slot, or all slots full.
  if (p->tot_len > kMaxDatagramBytes || socket->count_ == kInboxSlots) {
    socket->dropped_++;
  } else {
    // The tail slot is head plus count, wrapped: with head 3 and count 2, the datagram goes to
    // slot 1.
    Slot& slot = socket->inbox_[(socket->head_ + socket->count_) % kInboxSlots];
    ToPeerAddress(*address, port, ip_current_input_netif(), slot.from);
    // The size is what was actually copied, at most kMaxDatagramBytes, so it fits the slot's
    // 16-bit field.
    slot.size = pbuf_copy_partial(p, slot.data, p->tot_len, 0);
    socket->count_++;
  }
  // Freed on both paths, kept or dropped.
  pbuf_free(p);
  if (!socket->drain_posted_ && socket->count_ != 0) {
    // Posts only when no Drain is pending. If Post fails, drain_posted_ stays false and the next
    // arrival tries again.
    socket->drain_posted_ = socket->poster_->Post(Drain, reinterpret_cast<intptr_t>(socket));
  }
}

void UdpSocket::Drain(intptr_t self) {
  auto* socket = reinterpret_cast<UdpSocket*>(self);
  for (;;) {
    {
      // The lock is held only while one slot is taken, so lwIP's thread can fill slots while the
      // sink runs.
      CoreLock lock;
      if (socket->count_ == 0 || socket->pcb_ == nullptr) {
        // Cleared under the same lock that OnReceive reads it with, so a datagram arriving after
        // this posts a new Drain.
        socket->drain_posted_ = false;
        break;
      }
      const Slot& slot = socket->inbox_[socket->head_];
      socket->work_.from = slot.from;
      socket->work_.size = slot.size;
      // Copied out so the sink can work on the bytes, and change them in place, without the lock
      // while the slot is reused.
      std::memcpy(socket->work_.data, slot.data, slot.size);
      socket->head_ = (socket->head_ + 1) % kInboxSlots;
      socket->count_--;
    }
    socket->sink_->OnDatagram(socket->work_.from, socket->work_.data, socket->work_.size);
  }
  // Reports the drops since the last report, once per drain. The unsigned difference stays correct
  // when the counter wraps.
  if (socket->dropped_ != socket->dropped_reported_) {
    ChipLogError(Inet, "%u datagrams dropped (too large, or the inbox was full)",
                 static_cast<unsigned>(socket->dropped_ - socket->dropped_reported_));
    socket->dropped_reported_ = socket->dropped_;
  }
}

CHIP_ERROR UdpSocket::SendTo(const PeerAddress& to, const uint8_t* data, size_t size) {
  if (pcb_ == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  // Too large for one datagram: refused here before anything is sent.
  if (size > kMaxDatagramBytes) return CHIP_ERROR_BUFFER_TOO_SMALL;
  ip_addr_t address;
  // A plain memory conversion, done before the core lock is taken.
  ToLwipAddress(to, netif_, address);
  CoreLock lock;
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(size), PBUF_RAM);
  if (p == nullptr) return CHIP_ERROR_NO_MEMORY;
  pbuf_take(p, data, static_cast<u16_t>(size));
  const err_t err = udp_sendto_if(pcb_, p, &address, to.port, netif_);
  // The pbuf is freed here whatever udp_sendto_if returned.
  pbuf_free(p);
  return err == ERR_OK ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

}  // namespace Transport
}  // namespace chip
