// `crypto`: the dispatch and the subcommands that read the storage or switch
// it (protect, wipe, dump, read, list).
#include "crypto_command.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/args.h"
#include "crypto_command_internal.h"
#include "quor/core/record.h"
#include "quor/core/string.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"
#include "sl_si91x_driver.h"

namespace {

// The record of the Wi-Fi service: once it exists the radio answers.
constexpr const char* kRadioRecord = "wifi";

// The whole key area of the radio's flash, as `dump` reads it.
constexpr uint32_t kDumpFirst = 0x0000;
// The end is exclusive and reads are 1024 bytes each: 20 blocks, at 0x0000 through 0x4C00.
constexpr uint32_t kDumpEnd = 0x5000;
constexpr uint32_t kDumpBlock = 1024;

// The write, gen and gen_csr lines describe the handlers crypto_command_write, crypto_command_gen
// and crypto_command_gen_csr.
const char* const kUsage[] = {
    "Usage:",
    "crypto <cmd> <args>",
    "Cmd list:",
    "\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.",
    "\tcrypto wipe <partition> Clear crypto storage.",
    "\tcrypto dump Dump crypto storage.",
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.",
    "\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> Write key to NWP flash",
    "\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash",
    "\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash",
    "\tcrypto list <partition> List keys from NWP flash",
    "\t\t<partition> 0-partition_main, 1-partition_user.",
};

void print_usage() {
  for (const char* line : kUsage) printf("%s\r\n", line);
}

// With no arguments, only the current mode is reported. With one decimal number no larger than 1,
// the mode is set first and then reported. An extra token or a failed set prints an error and
// skips the report.
void protect(QuorString* args) {
  if (!quor_string_empty(args)) {
    uint32_t read_only = 0;
    if (!crypto_args_read_number(args, 10, 1, &read_only) || !quor_string_empty(args)) {
      crypto_print_usage_failed("protect", "<readonly: 0 or 1>\r\n");
      return;
    }
    const QuorHalCryptoStatus status = quor_hal_crypto_storage_set_access_mode(
        read_only ? QuorHalCryptoStorageAccessModeReadOnly : QuorHalCryptoStorageAccessModeReadWrite);
    if (status != QuorHalCryptoStatusOk) {
      printf("Cannot set write protect flag: %s\r\n", crypto_status_text(status));
      crypto_print_ret(false);
      return;
    }
  }
  // The mode is read back from storage rather than taken from the argument, so the output shows
  // what storage reports after the set.
  const bool read_only = quor_hal_crypto_storage_get_access_mode() == QuorHalCryptoStorageAccessModeReadOnly;
  printf("Storage access mode is: %s\r\n", read_only ? "read-only" : "read-write");
  crypto_print_ret(true);
}

void wipe(QuorString* args) {
  QuorHalCryptoPartition partition;
  // Exactly one partition argument is accepted. The whole partition is wiped at once, with no
  // confirmation.
  if (!crypto_args_read_partition(args, &partition) || !quor_string_empty(args)) {
    crypto_print_usage_failed("wipe", CryptoUsagePartition);
    return;
  }
  const QuorHalCryptoStatus status = quor_hal_crypto_storage_wipe(partition);
  if (status != QuorHalCryptoStatusOk) {
    printf("Error: Failed to wipe NWP flash %s: %s\r\n", crypto_partition_name(partition), crypto_status_text(status));
    crypto_print_ret(false);
    return;
  }
  printf("Wipe NWP flash %s\r\n", crypto_partition_name(partition));
  crypto_print_ret(true);
}

void dump() {
  auto* block = static_cast<uint8_t*>(malloc(kDumpBlock));
  bool ok = true;
  // The loop stops at the first failed read. Blocks already printed stay on screen, and the
  // command reports failure. Offsets passed to crypto_print_bytes are relative to kDumpFirst,
  // which is 0, so they equal flash addresses.
  for (uint32_t address = kDumpFirst; ok && address < kDumpEnd; address += kDumpBlock) {
    printf("Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(address));
    if (sl_si91x_command_to_read_common_flash(address, kDumpBlock, block) != SL_STATUS_OK) {
      printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", static_cast<unsigned long>(address));
      ok = false;
    } else {
      crypto_print_bytes(block, kDumpBlock, address - kDumpFirst);
    }
  }
  crypto_clear_and_free(block, kDumpBlock);  // plain keys may lie in the flash
  crypto_print_ret(ok);
}

void read(QuorString* args) {
  QuorHalCryptoPartition partition;
  uint32_t type = 0, id = 0;
  // The partition comes first, and this helper prints its own usage when it fails. Then the type
  // is read in decimal and the id in hex, with nothing allowed after them.
  if (!crypto_args_read_partition_or_usage(args, "read", &partition)) return;
  if (!crypto_args_read_number(args, 10, UINT32_MAX, &type) || !crypto_args_read_number(args, 16, UINT32_MAX, &id) ||
      !quor_string_empty(args)) {
    crypto_print_usage_failed("read", "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n");
    return;
  }
  QuorHalCryptoKey* key = nullptr;
  QuorHalCryptoKeySlot slot{};
  const QuorHalCryptoStatus status =
      quor_hal_crypto_storage_read_ex(&key, &slot, partition, static_cast<QuorHalCryptoKeyType>(type), id);
  // On success the slot header and key bytes are printed and the key is freed. crypto_print_result
  // reports the status in every case.
  if (status == QuorHalCryptoStatusOk) {
    const QuorHalCryptoKeySlotHeader& h = slot.header;
    printf("partition: %d\r\n", partition);
    printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(h.magic_number));
    printf("key_reserved: 0x%04X\r\n", static_cast<unsigned>(h.reserved));
    printf("key_size: %d\r\n", static_cast<int>(h.size));
    printf("key_type: %ld\r\n", static_cast<long>(h.type));
    printf("key_type_name: %s\r\n", crypto_type_name(h.type));
    printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(h.flags));
    printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(h.id));
    printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(h.reserved1));
    printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(h.crc32));
    printf("key_data:\r\n");
    crypto_print_bytes(key->data, key->length, 0);
    quor_hal_crypto_key_free(key);
  }
  crypto_print_result(partition, type, id, "read", status);
}

void list(QuorString* args) {
  QuorHalCryptoPartition partition;
  // An empty argument list prints the command's own usage line; a bad or extra argument prints the
  // partition usage.
  if (quor_string_empty(args)) {
    crypto_print_usage_failed("list", "<partition> List keys from NWP flash.\r\n");
    return;
  }
  if (!crypto_args_read_partition(args, &partition) || !quor_string_empty(args)) {
    crypto_print_usage_failed("list", CryptoUsagePartition);
    return;
  }
  printf("\t<part>\t<type>\t<id>\r\n");
  QuorHalCryptoKeyIter iter = quor_hal_crypto_key_iter_init(partition);
  QuorHalCryptoStatus status;
  for (;;) {
    QuorHalCryptoKey* key = nullptr;
    QuorHalCryptoKeySlot slot{};
    // Each pass takes one key and frees it after printing. The first status that is not Ok ends
    // the loop, and the check below sorts it into the end of the list or an error.
    status = quor_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
    if (status != QuorHalCryptoStatusOk) break;
    printf("key:\t%d\t%d\t0x%08lX\r\n", partition, static_cast<int>(slot.header.type),
           static_cast<unsigned long>(slot.header.id));
    quor_hal_crypto_key_free(key);
  }
  if (status == QuorHalCryptoStatusStorageFull || status == QuorHalCryptoStatusNotFound) {
    crypto_print_ret(true);  // the end of the partition or of the chain
  } else {
    crypto_print_result(partition, 0, 0, "read", status);  // a damaged slot or a flash error
  }
}

struct Subcommand {
  const char* name;
  void (*run)(QuorString* args);
};

// Entries are matched by exact name. dump takes no arguments, so its lambda ignores the rest of
// the line.
const Subcommand kSubcommands[] = {
    {"dump", [](QuorString*) { dump(); }},
    {"wipe", wipe},
    {"write", crypto_command_write},
    {"read", read},
    {"gen", crypto_command_gen},
    {"gen_csr", crypto_command_gen_csr},
    {"list", list},
    {"protect", protect},
};

}  // namespace

void crypto_command(PipeSide*, QuorString* args, void*) {
  // The radio record stays open around whichever subcommand runs, including the usage path, and is
  // closed at the end.
  quor_record_open(kRadioRecord);
  QuorString* name = quor_string_alloc();
  const Subcommand* chosen = nullptr;
  // If no name can be read, or it matches no entry, the usage is printed and the remaining args
  // are not read.
  if (args_read_string_and_trim(args, name)) {
    for (const Subcommand& subcommand : kSubcommands) {
      // The loop checks every entry, even after a match.
      if (quor_string_equal_str(name, subcommand.name)) chosen = &subcommand;
    }
  }
  if (chosen != nullptr) {
    chosen->run(args);
  } else {
    print_usage();
  }
  quor_string_free(name);
  quor_record_close(kRadioRecord);
}
