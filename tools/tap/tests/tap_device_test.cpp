// A TAP device against Linux's own network stack. Each test runs in a
// network namespace of its own (unshare), so the interfaces it makes and
// the addresses it gives them (192.0.2.0/24) touch nothing else.
#include "tap/tap_device.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class TapDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "TAP devices and namespaces need root";
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "cannot make a network namespace: " << strerror(errno);
  }
};

// Waits (up to 30 s of wall time: the kernel answers at once, this bounds a
// broken test only) for a frame that `wanted` accepts.
Bytes wait_for_frame(tap::TapDevice& device, bool (*wanted)(const Bytes&)) {
  for (int tries = 0; tries < 600; tries++) {
    pollfd p{device.fd(), POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    Bytes frame(tap::TapDevice::kMaxFrame);
    const long n = device.read_frame(frame);
    if (n <= 0) continue;
    frame.resize(static_cast<size_t>(n));
    if (wanted(frame)) return frame;
  }
  return {};
}

TEST_F(TapDeviceTest, TheKernelAnswersAnArpRequestWrittenToIt) {
  std::string error;
  auto device = tap::TapDevice::open("vutap0", error);
  ASSERT_TRUE(device) << error;
  ASSERT_TRUE(device->set_mtu(1005, error)) << error;
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_TRUE(device->set_mac(mac, error)) << error;
  ASSERT_TRUE(device->set_up(error)) << error;
  ASSERT_EQ(std::system("ip addr add 192.0.2.1/24 dev vutap0"), 0);

  // Who has 192.0.2.1? Tell 192.0.2.2 (02:00:00:00:00:02).
  const uint8_t ours[6] = {0x02, 0, 0, 0, 0, 0x02};
  Bytes arp = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 0x02, 0x08, 0x06,
               0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0x02, 192, 0, 2, 2,
               0, 0, 0, 0, 0, 0, 192, 0, 2, 1};
  ASSERT_TRUE(device->write_frame(arp)) << strerror(errno);
  const Bytes reply = wait_for_frame(*device, [](const Bytes& f) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 0x02;  // ARP reply
  });
  ASSERT_FALSE(reply.empty()) << "the kernel never answered the ARP request";
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), Bytes(ours, ours + 6)) << "the reply goes to the asker";
  EXPECT_EQ(Bytes(reply.begin() + 28, reply.begin() + 32), (Bytes{192, 0, 2, 1})) << "sender IP";
  EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 12), Bytes(mac, mac + 6)) << "the address we gave it";
}

TEST_F(TapDeviceTest, NamesAndPermissionsAreExplained) {
  std::string error;
  EXPECT_FALSE(tap::TapDevice::open("", error));
  EXPECT_NE(error.find("1 to 15 characters"), std::string::npos) << error;
  EXPECT_FALSE(tap::TapDevice::open("a-name-that-is-too-long", error));
  EXPECT_NE(error.find("has 23"), std::string::npos) << error;
  auto first = tap::TapDevice::open("vutap1", error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(tap::TapDevice::open("vutap1", error)) << "a TAP has one holder at a time";
  EXPECT_NE(error.find("cannot attach TAP 'vutap1'"), std::string::npos) << error;
}

}  // namespace
