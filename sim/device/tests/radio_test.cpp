// A device's radio put together from its identity and state directory.
#include "device/radio.h"

#include <fstream>
#include <iterator>

#include "nwp/nwp.h"
#include "state_dir.h"
#include "world/seed.h"

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(StateDirs, RadioAnswersWithTheIdentityAndKeepsItsFlashInTheStateDirectory) {
  std::string dir = make_dir();
  std::string error;
  auto identity = device::load_or_create(dir, "VB00000777", error);
  ASSERT_TRUE(identity) << error;
  world::set_seed(0);
  ASSERT_TRUE(device::start_radio(*identity, dir, error)) << error;
  nwp_sim::Nwp& nwp = nwp_sim::nwp();
  EXPECT_EQ(nwp.identity().wifi_mac, identity->radio.wifi_mac);
  EXPECT_EQ(nwp.identity().wrapping_secret, identity->radio.wrapping_secret);
  EXPECT_FALSE(nwp.trng_seeded());
  uint8_t data[2] = {0x12, 0x34};
  ASSERT_EQ(nwp.common_flash().program(0x4000, data, 2), chip_sim::NorFlash::Status::Ok);
  std::vector<uint8_t> saved = file_bytes(dir + "/" + device::kRadioFlashFileName);
  ASSERT_EQ(saved.size(), nwp_sim::kCommonFlashGeometry.size);
  EXPECT_EQ(saved[0x4000], 0x12);
  EXPECT_EQ(saved[0x4001], 0x34);
  EXPECT_EQ(saved[0x3FFF], 0xFF);

  // Started again (a reboot of the simulator's device): the same file, a seeded TRNG.
  world::set_seed(9);
  ASSERT_TRUE(device::start_radio(*identity, dir, error)) << error;
  EXPECT_TRUE(nwp.trng_seeded());
  EXPECT_EQ(nwp.common_flash().data()[0x4000], 0x12);
  // A second device in one process would share the radio's flash: refused.
  EXPECT_FALSE(device::start_radio(*identity, make_dir(), error));
  EXPECT_NE(error.find("one device per simulator process"), std::string::npos) << error;
}

}  // namespace
