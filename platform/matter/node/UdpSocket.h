// A UDP socket of the Matter node on one lwIP interface (IPv6), with the
// hand-over between lwIP's thread and the Matter thread:
//
//   - lwIP delivers a datagram on its tcpip thread (the raw API's receive
//     callback, core lock held). The socket copies it into a small fixed
//     inbox and asks the Matter thread, once, to drain the inbox.
//   - On the Matter thread (event loop, stack lock held) the inbox is
//     drained datagram by datagram into the sink.
//   - Sending (Matter thread) takes the core lock for the raw API.
//
// Datagrams larger than kMaxDatagramBytes (the IPv6 minimum MTU less the
// headers) are dropped; so is what arrives while the inbox is full (counted
// and logged on the Matter thread).
//
// Firmware code: no heap of its own (lwIP's pbufs only for the moment of a
// send).
#pragma once

#include <cstddef>
#include <cstdint>

#include "SessionManager.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/udp.h"

namespace chip {
namespace Transport {

constexpr size_t kMaxDatagramBytes = 1232;
constexpr size_t kInboxSlots = 4;

// Runs work on the Matter thread's event loop (the platform manager's
// ScheduleWork). Called from lwIP's thread; false when it cannot.
class MatterThreadPoster {
 public:
  virtual ~MatterThreadPoster() = default;
  virtual bool Post(void (*work)(intptr_t arg), intptr_t arg) = 0;
};

// The platform manager's event loop.
class PlatformPoster final : public MatterThreadPoster {
 public:
  bool Post(void (*work)(intptr_t arg), intptr_t arg) override;
};

// Where a socket's datagrams go, on the Matter thread. The bytes are the
// socket's until the call returns (and may be changed in place).
class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  virtual void OnDatagram(const PeerAddress& from, uint8_t* data, size_t size) = 0;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() { Close(); }

  // Binds `port` on `interface` (any of its addresses). Context: the
  // Matter thread; takes lwIP's core lock.
  CHIP_ERROR Open(netif* interface, uint16_t port, DatagramSink& sink, MatterThreadPoster& poster);
  // Joins an IPv6 multicast group on the interface (MLD reports it).
  CHIP_ERROR JoinGroup(const uint8_t (&group)[16]);
  void Close();
  bool IsOpen() const { return pcb_ != nullptr; }
  CHIP_ERROR SendTo(const PeerAddress& to, const uint8_t* data, size_t size);
  netif* interface() const { return netif_; }
  uint32_t dropped() const { return dropped_; }

 private:
  struct Slot {
    PeerAddress from;
    uint16_t size = 0;
    uint8_t data[kMaxDatagramBytes];
  };
  static void OnReceive(void* self, udp_pcb* pcb, pbuf* p, const ip_addr_t* address, u16_t port);
  static void Drain(intptr_t self);

  udp_pcb* pcb_ = nullptr;
  netif* netif_ = nullptr;
  DatagramSink* sink_ = nullptr;
  MatterThreadPoster* poster_ = nullptr;
  // Shared with the tcpip thread: under the core lock.
  Slot inbox_[kInboxSlots];
  size_t head_ = 0;
  size_t count_ = 0;
  bool drain_posted_ = false;
  uint32_t dropped_ = 0;
  uint32_t dropped_reported_ = 0;
  // The Matter thread's copy of the datagram it hands on.
  Slot work_;
};

// The interface with the two-character name (the station interface is
// "WL", named by the network service), or null. Takes the core lock.
netif* FindInterface(const char* name);

// PeerAddress and lwIP's addresses (a link-local address carries the
// interface as its zone).
void ToPeerAddress(const ip_addr_t& address, uint16_t port, const netif* interface, PeerAddress& out);
void ToLwipAddress(const PeerAddress& address, const netif* interface, ip_addr_t& out);

}  // namespace Transport
}  // namespace chip
