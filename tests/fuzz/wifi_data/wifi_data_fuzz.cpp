// A frame from the radio as the Wi-Fi data path reads it out of the SDK's
// receive buffer: the 16-byte descriptor (its first little-endian word the
// frame's length), then the Ethernet frame, switched by its EtherType.
//
// Input: the buffer's bytes, as many as the input has (a real buffer holds
// what the radio wrote; its descriptor may claim anything).
//
// Checked:
// - a descriptor claiming more than the buffer holds, or less than an
//   Ethernet header, drops the frame (logged);
// - otherwise the frame is the claimed bytes after the descriptor, a frame
//   shorter than 60 bytes padded with zeros to 60; never a byte read outside
//   the buffer (the sanitizers watch);
// - IPv6 (EtherType 0x86DD) goes to the stack, everything else to the host.
#include <string.h>

#include <vector>

#include "firmware_harness.h"
#include "wifi_net.h"

namespace {

void setup() {}

void run(const uint8_t* data, size_t size) {
  // The buffer exactly as long as the input, so that a read past it is seen.
  std::vector<uint8_t> buffer(data, data + size);
  const uint16_t available = size > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(size);
  uint8_t padded[WifiNetMinFrame];
  const uint8_t* frame = nullptr;
  uint16_t length = 0;
  const uint64_t log_before = fuzz_firmware::log_bytes();
  const WifiNetRoute route = wifi_net_route(buffer.empty() ? nullptr : buffer.data(), available, padded, &frame, &length);
  const uint16_t claimed = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
  const bool fits = size >= 16 && claimed <= available - 16 && claimed >= 14;
  if (!fits) {
    FUZZ_CHECK(route == WifiNetRouteDrop);
    FUZZ_CHECK(fuzz_firmware::log_bytes() != log_before);
    return;
  }
  FUZZ_CHECK(route != WifiNetRouteDrop);
  FUZZ_CHECK(length == (claimed < WifiNetMinFrame ? WifiNetMinFrame : claimed));
  FUZZ_CHECK(memcmp(frame, data + 16, claimed) == 0);
  for (uint16_t i = claimed; i < length; i++) FUZZ_CHECK(frame[i] == 0);
  const bool ipv6 = data[16 + 12] == 0x86 && data[16 + 13] == 0xDD;
  FUZZ_CHECK(route == (ipv6 ? WifiNetRouteStack : WifiNetRouteHost));
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
