// The `crypto` subcommands that make and store keys: write, gen, gen_csr.
// Every key record made on the way is freed (quor_hal_crypto_key_free clears
// it) and raw key bytes are cleared before their buffer is freed.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "cli/args.h"
#include "crypto_command_internal.h"
#include "quor/core/string.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"

namespace {

// The highest key type accepted as an argument. Write and gen refuse any larger type with their
// usage before touching the flash; the test checks this with type 16 for write and 99 for gen.
constexpr uint32_t kTypeMax = QuorHalCryptoKeyTypeMatterDeviceInfo;
constexpr const char* kUsageWrite = "<partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in byte>\r\n";
// Printed only when gen is given no arguments at all. Every later refusal of a word after the
// partition prints kUsageGen instead.
constexpr const char* kUsageGenNothing = "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
constexpr const char* kUsageGen = "<partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash.\r\n";
constexpr const char* kUsageGenCsr =
    "<partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
// Used by gen_csr when nothing is left of the line after the subject is trimmed. The test compares
// the stored request's subject with this same text.
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

// Where a key goes.
struct Place {
  QuorHalCryptoPartition partition;
  uint32_t id;
};

// The key's own type is stored with it, so one id can hold one key of each type. The test stores
// types 0 and 4 under id 1A side by side. The same type at the same place comes back as Duplicate.
QuorHalCryptoStatus store(const QuorHalCryptoKey* key, Place place) {
  return quor_hal_crypto_storage_write_ex(key, place.partition, place.id, nullptr);
}

// Reports with the key's type, not a type argument, so a public key stored by gen shows type 10.
// The status is normally a store() call passed as the argument, so the store runs first. This
// prints the result line with its own RET line and returns true only on Ok.
bool print_stored(const QuorHalCryptoKey* key, Place place, const char* name, QuorHalCryptoStatus status) {
  return crypto_print_result(place.partition, key->type, place.id, name, status);
}

// Accepts null, so that cleanup can pass records that were never made, as gen_csr's final loop
// does.
void free_key(QuorHalCryptoKey* key) {
  if (key != nullptr) quor_hal_crypto_key_free(key);
}

// The key `data` describes, built from `size` bytes of hex; null after
// printing why not.
QuorHalCryptoKey* key_from_hex(QuorString* data, QuorHalCryptoKeyType type, uint32_t size) {
  auto* bytes = static_cast<uint8_t*>(malloc(size));
  // One word of exactly 2 * size hex digits and nothing after it.
  const bool parsed = args_read_hex_bytes(data, bytes, size) && args_get_first_word_length(data) == quor_string_size(data);
  QuorHalCryptoKey* key = nullptr;
  // init_raw judges the byte count against the type. For example, 15 bytes for type 0 (AES-128)
  // parse as hex but are rejected here, which gives the extra length message below.
  const QuorHalCryptoStatus status =
      parsed ? quor_hal_crypto_key_init_raw(&key, type, bytes, size) : QuorHalCryptoStatusInvalidParameter;
  // The raw bytes are cleared and freed on every path, before any message is printed.
  crypto_clear_and_free(bytes, size);
  // A word that does not parse prints only the usage. A word that parses but that init_raw rejects
  // prints the length message first.
  if (!parsed) {
    crypto_print_usage_failed("write", kUsageWrite);
  } else if (status != QuorHalCryptoStatusOk) {
    printf("Invalid data length for selected key type\r\n");
    crypto_print_usage_failed("write", kUsageWrite);
  }
  return key;
}

// The key records gen_csr makes on the way (null until made).
struct CsrKeys {
  // The private key. Its public key, its request and its wrapped copy all come from it.
  QuorHalCryptoKey* key = nullptr;
  QuorHalCryptoKey* pub = nullptr;
  QuorHalCryptoKey* csr = nullptr;
  // Set only if wrapping succeeds; gen_csr then stores this record instead of the plain key.
  QuorHalCryptoKey* wrapped = nullptr;
};

// A new P-256 private key in `keys`, its public key and signing request
// stored at `place`. False after printing the failure and its "RET: 1".
bool make_csr_and_public_key(Place place, const char* subject, CsrKeys* keys) {
  // The order is: the private key is made, then its public key is derived and stored, then the
  // request is made and stored. The private key itself is stored by the caller. A failure at any
  // step stops the later ones, so an existing identity at the place is never overwritten.
  const QuorHalCryptoStatus status = quor_hal_crypto_gen_random_key(&keys->key, QuorHalCryptoKeyTypeEcdsaPriv256);
  if (status != QuorHalCryptoStatusOk) {
    printf("Error: Failed to generate random key: %d\r\n", status);
    crypto_print_ret(false);
    return false;
  }
  if (quor_hal_crypto_gen_asymmetric_pub_key(keys->key, &keys->pub) != QuorHalCryptoStatusOk) {
    printf("Error: Failed to generate public key\r\n");
    crypto_print_ret(false);
    return false;
  }
  // print_stored has already printed the failure and "RET: 1", so only the extra line follows it.
  // On Duplicate, for a place that already holds an identity, the request and the private key are
  // left alone.
  if (!print_stored(keys->pub, place, "write pub key", store(keys->pub, place))) {
    printf("Error: Failed to save public key\r\n");
    return false;
  }
  printf("Generated public key successfully\r\n");
  if (quor_hal_crypto_gen_csr_der_ecdsa256(keys->key, &keys->csr, subject) != QuorHalCryptoStatusOk) {
    printf("Error: Failed to generate CSR\r\n");
    crypto_print_ret(false);
    return false;
  }
  // The request's store result decides whether the caller goes on to wrap and store the private
  // key.
  return print_stored(keys->csr, place, "write CSR", store(keys->csr, place));
}

}  // namespace

void crypto_command_write(QuorString* args) {
  QuorHalCryptoPartition partition;
  uint32_t type = 0, id = 0, wrap = 0, size = 0;
  // Words are read in this order: partition (0 or 1), type (decimal, at most kTypeMax), id
  // (hexadecimal, 0x optional), wrap (0 or 1), size (decimal). Each one is consumed only if it is
  // accepted.
  if (!crypto_args_read_partition(args, &partition) || !crypto_args_read_number(args, 10, kTypeMax, &type) ||
      !crypto_args_read_number(args, 16, UINT32_MAX, &id) || !crypto_args_read_number(args, 16, 1, &wrap) ||
      !crypto_args_read_number(args, 10, UINT32_MAX, &size)) {
    crypto_print_usage_failed("write", kUsageWrite);
    return;
  }
  // A size of zero, or one above the key record's data capacity, is refused before any hex is
  // read. The test refuses 0 and 997.
  if (size == 0 || size > QuorHalCryptoKeyDataSize) {
    printf("Invalid data length\r\n");
    crypto_print_usage_failed("write", kUsageWrite);
    return;
  }
  QuorHalCryptoKey* key = key_from_hex(args, static_cast<QuorHalCryptoKeyType>(type), size);
  if (key == nullptr) return;
  // The plain key is freed as soon as wrapping returns, whatever the result. From here on, only
  // the wrapped record can be stored; the test reads it back with the wrap flag set and bytes that
  // differ from the plain ones.
  if (wrap != 0) {
    printf("Wrapping the key\r\n");
    QuorHalCryptoKey* wrapped = nullptr;
    const QuorHalCryptoStatus status = quor_hal_crypto_wrap_key(key, &wrapped);
    free_key(key);
    key = wrapped;
    if (status != QuorHalCryptoStatusOk) {
      if (status == QuorHalCryptoStatusUnavailable) {
        printf("Key wrapping is unavailable on this device\r\n");
      } else {
        printf("Wrapping failed: %d\r\n", status);
      }
      crypto_print_usage_failed("write", kUsageWrite);
      return;
    }
  }
  const Place place{partition, id};
  // A failed store, such as Duplicate or Access denied, prints the result with "RET: 1", then the
  // usage and a second "RET: 1".
  if (!print_stored(key, place, "write", store(key, place))) {
    crypto_print_usage_failed("write", kUsageWrite);
  }
  free_key(key);
}

void crypto_command_gen(QuorString* args) {
  // With no arguments at all, gen prints the usage that shows a flags word. Once a partition is
  // given, every other refusal shows the wrap word.
  if (quor_string_empty(args)) {
    crypto_print_usage_failed("gen", kUsageGenNothing);
    return;
  }
  QuorHalCryptoPartition partition;
  uint32_t type = 0, id = 0, wrap = 0;
  if (!crypto_args_read_partition_or_usage(args, "gen", &partition)) return;
  if (!crypto_args_read_number(args, 10, kTypeMax, &type) || !crypto_args_read_number(args, 16, UINT32_MAX, &id) ||
      !crypto_args_read_number(args, 16, 1, &wrap) || !quor_string_empty(args)) {
    crypto_print_usage_failed("gen", kUsageGen);
    return;
  }
  const Place place{partition, id};
  QuorHalCryptoKey* key = nullptr;
  // A type the engine cannot generate comes back as InvalidParameter. The test asks for type 10, a
  // public-key type, and gets "Unsupported key type: 10".
  QuorHalCryptoStatus status = quor_hal_crypto_gen_random_key(&key, static_cast<QuorHalCryptoKeyType>(type));
  if (status != QuorHalCryptoStatusOk) {
    if (status == QuorHalCryptoStatusInvalidParameter) {
      printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(type));
    } else {
      printf("Error: Failed to generate random buffer:: %d\r\n", status);
    }
    crypto_print_ret(false);
    return;
  }
  // For ECDSA private types, the public key is derived from the plain private key and stored first
  // at the same place. If that store fails, for example with Duplicate because the pair already
  // exists, the private key is never stored. The test's second gen at 0:8:11 shows this.
  if (type == QuorHalCryptoKeyTypeEcdsaPriv224 || type == QuorHalCryptoKeyTypeEcdsaPriv256) {
    QuorHalCryptoKey* pub = nullptr;
    status = quor_hal_crypto_gen_asymmetric_pub_key(key, &pub);
    if (status != QuorHalCryptoStatusOk) {
      // Storing a private key whose public key is missing leaves a half pair:
      // nothing is stored.
      printf("Error: Failed to generate public key\r\n");
      crypto_print_ret(false);
      free_key(key);
      return;
    }
    status = store(pub, place);
    if (status != QuorHalCryptoStatusOk) {
      printf("Error: Failed to write public key\r\n");
      print_stored(pub, place, "write", status);
      free_key(pub);
      free_key(key);
      return;
    }
    printf("Generated public key successfully\r\n");
    free_key(pub);
  }
  // Wrapping comes after the public key has been taken from the plain key, so the stored pair
  // matches whether or not the private key is wrapped.
  if (wrap != 0) {
    QuorHalCryptoKey* wrapped = nullptr;
    status = quor_hal_crypto_wrap_key(key, &wrapped);
    free_key(key);
    key = wrapped;
    if (status != QuorHalCryptoStatusOk) {
      printf(status == QuorHalCryptoStatusUnavailable ? "Error: Key wrapping is unsupported\r\n"
                                                      : "Error: Key wrapping failed\r\n");
      crypto_print_ret(false);
      return;
    }
  }
  // The outcome line comes before the result line, and the result line carries the RET.
  status = store(key, place);
  printf(status == QuorHalCryptoStatusOk ? "Generated private key successfully\r\n"
                                         : "Error: Failed to write private key\r\n");
  print_stored(key, place, "write", status);
  free_key(key);
}

void crypto_command_gen_csr(QuorString* args) {
  QuorHalCryptoPartition partition;
  uint32_t id = 0, reserved = 0;
  if (!crypto_args_read_partition_or_usage(args, "gen_csr", &partition)) return;
  // The reserved word must be a valid hexadecimal number like the id, but its value goes nowhere
  // else.
  if (!crypto_args_read_number(args, 16, UINT32_MAX, &id) || !crypto_args_read_number(args, 16, UINT32_MAX, &reserved)) {
    crypto_print_usage_failed("gen_csr", kUsageGenCsr);
    return;
  }
  const Place place{partition, id};
  // Everything after the third word is the subject, spaces and commas included. Blanks at both
  // ends are trimmed, so "  CN=VB0000001, O=VUMO  " is stored without them.
  quor_string_trim(args, " \t\r\n");
  const char* subject = quor_string_get_cstr(args);
  if (quor_string_empty(args)) {
    printf("Warning: Subject name is required for CSR generation\r\n");
    subject = kDefaultSubject;
    printf("Using default subject name: %s\r\n", subject);
  }

  CsrKeys keys;
  // A failed wrap does not fail the command; only the stores decide its RET lines.
  if (make_csr_and_public_key(place, subject, &keys)) {
    printf("Generated CSR successfully\r\n");
    const QuorHalCryptoStatus status = quor_hal_crypto_wrap_key(keys.key, &keys.wrapped);
    if (status != QuorHalCryptoStatusOk) {
      // The plain key is stored instead: a device without wrapping still gets
      // its identity.
      if (status == QuorHalCryptoStatusUnavailable) {
        printf("Key wrapping is unsupported\r\n");
      } else {
        printf("Error wrapping key: %d\r\n", status);
      }
    }
    // The wrapped record if wrapping succeeded, otherwise the plain key.
    const QuorHalCryptoKey* stored = keys.wrapped != nullptr ? keys.wrapped : keys.key;
    const QuorHalCryptoStatus stored_status = store(stored, place);
    if (stored_status == QuorHalCryptoStatusOk) printf("Generated private key successfully\r\n");
    print_stored(stored, place, "write private key", stored_status);
  }
  // Every record is freed whether making stopped early or not. Members that were never made are
  // still null and are skipped by free_key.
  for (QuorHalCryptoKey* made : {keys.wrapped, keys.csr, keys.pub, keys.key}) free_key(made);
}
