// Writes the advertiser's messages (answers, an announcement, goodbyes, a
// one-shot answer) as IPv6/UDP packets into a pcap file, for a decoder no
// one here wrote (tshark) to read.
//   dnssd_pcap FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dnssd_advertiser.h"
#include "test_nodes.h"

using namespace chip::Dnssd;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kLinkTypeRaw = 101;  // a raw IPv4/IPv6 packet per record

// The device sends from the link-local test address, the only one set_test_host(a, 1) gives the
// host.
const uint8_t (&kDevice)[16] = dnssd_test::kTestAddresses[0];
const uint8_t kController[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
// ff02::fb is the IPv6 mDNS multicast group; kController is a link-local peer.
const uint8_t kGroup[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};

// Writes v high byte first, in network order.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Builds an IPv6 header (version 6, zero traffic class and flow label), then a UDP header and the
// payload. With no extension headers, the IPv6 payload length equals the UDP length.
Bytes ipv6_udp(const uint8_t (&src)[16], const uint8_t (&dst)[16], uint16_t sport, uint16_t dport, const Bytes& payload) {
  const uint16_t udp_length = static_cast<uint16_t>(8 + payload.size());
  Bytes p = {0x60, 0, 0, 0};
  put16(p, udp_length);
  p.push_back(17);   // UDP
  p.push_back(255);  // hop limit, as mDNS sends
  p.insert(p.end(), src, src + 16);
  p.insert(p.end(), dst, dst + 16);
  const size_t udp = p.size();
  put16(p, sport);
  put16(p, dport);
  put16(p, udp_length);
  // The checksum field stays zero while the sum is taken, and is filled in below.
  put16(p, 0);
  p.insert(p.end(), payload.begin(), payload.end());
  // The checksum over the pseudo-header and the datagram.
  uint32_t sum = 0;
  const auto add = [&](const uint8_t* d, size_t n) {
    // Adds big-endian 16-bit words, padding an odd last byte with zero.
    for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(d[i] << 8 | (i + 1 < n ? d[i + 1] : 0));
  };
  add(src, 16);
  add(dst, 16);
  // The pseudo-header's upper-layer length and next-header value 17 (UDP).
  sum += udp_length + 17;
  add(p.data() + udp, p.size() - udp);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  uint16_t checksum = static_cast<uint16_t>(~sum);
  // A zero checksum means "none" in UDP and is not allowed over IPv6, so all-ones stands in for
  // it.
  if (checksum == 0) checksum = 0xFFFF;
  p[udp + 6] = static_cast<uint8_t>(checksum >> 8);
  p[udp + 7] = static_cast<uint8_t>(checksum);
  return p;
}

void write_record(std::FILE* f, const Bytes& packet, uint32_t second) {
  // pcap record header: seconds, microseconds, captured length and original length, in host byte
  // order like the global header.
  const uint32_t header[4] = {second, 0, static_cast<uint32_t>(packet.size()), static_cast<uint32_t>(packet.size())};
  std::fwrite(header, sizeof header, 1, f);
  std::fwrite(packet.data(), 1, packet.size(), f);
}

Bytes query(std::initializer_list<std::pair<const char*, uint16_t>> questions, uint16_t id) {
  Bytes q(kMaxMessageBytes);
  DnsWriter w(q.data(), q.size());
  w.begin(id, 0);
  for (const auto& [name, type] : questions) w.question(name, type, kClassIn);
  q.resize(w.finish());
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dnssd_pcap FILE\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  // pcap global header in host byte order, which readers detect from the magic value, with a snap
  // length of 65535 and the raw-IP link type.
  const uint32_t global[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, kLinkTypeRaw};
  std::fwrite(global, sizeof global, 1, f);

  Advertiser a;
  dnssd_test::set_test_host(a, 1);
  a.advertise_commissionable(dnssd_test::test_light());
  a.advertise_operational({0x1E22A1117A567DD6ull, 1, kMatterPort});

  uint32_t second = 1;
  Bytes out(kMaxMessageBytes);
  // Writes the query from the controller to the group, sent from `port`. The reply goes multicast
  // to the group when port is kMdnsPort; otherwise it goes unicast back to the controller's port.
  const auto exchange = [&](const Bytes& q, uint16_t port) {
    write_record(f, ipv6_udp(kController, kGroup, port, kMdnsPort, q), second++);
    // Restores the full size, since the previous respond shrank out.
    out.resize(kMaxMessageBytes);
    out.resize(a.respond(q.data(), q.size(), port, out.data(), out.size()));
    if (out.empty()) {
      std::fprintf(stderr, "dnssd_pcap: no answer to a query that has one\n");
      // std::exit still flushes and closes f, so the packets written so far stay in the file.
      std::exit(1);
    }
    write_record(f, port == kMdnsPort ? ipv6_udp(kDevice, kGroup, kMdnsPort, kMdnsPort, out)
                                      : ipv6_udp(kDevice, kController, kMdnsPort, port, out),
                 second++);
  };
  size_t next = 0;
  // Every announcement message is written first, each as its own packet, one second apart.
  for (size_t n; (n = a.announce(out.data(), kMaxMessageBytes, next)) != 0;) {
    write_record(f, ipv6_udp(kDevice, kGroup, kMdnsPort, kMdnsPort, Bytes(out.begin(), out.begin() + static_cast<long>(n))),
                 second++);
  }
  exchange(query({{"_matterc._udp.local", 12}, {"_L3840._sub._matterc._udp.local", 12}}, 0), kMdnsPort);
  exchange(query({{"_services._dns-sd._udp.local", 12}}, 0), kMdnsPort);
  exchange(query({{"0123456789ABCDEF._matterc._udp.local", 255}}, 0), kMdnsPort);
  exchange(query({{"_I1E22A1117A567DD6._sub._matter._tcp.local", 12}}, 0), kMdnsPort);
  // Source port 50000 with id 0x4242 makes this a one-shot query, answered unicast.
  exchange(query({{"02000001E59F0000.local", 28}}, 0x4242), 50000);
  out.resize(kMaxMessageBytes);
  out.resize(a.withdraw_commissionable(out.data(), out.size()));
  write_record(f, ipv6_udp(kDevice, kGroup, kMdnsPort, kMdnsPort, out), second++);
  out.resize(kMaxMessageBytes);
  out.resize(a.withdraw_operational({0x1E22A1117A567DD6ull, 1, kMatterPort}, out.data(), out.size()));
  write_record(f, ipv6_udp(kDevice, kGroup, kMdnsPort, kMdnsPort, out), second++);
  std::fclose(f);
  // second started at 1 and was incremented once per packet, so second - 1 is the packet count.
  std::printf("dnssd_pcap: %u packets in %s\n", second - 1, argv[1]);
  return 0;
}
