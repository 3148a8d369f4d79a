// The node the DNS-SD tests, the pcap writer and the fuzz target advertise:
// the test light (discriminator 3840, the test vendor) on one host with a
// link-local and a ULA address.
#pragma once

#include <cstring>

#include "dnssd_advertiser.h"

namespace dnssd_test {

inline chip::Dnssd::CommissionableNode test_light() {
  chip::Dnssd::CommissionableNode n;
  std::strcpy(n.instance, "0123456789ABCDEF");
  n.discriminator = 3840;
  n.vendor_id = 0xFFF1;
  n.product_id = 0x8000;
  n.device_type = 256;
  std::strcpy(n.device_name, "VUMO Bar");
  n.commissioning_mode = 1;
  n.pairing_hint = 33;
  return n;
}

inline constexpr uint8_t kTestAddresses[2][16] = {
    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 0x01, 0xe5, 0x9f},  // link-local
    {0xfd, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}};                  // ULA

// Host "02000001E59F0000.local" with `address_count` of the addresses.
inline void set_test_host(chip::Dnssd::Advertiser& a, size_t address_count = 2) {
  const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x01, 0xe5, 0x9f};
  a.set_host(mac);
  a.set_addresses(kTestAddresses, address_count);
}

}  // namespace dnssd_test
