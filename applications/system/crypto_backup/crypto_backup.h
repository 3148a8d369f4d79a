// The key backup server: the host copies the whole key store (the radio's
// common flash 0x0000-0x4FFF, both key partitions) out as raw bytes, writes
// it back, or erases it, on host-link channel CryptoBackup (6). It works
// below the key storage (quor_hal/crypto_storage.h) and ignores its
// read-only switch.
//
// Every record, both ways, is a CryptoBackupEvent (524 bytes,
// little-endian); the host may send a shorter one (the header and the
// `data_size` bytes it uses). Each command runs on a thread "CryptoBackup"
// of its own, one at a time: the receive callback waits until the previous
// command's thread has ended.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum CryptoBackupCmd : uint32_t {
  CryptoBackupCmdRead = 0,         // "Get": Ask, then 40 records of 512 bytes
  CryptoBackupCmdWrite = 1,        // "Set": program data at address (no erase); Ask or Nack
  CryptoBackupCmdNwpInit = 2,      // Ask, nothing else
  CryptoBackupCmdNwpDeinit = 3,    // Ask, nothing else
  CryptoBackupCmdUserDataWipe = 4, // erase 0x0000-0x4FFF; Ask or Nack
  CryptoBackupCmdAsk = 5,          // acknowledgement
  CryptoBackupCmdNack = 6,         // refusal
  CryptoBackupCmdError = 0xFFFFFFFFu,  // the answer to an unknown command
};

constexpr size_t CryptoBackupDataSize = 512;
constexpr size_t CryptoBackupHeaderSize = 12;
// The flash the server reads, writes and erases: [0, CryptoBackupStoreEnd).
constexpr uint32_t CryptoBackupStoreEnd = 0x5000;
// Records of a complete Read stream.
constexpr uint32_t CryptoBackupReadRecords = CryptoBackupStoreEnd / CryptoBackupDataSize;
// Pause after each record of a Read stream, in ms.
constexpr uint32_t CryptoBackupReadPauseMs = 10;

struct __attribute__((packed)) CryptoBackupEvent {
  uint32_t cmd;        // CryptoBackupCmd
  uint32_t address;    // Write: the flash address; 0 in every record the chip sends
  uint32_t data_size;  // valid bytes of data
  uint8_t data[CryptoBackupDataSize];
};
static_assert(sizeof(CryptoBackupEvent) == 524, "a backup record is 524 bytes");

// Start-up hook: opens channel 6 (waits until the host link is up). The
// channel stays open for the life of the firmware.
void crypto_backup_server_init();

// Why a received record is refused before any flash is touched, or None.
enum CryptoBackupRefusal : uint8_t {
  CryptoBackupRefusalNone = 0,
  CryptoBackupRefusalShort,         // shorter than the 12-byte header
  CryptoBackupRefusalLong,          // longer than a whole record
  CryptoBackupRefusalWriteSize,     // Write of 0 or more than 512 bytes
  CryptoBackupRefusalWriteTruncated,  // Write whose data_size passes the bytes received
  CryptoBackupRefusalWriteRange,    // Write that leaves 0x0000-0x4FFF
};
CryptoBackupRefusal crypto_backup_check_record(const uint8_t* record, size_t size);
// A phrase for the log: what is wrong and what the host should send instead.
const char* crypto_backup_refusal_text(CryptoBackupRefusal refusal);

// Runs one received record (`size` bytes as received) on the calling
// thread: the command's flash work, its replies through `send` (each a
// whole record), the pauses of a Read stream. Any record, any size.
typedef void (*CryptoBackupSend)(const CryptoBackupEvent* reply, void* context);
void crypto_backup_execute(const uint8_t* record, size_t size, CryptoBackupSend send, void* context);
