// The key store verifier: whether the main partition holds exactly the keys
// the product expects (the required-keys table, each once) and whether its
// AES keys are the product's own (their ciphertexts of one zero block are
// those supplied with the build). Runs on its caller's thread, only reads
// flash, logs each finding at error level (tag "CryptoBackupVerify").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor_hal/crypto_types.h"

struct CryptoBackupVerifyKeySetup {
  QuorHalCryptoKeyType type;
  uint32_t id;
};
constexpr size_t CryptoBackupVerifyKeySetupCount = 36;
// Every key the main partition must hold, once.
extern const CryptoBackupVerifyKeySetup crypto_backup_verify_key_setups[CryptoBackupVerifyKeySetupCount];

struct CryptoBackupVerifyAesSetup {
  uint32_t id;              // of an AES-256 key in the main partition
  uint8_t ciphertext[16];   // what the genuine key gives for the test input
};
constexpr size_t CryptoBackupVerifyAesSetupCount = 5;
// Product data, generated into the build with the product's credentials
// (tools/provision).
extern const CryptoBackupVerifyAesSetup crypto_backup_verify_aes_setups[CryptoBackupVerifyAesSetupCount];
// The test input: one block of 16 zero bytes.
extern const uint8_t crypto_backup_verify_aes_input[16];

// Every required key present exactly once; all rows are reported.
bool crypto_backup_verify_keys();
// Each of the AES self-test's keys gives its expected ciphertext; the first
// failure ends the test.
bool crypto_backup_verify_aes();
// The keys check, then (only if it passed) the AES self-test.
bool crypto_backup_verify_enclave();
