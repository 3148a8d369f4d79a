// The `crypto` subcommands' shared words and texts.
#include <stdio.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "crypto_command_internal.h"
#include "quor/core/string.h"
#include "toolbox/strint.h"

namespace {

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

constexpr uint32_t kBytesPerLine = 32;

bool is_digit_of(char c, uint8_t base) {
  if (c >= '0' && c <= '9') return true;
  return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

}  // namespace

bool crypto_args_read_number(QuorString* args, uint8_t base, uint32_t max, uint32_t* value) {
  const size_t length = args_get_first_word_length(args);
  if (length == 0) return false;
  QuorString* word = quor_string_alloc();
  quor_string_set_n(word, args, 0, length);
  const char* text = quor_string_get_cstr(word);
  // strint stops quietly at the first foreign character and takes a sign or
  // an octal zero: only plain digits of the base (0x allowed for 16) pass here.
  size_t digits_from = 0;
  if (base == 16 && length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) digits_from = 2;
  bool plain = true;
  for (size_t i = digits_from; i < length; i++) plain = plain && is_digit_of(text[i], base);
  uint32_t parsed = 0;
  const char* end = nullptr;
  // An explicit base keeps strint from reading a leading 0 as octal.
  const bool ok = plain && strint_to_uint32(text, &end, &parsed, base) == StrintParseNoError &&
                  end == text + length && parsed <= max;
  quor_string_free(word);
  if (!ok) return false;
  *value = parsed;
  QuorString* consumed = quor_string_alloc();
  args_read_string_and_trim(args, consumed);
  quor_string_free(consumed);
  return true;
}

bool crypto_args_read_partition(QuorString* args, QuorHalCryptoPartition* partition) {
  uint32_t value = 0;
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
  return partition == QuorHalCryptoPartitionMain ? "partition_main" : "partition_user";
}

void crypto_print_ret(bool ok) { printf("RET: %d\r\n", ok ? 0 : 1); }

bool crypto_print_result(QuorHalCryptoPartition partition, uint32_t type, uint32_t id, const char* name,
                         QuorHalCryptoStatus status) {
  const bool ok = status == QuorHalCryptoStatusOk;
  if (ok) {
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
    if (i % kBytesPerLine == 0) printf("%08lx: ", static_cast<unsigned long>(first_offset + i));
    printf("%02x ", bytes[i]);
    if (i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == length) printf("\r\n");
  }
}
