// The key backup client: records byte by byte, refusals, and the read,
// write and wipe sequences against a scripted chip over two link engines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "fake_link.h"
#include "vumo_host/crypto_backup_client.h"
#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"

namespace {

using host_test::FakeClock;
using host_test::FakeEnd;
using vumo_host::BackupCmd;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kChannel = static_cast<uint8_t>(vumo_host::Channel::CryptoBackup);
// This gives a command's number, for comparing with the first word of a record.
constexpr uint32_t u(BackupCmd cmd) { return static_cast<uint32_t>(cmd); }

// The four bytes at `at` are read as a little-endian word, so 00 40 00 00 gives 0x4000. The caller
// keeps at + 4 within b.
uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// A write record is 524 bytes: the command (1 for write), then the address and size as
// little-endian words, then 512 data bytes with the unused tail zero. The address space is
// 0..0x4FFF. Refused are no data, more than 512 bytes, an end past 0x4FFF (0x5000 - 511 + 512 =
// 0x5001), a start at 0x5000, and 0xFFFFFFFF + 2, which wraps past zero.
TEST(BackupRecords, WriteByteExactAndRefusals) {
  const Bytes data = {1, 2, 3};
  auto w = vumo_host::encode_backup_write(0x4000, data);
  ASSERT_TRUE(w);
  Bytes r(w->begin(), w->end());
  EXPECT_EQ(r.size(), 524u);
  EXPECT_EQ(get32(r, 0), 1u);
  EXPECT_EQ(get32(r, 4), 0x4000u);
  EXPECT_EQ(get32(r, 8), 3u);
  EXPECT_EQ(Bytes(r.begin() + 12, r.begin() + 15), data);
  EXPECT_EQ(r[15], 0) << "the rest of the record is zero";
  EXPECT_TRUE(vumo_host::encode_backup_write(0x5000 - 512, Bytes(512, 7))) << "the last block ends at 0x4FFF";
  struct Refused {
    const char* name;
    uint32_t address;
    size_t size;
  };
  for (const Refused& c : {Refused{"empty", 0, 0}, Refused{"513 bytes", 0, 513},
                           Refused{"one byte past 0x4FFF", 0x5000 - 511, 512}, Refused{"at 0x5000", 0x5000, 1},
                           Refused{"address wraps", 0xFFFFFFFFu, 2}}) {
    EXPECT_FALSE(vumo_host::encode_backup_write(c.address, Bytes(c.size, 1))) << c.name;
  }
  // Any command number is encoded, even one with no name.
  auto unknown = vumo_host::encode_backup_command(7);
  EXPECT_EQ(get32(Bytes(unknown.begin(), unknown.end()), 0), 7u);
}

// Decoding needs exactly 524 bytes and a size of at most 512; bytes 8 and 9 set to 01 02 give
// 0x0201 = 513. The command word 5 decodes as Ask, and a number with no name is shown as eight hex
// digits.
TEST(BackupRecords, DecodeChecksSizes) {
  Bytes ask(524, 0);
  ask[0] = 5;
  auto d = vumo_host::decode_backup_record(ask);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->cmd, u(BackupCmd::Ask));
  EXPECT_TRUE(d->data.empty());
  Bytes bad_size = ask;
  bad_size[8] = 0x01, bad_size[9] = 0x02;  // 513
  EXPECT_FALSE(vumo_host::decode_backup_record(bad_size));
  EXPECT_FALSE(vumo_host::decode_backup_record(Bytes(523, 0)));
  EXPECT_FALSE(vumo_host::decode_backup_record(Bytes(525, 0)));
  EXPECT_EQ(vumo_host::backup_cmd_name(0xFFFFFFFFu), "Error");
  EXPECT_EQ(vumo_host::backup_cmd_name(7), "0x00000007");
}

// A chip that answers each command with what `answer` returns.
struct BackupOverLink : testing::Test {
  FakeClock clock;
  FakeEnd host_end{clock, 10};
  FakeEnd chip_end{clock, 10};
  std::unique_ptr<vumo_host::IntercomHost> host, chip;
  std::unique_ptr<vumo_host::CryptoBackupClient> client;
  std::vector<Bytes> commands;
  std::function<std::vector<Bytes>(const Bytes& command)> answer;
  std::vector<vumo_host::BackupResult> results;

  // This builds a reply record: the command word, a zero address, the data size in bytes 8..9 and
  // the data from byte 12.
  static Bytes record(BackupCmd cmd, const Bytes& data = {}) {
    Bytes r(524, 0);
    r[0] = static_cast<uint8_t>(u(cmd)), r[1] = r[2] = r[3] = static_cast<uint8_t>(u(cmd) >> 8);
    r[8] = static_cast<uint8_t>(data.size()), r[9] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 12);
    return r;
  }

  // The ends are joined and the chip's handler is set before either engine starts. Then 1000
  // virtual microseconds let the two bring the link up.
  void SetUp() override {
    FakeEnd::join(host_end, chip_end);
    using vumo_host::HostOptions;
    host = std::make_unique<vumo_host::IntercomHost>(host_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kChannel}});
    chip = std::make_unique<vumo_host::IntercomHost>(chip_end, clock,
                                                     HostOptions{.control_string = "5eed", .announce = {kChannel}});
    client = std::make_unique<vumo_host::CryptoBackupClient>(*host, clock);
    // Each command is recorded, then every record that `answer` returns is sent back in order on
    // the same channel.
    chip->on_receive(kChannel, [this](std::span<const uint8_t> p) {
      commands.emplace_back(p.begin(), p.end());
      for (const Bytes& reply : answer(commands.back())) chip->send(kChannel, reply);
    });
    host->start();
    chip->start();
    clock.run_for(1000);
    ASSERT_EQ(host->state(), vumo_host::LinkState::Up) << host->error();
  }
  vumo_host::CryptoBackupClient::Done collect() {
    return [this](const vumo_host::BackupResult& r) { results.push_back(r); };
  }
};

// The test runs twice on one client, so the first read must end before the second starts. A Read
// is answered by Ask and then 40 or 39 data records, with record i filled with the byte i. A
// second read while one is pending is refused.
TEST_F(BackupOverLink, ReadGathersFortyRecordsAndNamesAShortStream) {
  for (size_t sent : {size_t{40}, size_t{39}}) {
    commands.clear();
    results.clear();
    answer = [sent](const Bytes&) {
      std::vector<Bytes> r{record(BackupCmd::Ask)};
      for (size_t i = 0; i < sent; i++) r.push_back(record(BackupCmd::Read, Bytes(512, static_cast<uint8_t>(i))));
      return r;
    };
    ASSERT_TRUE(client->read(collect()));
    EXPECT_FALSE(client->read(collect())) << "one operation at a time";
    clock.run_for(3000000);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(get32(commands[0], 0), u(BackupCmd::Read));
    if (sent == 40) {
      ASSERT_TRUE(results[0].ok) << results[0].error;
      ASSERT_EQ(results[0].image.size(), 0x5000u);
      // 0x4000 / 512 = 32, so byte 0x4000 comes from the record filled with 32.
      EXPECT_EQ(results[0].image[0x4000], 32) << "record 33 holds 0x4000..0x41FF";
    } else {
      EXPECT_FALSE(results[0].ok);
      EXPECT_NE(results[0].error.find("stopped after 39 of 40 records"), std::string::npos) << results[0].error;
    }
  }
}

// Only blocks holding a byte other than 0xFF are written: 0x10 is in block 0 at 0, 0x4001 in block
// 32 at 0x4000, and 0x4FFF in block 39 at 0x4E00. The chip Nacks the write at 0x4E00, so the
// result fails and names the command and address in lowercase hex.
TEST_F(BackupOverLink, WriteWipesThenWritesOnlyBlocksThatHoldDataAndStopsAtANack) {
  Bytes image(0x5000, 0xFF);
  image[0x10] = 1;     // block 0
  image[0x4001] = 2;   // block 32
  image[0x4FFF] = 3;   // block 39
  answer = [](const Bytes& c) {
    const bool refuse = get32(c, 0) == u(BackupCmd::Write) && get32(c, 4) == 0x4E00;
    return std::vector<Bytes>{record(refuse ? BackupCmd::Nack : BackupCmd::Ask)};
  };
  ASSERT_TRUE(client->write(image, collect()));
  clock.run_for(3000000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_NE(results[0].error.find("Nack to the Write at 0x4e00"), std::string::npos) << results[0].error;
  // A wipe comes first, then the three writes in address order, each a full 512-byte block copied
  // from the image at its address.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(get32(commands[0], 0), u(BackupCmd::UserDataWipe));
  for (size_t i = 1; i < 4; i++) {
    EXPECT_EQ(get32(commands[i], 0), u(BackupCmd::Write));
    EXPECT_EQ(get32(commands[i], 4), (std::vector<uint32_t>{0, 0x4000, 0x4E00}[i - 1]));
    EXPECT_EQ(get32(commands[i], 8), 512u);
    EXPECT_EQ(Bytes(commands[i].begin() + 12, commands[i].end()),
              Bytes(image.begin() + get32(commands[i], 4), image.begin() + get32(commands[i], 4) + 512));
  }
}

TEST_F(BackupOverLink, WipeAndSilenceAndAWrongSizedImage) {
  answer = [](const Bytes&) { return std::vector<Bytes>{record(BackupCmd::Ask)}; };
  ASSERT_TRUE(client->wipe(collect()));
  clock.run_for(100000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  answer = [](const Bytes&) { return std::vector<Bytes>{}; };
  ASSERT_TRUE(client->wipe(collect()));
  // A silent chip yields no result at 1.9 s of virtual time and a no-answer result by 2.1 s.
  clock.run_for(1900000);
  EXPECT_EQ(results.size(), 1u) << "2 s of patience";
  clock.run_for(200000);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[1].error.find("no answer from the chip"), std::string::npos) << results[1].error;
  // A wrong-sized image is reported through the callback before the clock runs, though write still
  // returns true. The message names the 20480 bytes (0x5000) required.
  ASSERT_TRUE(client->write(Bytes(100, 0), collect()));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_NE(results[2].error.find("20480 bytes, not 100"), std::string::npos) << results[2].error;
}

}  // namespace
