// The `crypto` subcommands' shared words and texts.
#include <stdio.h>
#include <stdlib.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "crypto_command_internal.h"
#include "quor/core/string.h"
#include "toolbox/hex.h"

namespace {

// Indexed by key type number, so the order must follow the type enumeration.
constexpr const char* const kTypeNames[] = {
    "QuorHalCryptoKeyTypeAes128",         "QuorHalCryptoKeyTypeAes192",
    "QuorHalCryptoKeyTypeAes256",         "QuorHalCryptoKeyTypeHmacSha1",
    "QuorHalCryptoKeyTypeHmacSha256",     "QuorHalCryptoKeyTypeHmacSha384",
    "QuorHalCryptoKeyTypeHmacSha512",     "QuorHalCryptoKeyTypeEcdsaPriv224",
    "QuorHalCryptoKeyTypeEcdsaPriv256",   "QuorHalCryptoKeyTypeEcdsaPub224",
    "QuorHalCryptoKeyTypeEcdsaPub256",    "QuorHalCryptoKeyTypeCsrDerEcdsa256",
    "QuorHalCryptoKeyTypeCrtDerEcdsa256", "QuorHalCryptoKeyTypeMatterAttestation",
    "QuorHalCryptoKeyTypeMatterSetup",    "QuorHalCryptoKeyTypeMatterDeviceInfo",
};
constexpr uint32_t kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];

// With 32 bytes per line, a 70-byte key reads as lines of 32, 32 and 6 bytes.
constexpr uint32_t kBytesPerLine = 32;

// The value of `c` as a digit of `base` (10 or 16), or false.
bool digit_value(char c, uint8_t base, uint8_t* value) {
  // The nibble must also be below the base, so hexadecimal letters are refused in decimal words.
  if (!hex_char_to_hex_nibble(c, value)) return false;
  return *value < base;
}

}  // namespace

bool crypto_args_read_number(QuorString* args, uint8_t base, uint32_t max, uint32_t* value) {
  // Only the first word is examined, although the text pointer is at the start of the whole
  // argument string.
  const size_t length = args_get_first_word_length(args);
  const char* text = quor_string_get_cstr(args);
  // Digits only: the toolbox's integer parser would stop quietly at a foreign
  // character, take a sign, and read "0b" as a prefix, which in hexadecimal
  // is a number.
  size_t at = 0;
  // The prefix is taken only when digits follow it, so a bare "0x" is read as digits and refused
  // at the 'x'. Both "0X0B1" (prefix) and "0b1" (no prefix) give 0xB1.
  if (base == 16 && length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
  // With no prefix possible at length 2 or less, this is true only for an empty word, meaning no
  // arguments are left.
  if (at == length) return false;
  uint64_t parsed = 0;
  for (; at < length; at++) {
    uint8_t digit = 0;
    if (!digit_value(text[at], base, &digit)) return false;
    // Checking after each digit keeps parsed at or below max, which is at most UINT32_MAX.
    // Multiplying by 16 and adding a digit therefore always fits in 64 bits, and a nine-digit
    // hexadecimal id above UINT32_MAX is refused rather than wrapped. Leading zeros are harmless:
    // "007" gives 7.
    parsed = parsed * base + digit;
    if (parsed > max) return false;
  }
  *value = static_cast<uint32_t>(parsed);
  // The word and the blanks after it are consumed only once the number is accepted, so a refused
  // word leaves `args` as it was. The consumed text is discarded.
  QuorString* consumed = quor_string_alloc();
  args_read_string_and_trim(args, consumed);
  quor_string_free(consumed);
  return true;
}

bool crypto_args_read_partition(QuorString* args, QuorHalCryptoPartition* partition) {
  uint32_t value = 0;
  // A '-' is not a digit, so "-1" is refused along with 2.
  if (!crypto_args_read_number(args, 10, QuorHalCryptoPartitionMax - 1, &value)) return false;
  *partition = static_cast<QuorHalCryptoPartition>(value);
  return true;
}

bool crypto_args_read_partition_or_usage(QuorString* args, const char* subcommand, QuorHalCryptoPartition* partition) {
  if (crypto_args_read_partition(args, partition)) return true;
  crypto_print_usage_failed(subcommand, CryptoUsagePartition);
  return false;
}

const char* crypto_status_text(QuorHalCryptoStatus status) {
  switch (status) {
    case QuorHalCryptoStatusOk: return "Success";
    case QuorHalCryptoStatusFail: return "Fail";
    case QuorHalCryptoStatusFailWrite: return "Write error";
    case QuorHalCryptoStatusStorageFull: return "Storage full";
    case QuorHalCryptoStatusDuplicate: return "Duplicate key";
    case QuorHalCryptoStatusNotFound: return "Key not found";
    case QuorHalCryptoStatusErrorCrc: return "CRC error";
    case QuorHalCryptoStatusErrorAccess: return "Access denied";
    default: return "Unknown error";
  }
}

const char* crypto_type_name(uint32_t type) { return type < kTypeCount ? kTypeNames[type] : "Unknown type"; }

const char* crypto_partition_name(QuorHalCryptoPartition partition) {
  // Any value other than main is named as user; the parsers only produce 0 or 1.
  return partition == QuorHalCryptoPartitionMain ? "partition_main" : "partition_user";
}

void crypto_clear_and_free(uint8_t* bytes, size_t size) {
  volatile uint8_t* cleared = bytes;  // volatile: the stores are kept although the memory is freed next
  for (size_t i = 0; i < size; i++) cleared[i] = 0;
  free(bytes);
}

void crypto_print_ret(bool ok) { printf("RET: %d\r\n", ok ? 0 : 1); }

bool crypto_print_result(QuorHalCryptoPartition partition, uint32_t type, uint32_t id, const char* name,
                         QuorHalCryptoStatus status) {
  const bool ok = status == QuorHalCryptoStatusOk;
  if (ok) {
    // Partition and type are printed in decimal and the id in uppercase hexadecimal without
    // padding. For example, id 0x1a with type 4 prints "Key 1:4:1A".
    printf("Key %d:%d:%lX %s SUCCESS\r\n", partition, static_cast<int>(type), static_cast<unsigned long>(id), name);
  } else {
    printf("Key %d:%d:%lX %s ERROR: %s\r\n", partition, static_cast<int>(type), static_cast<unsigned long>(id), name,
           crypto_status_text(status));
  }
  crypto_print_ret(ok);
  return ok;
}

void crypto_print_usage_failed(const char* subcommand, const char* usage) {
  QuorString* command = quor_string_alloc_printf("crypto %s", subcommand);
  cli_print_usage(quor_string_get_cstr(command), usage, nullptr);
  quor_string_free(command);
  crypto_print_ret(false);
}

void crypto_print_bytes(const uint8_t* bytes, uint32_t length, uint32_t first_offset) {
  for (uint32_t i = 0; i < length; i++) {
    // The offset counts from first_offset, so a dump can continue numbering across blocks.
    if (i % kBytesPerLine == 0) printf("%08lx: ", static_cast<unsigned long>(first_offset + i));
    printf("%02x ", bytes[i]);
    // A line ends after its 32nd byte or after the last byte, so a short final line still ends
    // with CRLF. A length of zero prints nothing.
    if (i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == length) printf("\r\n");
  }
}
