/*
 * Encodes and decodes CryptoBackup channel records and runs one backup operation at a time over
 * them. Read sends Read, waits for Ask, then gathers kBackupReadRecords data records into an
 * image. Wipe sends UserDataWipe and waits for Ask. Write first wipes, then sends a Write for each
 * block that is not all 0xFF, waiting for an Ask after each. step_ holds where the operation is,
 * and a timer on the host clock is re-armed for every expected reply. finish stops the timer,
 * resets the state and calls the done callback once.
 */
#include "vumo_host/crypto_backup_client.h"

#include <algorithm>
#include <cstdio>

namespace vumo_host {
namespace {

constexpr uint8_t kChannel = static_cast<uint8_t>(Channel::CryptoBackup);

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// True when every byte is 0xFF, and true for an empty span.
bool erased(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// A fixed-size, zero-filled record with only the command word set, little-endian, in its first
// four bytes.
BackupRecordBytes encode_backup_command(uint32_t cmd) {
  BackupRecordBytes record{};
  put32(record.data(), cmd);
  return record;
}

std::optional<BackupRecordBytes> encode_backup_write(uint32_t address, std::span<const uint8_t> data) {
  // The end is checked as address > store size minus data size, so address + size is never formed.
  // With 16 bytes of data, the address store−16 is accepted and store−15 is refused.
  if (data.empty() || data.size() > kBackupDataSize || address > kBackupStoreBytes - data.size()) return std::nullopt;
  BackupRecordBytes record = encode_backup_command(static_cast<uint32_t>(BackupCmd::Write));
  put32(record.data() + 4, address);
  put32(record.data() + 8, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), record.begin() + kBackupHeaderSize);
  return record;
}

// Only the data size is checked; cmd and address are passed through whatever their value. The data
// is cut to the declared size, so padding after it is dropped.
std::optional<BackupRecord> decode_backup_record(std::span<const uint8_t> record) {
  if (record.size() != kBackupRecordSize) return std::nullopt;
  const uint32_t size = get32(record.data() + 8);
  if (size > kBackupDataSize) return std::nullopt;
  BackupRecord out;
  out.cmd = get32(record.data());
  out.address = get32(record.data() + 4);
  out.data.assign(record.begin() + kBackupHeaderSize, record.begin() + kBackupHeaderSize + size);
  return out;
}

std::string backup_cmd_name(uint32_t cmd) {
  // Values 0 through 6 are named by position, Error by its own value, and anything else is shown
  // in hex.
  static const char* const kNames[] = {"Read", "Write", "NwpInit", "NwpDeinit", "UserDataWipe", "Ask", "Nack"};
  if (cmd < std::size(kNames)) return kNames[cmd];
  if (cmd == static_cast<uint32_t>(BackupCmd::Error)) return "Error";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", cmd);
  return text;
}

CryptoBackupClient::CryptoBackupClient(IntercomHost& host, HostClock& clock) : host_(host), clock_(clock) {
  host_.on_receive(kChannel, [this](std::span<const uint8_t> record) { arrived(record); });
}

CryptoBackupClient::~CryptoBackupClient() {
  host_.on_receive(kChannel, nullptr);
  // Cancelling the timer keeps its callback, which captures this, from running after destruction.
  if (timer_) clock_.cancel(*timer_);
}

bool CryptoBackupClient::read(Done done) {
  return start(Step::ReadAsk, encode_backup_command(static_cast<uint32_t>(BackupCmd::Read)), std::move(done));
}

bool CryptoBackupClient::wipe(Done done) {
  return start(Step::Wipe, encode_backup_command(static_cast<uint32_t>(BackupCmd::UserDataWipe)), std::move(done));
}

// Returns false only when busy. A wrong-sized image is refused through done, and true still
// reports that the call was handled.
bool CryptoBackupClient::write(std::vector<uint8_t> image, Done done) {
  if (busy()) return false;
  if (image.size() != kBackupStoreBytes) {
    if (done) done({false, "a key store image is " + std::to_string(kBackupStoreBytes) + " bytes, not " +
                              std::to_string(image.size()), {}});
    return true;
  }
  image_ = std::move(image);
  next_block_ = 0;
  return start(Step::WriteWipe, encode_backup_command(static_cast<uint32_t>(BackupCmd::UserDataWipe)),
               std::move(done));
}

// Fails without changing state when busy or when the link refuses the first record. The
// operation's state is set only after that record is accepted. A read clears image_, while a write
// keeps the image it has just stored.
bool CryptoBackupClient::start(Step step, const BackupRecordBytes& first, Done done) {
  if (busy()) return false;
  const SendResult sent = host_.send(kChannel, first);
  if (sent.outcome != SendOutcome::Sent && sent.outcome != SendOutcome::Held) return false;
  step_ = step;
  done_ = std::move(done);
  records_ = 0;
  if (step == Step::ReadAsk) image_.clear();
  arm_timer();
  return true;
}

void CryptoBackupClient::arm_timer() {
  if (timer_) clock_.cancel(*timer_);
  timer_ = clock_.call_after(uint64_t{kReplyTimeoutMs} * 1000, [this] {
    timer_.reset();
    // The message tells a read stream that stalled midway apart from a request that was never
    // answered.
    std::string what = step_ == Step::ReadData ? "the chip's stream stopped after " + std::to_string(records_) +
                                                     " of " + std::to_string(kBackupReadRecords) + " records"
                                               : "no answer from the chip within " +
                                                     std::to_string(kReplyTimeoutMs) + " ms";
    finish(false, what + ": is the link up and the backup server running?");
  });
}

// Undecodable records are counted and are never shown to on_record_ or to the running operation.
void CryptoBackupClient::arrived(std::span<const uint8_t> bytes) {
  const std::optional<BackupRecord> record = decode_backup_record(bytes);
  if (!record) {
    bad_records_++;
    return;
  }
  // An operation that the record handler starts has not seen this record.
  const bool ours = busy();
  if (on_record_) on_record_(*record);
  if (ours && busy()) on_reply(*record);
}

// In ReadData every record must be a full Read data record, and each one re-arms the timer until
// the last finishes the read. In every other step only Ask moves on, and any other command ends
// the operation with an error naming it.
void CryptoBackupClient::on_reply(const BackupRecord& record) {
  const uint32_t ask = static_cast<uint32_t>(BackupCmd::Ask);
  if (step_ == Step::ReadData) {
    if (record.cmd != static_cast<uint32_t>(BackupCmd::Read) || record.data.size() != kBackupDataSize) {
      finish(false, "the chip sent " + backup_cmd_name(record.cmd) + " inside the Read stream");
      return;
    }
    image_.insert(image_.end(), record.data.begin(), record.data.end());
    if (++records_ == kBackupReadRecords) {
      finish(true, {});
    } else {
      arm_timer();
    }
    return;
  }
  if (record.cmd != ask) {
    std::string what = "the chip answered " + backup_cmd_name(record.cmd);
    if (step_ == Step::WriteBlock) {
      char at[48];
      // next_block_ has already moved past the block that was sent, so one less gives that block's
      // address.
      std::snprintf(at, sizeof at, " to the Write at 0x%04zx", (next_block_ - 1) * kBackupDataSize);
      what += at;
    }
    finish(false, what);
    return;
  }
  switch (step_) {
    case Step::ReadAsk:
      step_ = Step::ReadData;
      arm_timer();
      break;
    case Step::Wipe:
      finish(true, {});
      break;
    case Step::WriteWipe:
    case Step::WriteBlock:
      step_ = Step::WriteBlock;
      // The wipe's Ask and each Write's Ask both lead to the next block. When no block is left to
      // send, the write has succeeded.
      if (!send_next_block()) finish(true, {});
      break;
    case Step::Idle:
    case Step::ReadData:
      break;
  }
}

// Returns true when a Write went out or a refused one ended the operation, and false when no
// blocks remain. Blocks still all 0xFF are skipped because the wipe already left them that way.
bool CryptoBackupClient::send_next_block() {
  while (next_block_ < kBackupReadRecords) {
    const size_t at = next_block_++ * kBackupDataSize;
    std::span<const uint8_t> block(image_.data() + at, kBackupDataSize);
    if (erased(block)) continue;  // the wipe left it so
    const SendResult sent = host_.send(kChannel, *encode_backup_write(static_cast<uint32_t>(at), block));
    if (sent.outcome != SendOutcome::Sent && sent.outcome != SendOutcome::Held) {
      finish(false, std::string("the link refused a Write: ") + send_outcome_name(sent.outcome));
      return true;
    }
    arm_timer();
    return true;
  }
  return false;
}

void CryptoBackupClient::finish(bool ok, std::string error) {
  if (timer_) clock_.cancel(*timer_);
  timer_.reset();
  // Read before step_ is reset, since only a successful read hands back the image.
  const bool read = step_ == Step::ReadData;
  step_ = Step::Idle;
  BackupResult result{ok, std::move(error), {}};
  if (ok && read) result.image = image_;
  image_.clear();
  // State is cleared and done_ moved out before the call, so the callback may start the next
  // operation.
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(result);
}

}  // namespace vumo_host
