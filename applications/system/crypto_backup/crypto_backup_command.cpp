// The backup commands on the radio's common flash (see crypto_backup.h).
#include <stdlib.h>
#include <string.h>

#include "crypto_backup.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "sl_si91x_driver.h"

namespace {

constexpr const char* kTag = "CryptoBackupServer";

// A header-only reply (Ask, Nack, Error): data_size 0.
void reply(CryptoBackupEvent* record, CryptoBackupCmd cmd, CryptoBackupSend send, void* context) {
  // Clearing the whole record sends address, data_size and every data byte as zero, leaving cmd as
  // the only nonzero field.
  memset(record, 0, sizeof *record);
  record->cmd = cmd;
  send(record, context);
}

// Streams the store in 512-byte chunks: 0x5000 / 512 = 40 records from addresses 0, 0x200, …
// 0x4E00. Each chunk is read straight into the reply's data. With the pause after the Ask and one
// after each record, a full stream waits 41 × 10 = 410 ms.
void read_store(CryptoBackupEvent* record, CryptoBackupSend send, void* context) {
  QUOR_LOG_I(kTag, "Get command received");
  reply(record, CryptoBackupCmdAsk, send, context);
  quor_delay_ms(CryptoBackupReadPauseMs);
  uint32_t packets = 0;
  for (uint32_t address = 0; address < CryptoBackupStoreEnd; address += CryptoBackupDataSize) {
    sl_status_t status = sl_si91x_command_to_read_common_flash(address, CryptoBackupDataSize, record->data);
    if (status != SL_STATUS_OK) {
      // The host sees the stream end short and counts the records.
      QUOR_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx", static_cast<unsigned long>(status));
      return;
    }
    // The header is set on every pass after the read fills data. Since address stays 0, only a
    // record's place in the stream shows which chunk it holds.
    record->cmd = CryptoBackupCmdRead;
    record->address = 0;
    record->data_size = CryptoBackupDataSize;
    send(record, context);
    packets++;
    QUOR_LOG_T(kTag, "Transmitted %d packets, %ld  bytes", static_cast<int>(packets),
               static_cast<long>(address + CryptoBackupDataSize));
    quor_delay_ms(CryptoBackupReadPauseMs);
  }
}

// Runs only after crypto_backup_check_record has passed the record, so data_size is 1 to 512 and
// the uint16_t cast cannot truncate. Also, address + data_size stays within 0x5000.
void write_store(const CryptoBackupEvent& command, CryptoBackupEvent* record, CryptoBackupSend send, void* context) {
  QUOR_LOG_I(kTag, "Set command received");
  sl_status_t status = sl_si91x_command_to_write_common_flash(command.address, command.data,
                                                              static_cast<uint16_t>(command.data_size), 0);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx", static_cast<unsigned long>(status));
    reply(record, CryptoBackupCmdNack, send, context);
    return;
  }
  reply(record, CryptoBackupCmdAsk, send, context);
}

void wipe_store(CryptoBackupEvent* record, CryptoBackupSend send, void* context) {
  QUOR_LOG_I(kTag, "User Data Wipe command received");
  // Covers the whole store in one call: no source buffer, length CryptoBackupStoreEnd from address
  // 0, and a last argument of 1 where write_store passes 0.
  sl_status_t status = sl_si91x_command_to_write_common_flash(0, nullptr, CryptoBackupStoreEnd, 1);
  if (status != SL_STATUS_OK) {
    QUOR_LOG_E(kTag, "Failed to wipe NWP flash: 0x%08lx", static_cast<unsigned long>(status));
    reply(record, CryptoBackupCmdNack, send, context);
    return;
  }
  QUOR_LOG_I(kTag, "Wiped NWP flash");
  reply(record, CryptoBackupCmdAsk, send, context);
}

}  // namespace

// Checks only the header and, for a Write, its bounds. Any other command, unknown ones included,
// passes at any length from 12 to 524.
CryptoBackupRefusal crypto_backup_check_record(const uint8_t* record, size_t size) {
  if (size < CryptoBackupHeaderSize) return CryptoBackupRefusalShort;
  if (size > sizeof(CryptoBackupEvent)) return CryptoBackupRefusalLong;
  CryptoBackupEvent header;
  // Copies just the 12 header bytes, so a header-only record is never read past its end.
  memcpy(&header, record, CryptoBackupHeaderSize);
  if (header.cmd != CryptoBackupCmdWrite) return CryptoBackupRefusalNone;
  if (header.data_size == 0 || header.data_size > CryptoBackupDataSize) return CryptoBackupRefusalWriteSize;
  // Cannot underflow, because size ≥ 12 here. For example, a 112-byte Write frame holds 100 data
  // bytes, so a data_size of 200 is refused as Truncated.
  if (header.data_size > size - CryptoBackupHeaderSize) return CryptoBackupRefusalWriteTruncated;
  // The check subtracts from the end instead of adding address + data_size, so nothing can
  // overflow. data_size ≤ 512 keeps the subtraction from underflowing. For example, with data_size
  // 512 the highest allowed address is 0x4E00, and 0x4E01 is refused.
  if (header.address > CryptoBackupStoreEnd - header.data_size) return CryptoBackupRefusalWriteRange;
  return CryptoBackupRefusalNone;
}

const char* crypto_backup_refusal_text(CryptoBackupRefusal refusal) {
  switch (refusal) {
    case CryptoBackupRefusalNone: return "accepted";
    case CryptoBackupRefusalShort: return "shorter than its 12-byte header: send cmd, address and data_size";
    case CryptoBackupRefusalLong: return "longer than a 524-byte record: send one record per frame";
    case CryptoBackupRefusalWriteSize: return "a Write of 0 or more than 512 bytes: write 1 to 512 bytes at a time";
    case CryptoBackupRefusalWriteTruncated: return "a Write whose data_size passes the bytes sent: send the data whole";
    case CryptoBackupRefusalWriteRange: return "a Write outside 0x0000-0x4FFF: the key store ends at 0x5000";
  }
  // Reached only for a value outside the enum, since every case returns.
  return "?";
}

void crypto_backup_execute(const uint8_t* bytes, size_t size, CryptoBackupSend send, void* context) {
  // The reply record carries key bytes read from flash: cleared before it is freed.
  auto* record = static_cast<CryptoBackupEvent*>(calloc(1, sizeof(CryptoBackupEvent)));
  // A refused record gets a single Nack and never reaches the flash.
  CryptoBackupRefusal refusal = crypto_backup_check_record(bytes, size);
  if (refusal != CryptoBackupRefusalNone) {
    QUOR_LOG_E(kTag, "Refused a record of %u bytes, %s", static_cast<unsigned>(size), crypto_backup_refusal_text(refusal));
    reply(record, CryptoBackupCmdNack, send, context);
  } else {
    CryptoBackupEvent command{};
    // size ≤ 524 after the check, so the copy fits. Bytes past a short record stay zero from the
    // value-initialised command.
    memcpy(&command, bytes, size);
    QUOR_LOG_D(kTag, "Cmd: %d", static_cast<int>(command.cmd));
    switch (command.cmd) {
      case CryptoBackupCmdRead:
        read_store(record, send, context);
        break;
      case CryptoBackupCmdWrite:
        write_store(command, record, send, context);
        break;
      case CryptoBackupCmdNwpInit:
        QUOR_LOG_I(kTag, "NWP Init command received");
        reply(record, CryptoBackupCmdAsk, send, context);
        break;
      case CryptoBackupCmdNwpDeinit:
        QUOR_LOG_I(kTag, "NWP Deinit command received");
        reply(record, CryptoBackupCmdAsk, send, context);
        break;
      case CryptoBackupCmdUserDataWipe:
        wipe_store(record, send, context);
        break;
      // Unknown commands get here only after passing the size checks, and they are answered with
      // Error, not Nack.
      default:
        QUOR_LOG_E(kTag, "Unknown command: %d", static_cast<int>(command.cmd));
        reply(record, CryptoBackupCmdError, send, context);
        break;
    }
    explicit_bzero(&command, sizeof command);
  }
  // explicit_bzero is not dropped as a dead store. The command copy (a Write's key bytes) and the
  // reply record (a Read's key bytes) are both cleared before they leave scope or are freed.
  explicit_bzero(record, sizeof *record);
  free(record);
}
