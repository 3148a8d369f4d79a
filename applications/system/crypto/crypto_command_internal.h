// What the `crypto` subcommands share: argument words, the status and type
// texts, the result line and the usage lines. Output goes to standard output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor_hal/crypto_types.h"

struct QuorString;

// Usage texts of the subcommands (printed after "usage: crypto SUBCOMMAND ").
constexpr const char* CryptoUsagePartition = "<partition> 0-partition_main, 1-partition_user\r\n";

// The first word of `args` (up to the first space) as a number of `base` (10
// or 16), consumed with the blanks after it. Refused (false, `args` and
// `value` unchanged) unless the whole word is digits of that base (after an
// optional 0x for 16) and the number is at most `max`.
bool crypto_args_read_number(QuorString* args, uint8_t base, uint32_t max, uint32_t* value);
// The first word as a partition number, 0 or 1.
bool crypto_args_read_partition(QuorString* args, QuorHalCryptoPartition* partition);
// The same; a refused word prints the partition usage of `subcommand` and "RET: 1".
bool crypto_args_read_partition_or_usage(QuorString* args, const char* subcommand, QuorHalCryptoPartition* partition);

const char* crypto_status_text(QuorHalCryptoStatus status);
const char* crypto_type_name(uint32_t type);
const char* crypto_partition_name(QuorHalCryptoPartition partition);

// "Key P:T:ID NAME SUCCESS" and "RET: 0", or "Key P:T:ID NAME ERROR: STATUS"
// and "RET: 1". True on Ok.
bool crypto_print_result(QuorHalCryptoPartition partition, uint32_t type, uint32_t id, const char* name,
                         QuorHalCryptoStatus status);
// "usage: crypto SUBCOMMAND USAGE" and "RET: 1".
void crypto_print_usage_failed(const char* subcommand, const char* usage);
void crypto_print_ret(bool ok);

// Clears `size` bytes of key material at `bytes` (malloc'd) and frees them.
void crypto_clear_and_free(uint8_t* bytes, size_t size);

// Bytes 32 to a line, each line "OFFSET: " (8 hex digits counting from
// `first_offset`) then "xx " per byte.
void crypto_print_bytes(const uint8_t* bytes, uint32_t length, uint32_t first_offset);

// The subcommands that make keys (crypto_command_make.cpp); `args` is what
// follows the subcommand's name.
void crypto_command_write(QuorString* args);
void crypto_command_gen(QuorString* args);
void crypto_command_gen_csr(QuorString* args);
