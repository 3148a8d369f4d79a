// The NOR array: programming clears bits only, erasing works by sector,
// refusals change nothing, a planned power cut tears one operation and
// refuses the rest, and a file-backed array keeps its bytes across runs.
#include "model/nor_flash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace chip_test {
namespace {

using chip_sim::NorFlash;
using chip_sim::PowerRail;
using Status = NorFlash::Status;

// Four 4096-byte sectors (16384 bytes) programmed in 256-byte pages, small enough to compare
// whole.
constexpr NorFlash::Geometry kSmall{4096 * 4, 4096, 256};

// Copies length bytes from address onward out of the array. Callers keep the range inside the
// flash.
std::vector<uint8_t> bytes_of(const NorFlash& flash, uint32_t address, uint32_t length) {
  return std::vector<uint8_t>(flash.data() + address, flash.data() + address + length);
}

// Programming ANDs the new bytes into the cells: 0xFF & 0xF0 & 0x0F = 0x00, while 0x3C & 0xFF
// stays 0x3C. Only erase brings bits back to 1.
TEST(NorFlash, ProgrammingOnlyClearsBits) {
  PowerRail rail;
  NorFlash flash("test flash", kSmall, rail);
  EXPECT_EQ(flash.data()[100], 0xFF);
  uint8_t first[2] = {0xF0, 0x3C};
  ASSERT_EQ(flash.program(100, first, 2), Status::Ok);
  uint8_t second[2] = {0x0F, 0xFF};  // asks for bits that are already 0
  ASSERT_EQ(flash.program(100, second, 2), Status::Ok);
  EXPECT_EQ(bytes_of(flash, 100, 2), (std::vector<uint8_t>{0x00, 0x3C}));
  ASSERT_EQ(flash.erase_sector(0), Status::Ok);
  EXPECT_EQ(bytes_of(flash, 100, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  // Two programs and one erase: each accepted operation counts once on the rail.
  EXPECT_EQ(rail.operations(), 3u);
}

TEST(NorFlash, RefusesWhatFlashCannotDoAndChangesNothing) {
  struct Case {
    const char* name;
    bool erase;
    uint32_t address;
    uint32_t length;
    Status expected;
  };
  // The cases trace as follows. Length 0 is out of range. 2 bytes before the end plus 4 runs past
  // it. 250 + 10 = 260 passes the 256-byte page. 4095 is not a multiple of 4096. kSmall.size is
  // the first address past the array.
  const Case cases[] = {
      {"empty program", false, 0, 0, Status::OutOfRange},
      {"program past the end", false, kSmall.size - 2, 4, Status::OutOfRange},
      {"program across a page", false, 250, 10, Status::CrossesPage},
      {"erase inside a sector", true, 4095, 0, Status::NotAligned},
      {"erase past the end", true, kSmall.size, 0, Status::OutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerRail rail;
    NorFlash flash("test flash", kSmall, rail);
    uint8_t zeros[16] = {};
    // Gives the array some non-erased bytes, so a refused erase that wiped anything would show in
    // the comparison. This program is the rail's one operation.
    ASSERT_EQ(flash.program(4096, zeros, 16), Status::Ok);
    std::vector<uint8_t> before = bytes_of(flash, 0, kSmall.size);
    Status got = c.erase ? flash.erase_sector(c.address) : flash.program(c.address, zeros, c.length);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(bytes_of(flash, 0, kSmall.size), before);
    EXPECT_EQ(rail.operations(), 1u) << "a refused operation is not an operation";
  }
}

TEST(NorFlash, PlannedCutTearsOneOperationThenRefusesEverything) {
  PowerRail rail;
  NorFlash a("flash a", kSmall, rail);
  NorFlash b("flash b", kSmall, rail);
  int cuts = 0;
  rail.on_cut([&] { cuts++; });
  // The rail's second operation from now is torn, with 7 choosing how. The two flashes share the
  // rail, so a's program is first and b's is second.
  rail.plan_cut(2, 7);
  std::vector<uint8_t> zeros(64, 0);
  ASSERT_EQ(a.program(0, zeros.data(), 64), Status::Ok);
  EXPECT_EQ(b.program(0, zeros.data(), 64), Status::PowerLost);  // the second operation on the rail
  EXPECT_EQ(cuts, 1);
  EXPECT_FALSE(rail.powered());
  // The torn program: a prefix written, at most one byte in between, the
  // rest still erased.
  std::vector<uint8_t> torn = bytes_of(b, 0, 64);
  size_t i = 0;
  while (i < torn.size() && torn[i] == 0) i++;
  if (i < torn.size() && torn[i] != 0xFF) i++;
  for (; i < torn.size(); i++) EXPECT_EQ(torn[i], 0xFF) << "byte " << i;
  std::vector<uint8_t> after_cut = bytes_of(a, 0, kSmall.size);
  // With the rail down, operations are refused with PowerLost and change no bytes.
  EXPECT_EQ(a.erase_sector(0), Status::PowerLost);
  EXPECT_EQ(bytes_of(a, 0, kSmall.size), after_cut);
  rail.power_on();
  // power_on lets operations through again. The cut callback fired only at the planned cut, not on
  // this erase.
  EXPECT_EQ(a.erase_sector(0), Status::Ok);
  EXPECT_EQ(cuts, 1);
}

TEST(NorFlash, TheSameCutLeavesTheSameBytes) {
  // All 16 pages of sector 0 are programmed with zeros before the plan. The count starts at
  // plan_cut, so the first operation after it, the erase, is torn.
  auto torn_erase = [](uint64_t seed) {
    PowerRail rail;
    NorFlash flash("test flash", kSmall, rail);
    std::vector<uint8_t> zeros(256, 0);
    for (uint32_t page = 0; page < 16; page++) EXPECT_EQ(flash.program(page * 256, zeros.data(), 256), Status::Ok);
    rail.plan_cut(1, seed);
    EXPECT_EQ(flash.erase_sector(0), Status::PowerLost);
    return bytes_of(flash, 0, 4096);
  };
  // The same seed reproduces the same torn bytes, a different seed gives different ones, and a
  // torn erase never equals a complete one.
  std::vector<uint8_t> one = torn_erase(1);
  EXPECT_EQ(one, torn_erase(1));
  EXPECT_NE(one, torn_erase(2));
  EXPECT_NE(one, std::vector<uint8_t>(4096, 0xFF)) << "a torn erase leaves some old cells";
}

TEST(NorFlash, FileKeepsTheContentAcrossRuns) {
  char dir[] = "/tmp/nor_flash_test.XXXXXX";
  // mkdtemp replaces XXXXXX in place and creates the directory, so dir then holds its real name.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/flash.bin";
  std::string error;
  {
    PowerRail rail;
    NorFlash flash("test flash", kSmall, rail);
    ASSERT_TRUE(flash.attach_file(path, error)) << error;
    // On the first run the file does not exist yet, and file_was_short still reports false.
    EXPECT_FALSE(flash.file_was_short());
    uint8_t value[3] = {1, 2, 3};
    ASSERT_EQ(flash.program(8192, value, 3), Status::Ok);
  }
  {
    PowerRail rail;
    NorFlash flash("test flash", kSmall, rail);
    ASSERT_TRUE(flash.attach_file(path, error)) << error;
    // A fresh flash on the same path sees the three bytes, and the byte after them is still
    // erased.
    EXPECT_EQ(bytes_of(flash, 8192, 4), (std::vector<uint8_t>{1, 2, 3, 0xFF}));
  }
  // Keeping 8193 bytes keeps only address 8192 (value 1) of the programmed bytes. The missing tail
  // reads as erased 0xFF, and the file is flagged as short.
  ASSERT_EQ(truncate(path.c_str(), 8193), 0);  // a damaged state file: its tail is gone
  {
    PowerRail rail;
    NorFlash flash("test flash", kSmall, rail);
    ASSERT_TRUE(flash.attach_file(path, error)) << error;
    EXPECT_TRUE(flash.file_was_short());
    EXPECT_EQ(bytes_of(flash, 8192, 3), (std::vector<uint8_t>{1, 0xFF, 0xFF}));
  }
  // A file one byte larger than the geometry is refused, with an error naming the size.
  ASSERT_EQ(truncate(path.c_str(), kSmall.size + 1), 0);
  {
    PowerRail rail;
    NorFlash flash("test flash", kSmall, rail);
    EXPECT_FALSE(flash.attach_file(path, error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  }
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace chip_test
