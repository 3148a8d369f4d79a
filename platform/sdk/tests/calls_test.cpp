// The SDK's calls against the NWP's model: answers from the identity, the
// common flash's NOR rules and refusals, the TRNG, and each command's
// latency.
#include <algorithm>
#include <cstring>

#include "nwp/nwp.h"
#include "rsi_bt_common_apis.h"
#include "sdk_fixture.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_trng.h"

namespace sdk_test {
namespace {

using nwp_sim::cycles_from_us;

class Calls : public SdkTest {};

// Each call made before sl_wifi_init must fail with SL_STATUS_NOT_INITIALIZED, whatever its
// arguments, and none of them may reach the NWP.
TEST_F(Calls, EveryCallBeforeInitIsRefused) {
  run_in_thread([] {
    sl_wifi_firmware_version_t version;
    sl_mac_address_t mac;
    uint8_t bytes[16] = {};
    uint32_t key[4] = {};
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(rsi_bt_get_local_device_address(bytes), int32_t(SL_STATUS_NOT_INITIALIZED));
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 16, bytes), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, bytes, 16, 0), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 16, 1), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_si91x_trng_entropy(), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_si91x_trng_get_random_num(key, 16), SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED);
  });
  // answers gets one entry per command the NWP answered, so an empty list shows that the SDK made
  // every refusal itself.
  EXPECT_TRUE(answers.empty()) << "nothing reached the NWP";
}

// Queries must answer with the model's fixed identity: the eight version fields, the Wi-Fi MAC of
// test_identity(), and the BLE address.
TEST_F(Calls, QueriesAnswerWithTheIdentity) {
  run_in_thread([this] {
    init();
    sl_wifi_firmware_version_t v{};
    ASSERT_EQ(sl_wifi_get_firmware_version(&v), SL_STATUS_OK);
    uint8_t fields[8] = {v.chip_id, v.rom_id, v.major, v.minor, v.security_version, v.patch_num, v.customer_id,
                         v.build_num};
    EXPECT_EQ(std::vector<uint8_t>(fields, fields + 8), (std::vector<uint8_t>{0x1B, 0x0E, 2, 14, 0, 5, 0, 1}));
    for (sl_wifi_interface_t i : {SL_WIFI_CLIENT_INTERFACE, SL_WIFI_CLIENT_2_4GHZ_INTERFACE}) {
      sl_mac_address_t mac{};
      ASSERT_EQ(sl_wifi_get_mac_address(i, &mac), SL_STATUS_OK);
      EXPECT_EQ(0, std::memcmp(mac.octet, test_identity().wifi_mac.data(), 6));
    }
    sl_mac_address_t mac{};
    // The AP interface has no address to report, and a null output pointer is refused.
    EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_AP_INTERFACE, &mac), SL_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, nullptr), SL_STATUS_NULL_POINTER);
    uint8_t address[6] = {};
    ASSERT_EQ(rsi_bt_get_local_device_address(address), 0);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 6), (std::vector<uint8_t>{0x87, 0xD6, 0x12, 0x00, 0x00, 0x06}));
  });
}

// Reads through the SDK and expects success. The buffer is pre-filled with 0x55 rather than the
// erased 0xFF, so a read that writes nothing cannot pass for erased flash. It uses EXPECT because
// gtest's ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> read_flash(uint32_t address, size_t length) {
  std::vector<uint8_t> bytes(length, 0x55);
  EXPECT_EQ(sl_si91x_command_to_read_common_flash(address, length, bytes.data()), SL_STATUS_OK);
  return bytes;
}

TEST_F(Calls, CommonFlashRoundTripWithNorRules) {
  run_in_thread([this] {
    init();
    // Flash that nothing has written yet reads 0xFF, as erased NOR does.
    EXPECT_EQ(read_flash(0x4000, 64), std::vector<uint8_t>(64, 0xFF)) << "a fresh flash reads erased";
    // A program across a page boundary, read back whole.
    std::vector<uint8_t> data(1400);
    // The pattern wraps at a byte: i = 36 gives 253, and i = 37 gives 260 - 256 = 4. Neighbouring
    // bytes always differ by 7 mod 256.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 1);
    // 1400 bytes from 0x0F80 end at 0x14F7, so the write crosses 0x1000. 1400 is also the largest
    // length accepted, since the next test refuses 1401.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x0F80, data.data(), 1400, 0), SL_STATUS_OK);
    EXPECT_EQ(read_flash(0x0F80, 1400), data);
    // Programming only clears bits.
    uint8_t first = 0x0F, second = 0xF0;
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x4000, &first, 1, 0), SL_STATUS_OK);
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x4000, &second, 1, 0), SL_STATUS_OK);
    // A second program can only clear bits, so 0x0F then 0xF0 leaves 0x0F & 0xF0 = 0x00. The
    // untouched byte at 0x4001 stays 0xFF.
    EXPECT_EQ(read_flash(0x4000, 2), (std::vector<uint8_t>{0x00, 0xFF}));
    // An erase of 2 bytes from 0x0FFF takes the two sectors 0x0000 and 0x1000
    // whole, and nothing of the next one.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x2000, data.data(), 16, 0), SL_STATUS_OK);
    // The 16 bytes programmed at 0x2000 just above are the control: they lie in the next sector
    // and must survive this erase.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x0FFF, nullptr, 2, 1), SL_STATUS_OK);
    // 0x0F80 to 0x137F spans both sectors and held the 1400-byte pattern; all of it now reads
    // erased.
    EXPECT_EQ(read_flash(0x0F80, 1024), std::vector<uint8_t>(1024, 0xFF));
    EXPECT_EQ(read_flash(0x0000, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(read_flash(0x2000, 16), std::vector<uint8_t>(data.begin(), data.begin() + 16));
    // The key storage's whole area in one erase.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 20480, 1), SL_STATUS_OK);
    EXPECT_EQ(read_flash(0x4000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(nwp_sim::nwp().common_flash().data()[0x2000], 0xFF);
  });
}

// Each bad request must return its own status and leave every byte of the flash erased.
TEST_F(Calls, CommonFlashRefusesBadRequestsAndChangesNothing) {
  run_in_thread([this] {
    init();
    uint8_t data[1401];
    std::memset(data, 0, sizeof data);
    // The out-of-range cases overshoot by as little as possible. A read of 2 from end - 1, a
    // program of 4 from end - 2 and an erase of 4097 from end - 4096 each run one or two bytes
    // past the end. The wrapping read's end, 0xFFFFFFFF + 2, becomes 1 in 32 bits and must still
    // be refused as out of range.
    const uint32_t end = SL_SI91X_COMMON_FLASH_SIZE;
    // Each case carries a label for the failure message and keeps its call in a std::function, so
    // the table is built before any call runs.
    struct Case {
      const char* what;
      sl_status_t expected;
      std::function<sl_status_t()> call;
    } cases[] = {
        {"read of 0 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return sl_si91x_command_to_read_common_flash(0, 0, data); }},
        {"read above the limit", SL_STATUS_INVALID_PARAMETER,
         [&] { return sl_si91x_command_to_read_common_flash(0, 1401, data); }},
        {"read past the end", SL_STATUS_SI91X_FLASH_OUT_OF_RANGE,
         [&] { return sl_si91x_command_to_read_common_flash(end - 1, 2, data); }},
        {"read that wraps", SL_STATUS_SI91X_FLASH_OUT_OF_RANGE,
         [&] { return sl_si91x_command_to_read_common_flash(0xFFFFFFFF, 2, data); }},
        {"read into null", SL_STATUS_NULL_POINTER,
         [&] { return sl_si91x_command_to_read_common_flash(0, 4, nullptr); }},
        {"program of 0 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return sl_si91x_command_to_write_common_flash(0, data, 0, 0); }},
        {"program above the limit", SL_STATUS_INVALID_PARAMETER,
         [&] { return sl_si91x_command_to_write_common_flash(0, data, 1401, 0); }},
        {"program past the end", SL_STATUS_SI91X_FLASH_OUT_OF_RANGE,
         [&] { return sl_si91x_command_to_write_common_flash(end - 2, data, 4, 0); }},
        {"program of null", SL_STATUS_NULL_POINTER,
         [&] { return sl_si91x_command_to_write_common_flash(0, nullptr, 4, 0); }},
        {"erase of 0 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return sl_si91x_command_to_write_common_flash(0, nullptr, 0, 1); }},
        {"erase past the end", SL_STATUS_SI91X_FLASH_OUT_OF_RANGE,
         [&] { return sl_si91x_command_to_write_common_flash(end - 4096, nullptr, 4097, 1); }},
        {"erase with data", SL_STATUS_INVALID_PARAMETER,
         [&] { return sl_si91x_command_to_write_common_flash(0, data, 4, 1); }},
        {"erase flag 2", SL_STATUS_INVALID_PARAMETER,
         [&] { return sl_si91x_command_to_write_common_flash(0, nullptr, 4, 2); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    const uint8_t* flash = nwp_sim::nwp().common_flash().data();
    // Nothing in this test wrote the flash, so a count of 0xFF bytes equal to its size shows that
    // no refused command touched it.
    EXPECT_EQ(std::count(flash, flash + end, 0xFF), end) << "a refused command changed the flash";
    EXPECT_TRUE(misuses.empty()) << "refusals are answers, not misuse: " << misuses.front();
  });
}

// A write to flash without power must fail, and after power returns the flash must show that
// nothing was written.
TEST_F(Calls, FlashThatLostPowerFailsTheWrite) {
  run_in_thread([this] {
    init();
    chip_sim::device_power_rail().power_off();
    uint8_t zero = 0;
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, &zero, 1, 0), SL_STATUS_SI91X_FLASH_WRITE_FAILED);
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 1, 1), SL_STATUS_SI91X_FLASH_WRITE_FAILED);
    chip_sim::device_power_rail().power_on();
    // After power returns, byte 0 still reads erased 0xFF: the failed program of 0x00 left no
    // trace.
    EXPECT_EQ(read_flash(0, 1), std::vector<uint8_t>{0xFF});
  });
}

// The TRNG needs its steps in order: entropy, then a key, then draws. Each call made too early
// returns a status naming the missing step.
TEST_F(Calls, TrngRunsInItsOrder) {
  run_in_thread([this] {
    init();
    uint32_t key[4] = {1, 2, 3, 4};
    uint32_t out[4] = {};
    EXPECT_EQ(sl_si91x_trng_get_random_num(out, 16), SL_STATUS_SI91X_TRNG_NOT_STARTED);
    EXPECT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_SI91X_TRNG_NOT_STARTED);
    ASSERT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_trng_get_random_num(out, 16), SL_STATUS_SI91X_TRNG_KEY_NOT_PROGRAMMED);
    EXPECT_EQ(sl_si91x_trng_program_key(key, 3), SL_STATUS_INVALID_PARAMETER);
    ASSERT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
    EXPECT_EQ(sl_si91x_trng_get_random_num(out, 0), SL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sl_si91x_trng_get_random_num(out, SL_SI91X_TRNG_MAX_BYTES + 1), SL_STATUS_INVALID_PARAMETER);
    // The nominal run never asks for a repeat, and the words differ.
    uint32_t previous = 0;
    // 200 draws of 4 bytes each. The first draw is compared with 0, so a draw of 0 would fail.
    // word[1] is a sentinel that must survive every draw.
    for (int i = 0; i < 200; i++) {
      uint32_t word[2] = {0, 0xDEADBEEF};
      ASSERT_EQ(sl_si91x_trng_get_random_num(word, 4), SL_STATUS_OK) << "draw " << i;
      EXPECT_NE(word[0], previous);
      EXPECT_EQ(word[1], 0xDEADBEEFu) << "a 4-byte draw wrote past its bytes";
      previous = word[0];
    }
  });
}

// The statuses and words of `draws` 8-byte draws with the TRNG seeded.
std::vector<uint64_t> seeded_draws(uint64_t seed, int draws) {
  nwp_sim::nwp().set_trng_seed(seed);
  std::vector<uint64_t> results;
  for (int i = 0; i < draws; i++) {
    uint32_t words[2] = {};
    sl_status_t status = sl_si91x_trng_get_random_num(words, 8);
    // A successful draw packs words[1] high and words[0] low, so {0x1, 0x2} becomes
    // 0x0000000200000001. Any other status is stored as its own value, so one vector compares both
    // outcomes.
    results.push_back(status == SL_STATUS_OK ? (uint64_t{words[1]} << 32 | words[0]) : status);
  }
  return results;
}

// With seed 77, some but not all of 200 draws return SL_STATUS_TRNG_DUPLICATE_ENTROPY. The run
// must repeat exactly for the same seed and differ for another seed.
TEST_F(Calls, SeededTrngSometimesAsksForARepeatTheSameWayEachRun) {
  run_in_thread([this] {
    init();
    uint32_t key[4] = {1, 2, 3, 4};
    ASSERT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
    ASSERT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
    std::vector<uint64_t> first = seeded_draws(77, 200);
    auto repeats = std::count(first.begin(), first.end(), uint64_t{SL_STATUS_TRNG_DUPLICATE_ENTROPY});
    // 6 to 59 repeats: enough to show that repeats happen, and few enough that most of the 200
    // draws succeed.
    EXPECT_GT(repeats, 5);
    EXPECT_LT(repeats, 60);
    EXPECT_EQ(seeded_draws(77, 200), first);
    EXPECT_NE(seeded_draws(78, 200), first);
  });
}

// Inside the model, each command must take exactly its latency from doorbell to answer. The
// caller's own elapsed time must be at least that latency and less than 20 µs more.
TEST_F(Calls, EachCommandTakesItsLatency) {
  using namespace nwp_sim;
  run_in_thread([this] {
    init();
    uint8_t bytes[1400] = {};
    uint32_t key[4] = {1, 2, 3, 4};
    uint32_t words[4];
    sl_wifi_firmware_version_t version;
    // The expected latencies follow the work done. A 100-byte read is 7 chunks of 16 bytes (100 /
    // 16 rounded up). 300 bytes from 0x1F0 end at 0x31B. 4098 bytes from 0x0FFF end at 0x2000,
    // touching the sectors at 0x0000, 0x1000 and 0x2000. 16 TRNG bytes are 4 words. The refused
    // read still pays the command overhead because it is answered by the NWP.
    struct Case {
      const char* what;
      uint64_t latency;
      std::function<sl_status_t()> call;
    } cases[] = {
        {"version", kQueryCycles, [&] { return sl_wifi_get_firmware_version(&version); }},
        {"BLE address", kQueryCycles, [&] { return sl_status_t(rsi_bt_get_local_device_address(bytes)); }},
        {"read 100 bytes", kCommandOverheadCycles + 7 * kFlashReadCyclesPer16Bytes,
         [&] { return sl_si91x_command_to_read_common_flash(0, 100, bytes); }},
        {"program 300 bytes over 3 pages", kCommandOverheadCycles + 3 * kFlashPageProgramCycles,
         [&] { return sl_si91x_command_to_write_common_flash(0x1F0, bytes, 300, 0); }},
        {"erase 3 sectors", kCommandOverheadCycles + 3 * kFlashSectorEraseCycles,
         [&] { return sl_si91x_command_to_write_common_flash(0x0FFF, nullptr, 4098, 1); }},
        {"refused read", kCommandOverheadCycles, [&] { return sl_si91x_command_to_read_common_flash(0, 0, bytes); }},
        {"TRNG entropy", kTrngEntropyCycles, [&] { return sl_si91x_trng_entropy(); }},
        {"TRNG key", kCommandOverheadCycles, [&] { return sl_si91x_trng_program_key(key, 4); }},
        {"TRNG 16 bytes", kCommandOverheadCycles + 4 * kTrngCyclesPer4Bytes,
         [&] { return sl_si91x_trng_get_random_num(words, 16); }},
    };
    for (const Case& c : cases) {
      // Cleared for each case so that answers holds this command alone; exactly one answer shows
      // that each call is a single command.
      answers.clear();
      uint64_t start = now_cycles();
      c.call();
      uint64_t elapsed = now_cycles() - start;
      ASSERT_EQ(answers.size(), 1u) << c.what;
      EXPECT_EQ(answers[0].answer_cycles - answers[0].doorbell_cycles, c.latency) << c.what;
      // The caller's own cost: building the packet, the interrupt, waking up.
      EXPECT_GE(elapsed, c.latency) << c.what;
      EXPECT_LT(elapsed, c.latency + cycles_from_us(20)) << c.what;
    }
  });
}

}  // namespace
}  // namespace sdk_test
