// The key backup (channel CryptoBackup, 6), as the host speaks it: copy the
// chip's whole key store (the radio's common flash 0x0000-0x4FFF) out,
// write a copy back, erase it.
//
// Every record, both ways, is 524 bytes, little-endian:
//   cmd (u32) | address (u32) | data_size (u32) | data (512)
// Commands: Read 0, Write 1, NwpInit 2, NwpDeinit 3, UserDataWipe 4; the
// chip answers Ask 5 (done), Nack 6 (refused or a flash error) or Error
// 0xFFFFFFFF (unknown command). A Read is answered by an Ask, then 40 Read
// records of 512 bytes in address order (a stream that stops short is a
// flash error on the chip). A Write programs without erasing (bits only go
// from 1 to 0), so a restore first wipes, then writes every block that is
// not all 0xFF. The chip runs one command at a time, in the order sent, and
// answers only once the host has announced the channel (HostOptions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vumo_host/intercom_host.h"

namespace vumo_host {

constexpr size_t kBackupRecordSize = 524;
constexpr size_t kBackupHeaderSize = 12;
constexpr size_t kBackupDataSize = 512;
constexpr uint32_t kBackupStoreBytes = 0x5000;
constexpr size_t kBackupReadRecords = kBackupStoreBytes / kBackupDataSize;  // 40
using BackupRecordBytes = std::array<uint8_t, kBackupRecordSize>;

enum class BackupCmd : uint32_t {
  Read = 0,
  Write = 1,
  NwpInit = 2,
  NwpDeinit = 3,
  UserDataWipe = 4,
  Ask = 5,
  Nack = 6,
  Error = 0xFFFFFFFFu,
};

struct BackupRecord {
  uint32_t cmd = 0;  // a BackupCmd, or any value the chip echoes back
  uint32_t address = 0;
  std::vector<uint8_t> data;  // data_size bytes
};

// A command without data (any value: the chip answers unknown ones with Error).
BackupRecordBytes encode_backup_command(uint32_t cmd);
// nullopt for no data, more than 512 bytes, or a range outside 0x0000-0x4FFF.
std::optional<BackupRecordBytes> encode_backup_write(uint32_t address, std::span<const uint8_t> data);
// nullopt for a record that is not 524 bytes or whose data_size passes 512.
std::optional<BackupRecord> decode_backup_record(std::span<const uint8_t> record);
// "Read", "Ask", ..., or "0x00000007" for another value.
std::string backup_cmd_name(uint32_t cmd);

// The outcome of a read, write or wipe.
struct BackupResult {
  bool ok = false;
  std::string error;           // what went wrong, for a person; empty when ok
  std::vector<uint8_t> image;  // read: the 0x5000 bytes of the store
};

// Runs one operation at a time over an IntercomHost (which must outlive
// it; it registers on channel 6 and unregisters when destroyed). Each
// expected reply has kReplyTimeoutMs; handlers run on the host's thread.
class CryptoBackupClient {
 public:
  using Done = std::function<void(const BackupResult& result)>;
  using RecordHandler = std::function<void(const BackupRecord& record)>;
  // A wipe erases five 4 KiB sectors (40 ms each on the radio); a Read
  // record follows the last one 10 ms later.
  static constexpr uint32_t kReplyTimeoutMs = 2000;

  CryptoBackupClient(IntercomHost& host, HostClock& clock);
  ~CryptoBackupClient();
  CryptoBackupClient(const CryptoBackupClient&) = delete;
  CryptoBackupClient& operator=(const CryptoBackupClient&) = delete;

  // Each returns false (and `done` never runs) while another operation runs
  // or when the link refuses the first record.
  bool read(Done done);
  // Wipe, then each 512-byte block of `image` (0x5000 bytes) that is not
  // all 0xFF; the first Nack or silence ends it.
  bool write(std::vector<uint8_t> image, Done done);
  bool wipe(Done done);
  bool busy() const { return step_ != Step::Idle; }

  // Every record the chip sends, decoded, before the operation sees it; and
  // those that do not decode.
  void on_record(RecordHandler handler) { on_record_ = std::move(handler); }
  uint64_t bad_records() const { return bad_records_; }

 private:
  enum class Step { Idle, ReadAsk, ReadData, Wipe, WriteWipe, WriteBlock };
  bool start(Step step, const BackupRecordBytes& first, Done done);
  void arrived(std::span<const uint8_t> bytes);
  void on_reply(const BackupRecord& record);
  bool send_next_block();
  void arm_timer();
  void finish(bool ok, std::string error);

  IntercomHost& host_;
  HostClock& clock_;
  Step step_ = Step::Idle;
  Done done_;
  RecordHandler on_record_;
  std::vector<uint8_t> image_;
  size_t next_block_ = 0;
  size_t records_ = 0;
  uint64_t bad_records_ = 0;
  std::optional<HostClock::TimerId> timer_;
};

}  // namespace vumo_host
