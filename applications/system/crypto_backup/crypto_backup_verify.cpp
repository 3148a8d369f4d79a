/*
 * Checks the main key partition in two passes. crypto_backup_verify_keys walks every stored key
 * with the partition iterator and tallies it against the table of required (type, id) pairs, then
 * reports each missing or duplicated row. crypto_backup_verify_aes reads each listed AES-256 key
 * and encrypts the zero block in ECB mode, comparing the result with the ciphertext supplied with
 * the build. crypto_backup_verify_enclave runs the AES pass only when the key tally has passed.
 */
#include "crypto_backup_verify.h"

#include <string.h>

#include "quor/core/log.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"

namespace {

constexpr const char* kTag = "CryptoBackupVerify";
// Counts are uint8_t, so without this cap a 256th copy would wrap the count to 0 and the key would
// be reported as missing instead of duplicated.
constexpr uint8_t kMaxCount = 0xFF;  // counts saturate: a store this broken is broken either way

}  // namespace

// Each (type, id) pair appears in one row only, so a stored key can match at most one row.
const CryptoBackupVerifyKeySetup crypto_backup_verify_key_setups[CryptoBackupVerifyKeySetupCount] = {
    {QuorHalCryptoKeyTypeAes256, 5},
    {QuorHalCryptoKeyTypeAes256, 6},
    {QuorHalCryptoKeyTypeEcdsaPriv256, 0},
    {QuorHalCryptoKeyTypeEcdsaPriv256, 1},
    {QuorHalCryptoKeyTypeEcdsaPriv256, 2},
    {QuorHalCryptoKeyTypeEcdsaPriv256, 0x11},
    {QuorHalCryptoKeyTypeEcdsaPub256, 0x11},
    {QuorHalCryptoKeyTypeCsrDerEcdsa256, 0x11},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 0},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 1},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 2},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 3},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 4},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x10},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x11},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x14},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x15},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x16},
    {QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x17},
    {QuorHalCryptoKeyTypeMatterAttestation, 0},
    {QuorHalCryptoKeyTypeMatterAttestation, 1},
    {QuorHalCryptoKeyTypeMatterAttestation, 2},
    {QuorHalCryptoKeyTypeMatterSetup, 0},
    {QuorHalCryptoKeyTypeMatterSetup, 1},
    {QuorHalCryptoKeyTypeMatterSetup, 2},
    {QuorHalCryptoKeyTypeMatterSetup, 3},
    {QuorHalCryptoKeyTypeMatterSetup, 4},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 0},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 1},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 2},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 3},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 4},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 5},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 6},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 7},
    {QuorHalCryptoKeyTypeMatterDeviceInfo, 8},
};

const uint8_t crypto_backup_verify_aes_input[16] = {};

bool crypto_backup_verify_keys() {
  uint8_t counts[CryptoBackupVerifyKeySetupCount] = {};
  QuorHalCryptoKeyIter iter = quor_hal_crypto_key_iter_init(QuorHalCryptoPartitionMain);
  // The iterator moves forward on every key and stops at the chain's end,
  // the partition's end or damage: keys behind damage count as missing.
  for (;;) {
    QuorHalCryptoKey* key = nullptr;
    QuorHalCryptoKeySlot slot{};
    // Any status other than Ok ends the walk. Keys not yet reached keep their count of 0 and are
    // reported as missing.
    if (quor_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot) != QuorHalCryptoStatusOk) break;
    // A key whose type and slot id match no row is skipped silently. Only table rows are ever
    // reported.
    for (size_t i = 0; i < CryptoBackupVerifyKeySetupCount; i++) {
      if (crypto_backup_verify_key_setups[i].type == key->type && crypto_backup_verify_key_setups[i].id == slot.header.id) {
        if (counts[i] < kMaxCount) counts[i]++;
        break;
      }
    }
    quor_hal_crypto_key_free(key);
  }
  bool valid = true;
  // Every row is checked before returning, so one run logs all missing and duplicated keys rather
  // than stopping at the first.
  for (size_t i = 0; i < CryptoBackupVerifyKeySetupCount; i++) {
    const CryptoBackupVerifyKeySetup& row = crypto_backup_verify_key_setups[i];
    if (counts[i] == 0) {
      QUOR_LOG_E(kTag, "Key 0x%02lX of type 0x%02X is missing.", static_cast<unsigned long>(row.id),
                 static_cast<unsigned>(row.type));
      valid = false;
    } else if (counts[i] > 1) {
      // Prints count − 1. For example, a key stored 3 times is logged as having 2 duplicates.
      QUOR_LOG_E(kTag, "Key 0x%02lX of type 0x%02X has %hhu duplicates.", static_cast<unsigned long>(row.id),
                 static_cast<unsigned>(row.type), static_cast<unsigned char>(counts[i] - 1));
      valid = false;
    }
  }
  return valid;
}

namespace {

// One row of the AES self-test; logs its failure.
bool aes_row_matches(const CryptoBackupVerifyAesSetup& row) {
  unsigned long id = row.id;
  QuorHalCryptoKey* key = nullptr;
  // The key is looked up by the row's id as an AES-256 key in the main partition. A key with that
  // id but another type counts as a read failure.
  if (quor_hal_crypto_storage_read(&key, QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeAes256, row.id) !=
      QuorHalCryptoStatusOk) {
    QUOR_LOG_E(kTag, "AES key 0x%02lX read failed.", id);
    return false;
  }
  QuorHalCryptoAes* aes = nullptr;
  QuorHalCryptoStatus status = quor_hal_crypto_aes_init(&aes, QuorHalCryptoAesModeECB, key);
  quor_hal_crypto_key_free(key);  // the AES request holds its own copy
  if (status != QuorHalCryptoStatusOk) {
    QUOR_LOG_E(kTag, "AES key 0x%02lX init failed.", id);
    return false;
  }
  uint8_t output[sizeof crypto_backup_verify_aes_input];
  // ECB takes no IV, hence nullptr. Encrypting the 16 zero bytes gives exactly one block to
  // compare.
  status = quor_hal_crypto_aes_encrypt(aes, nullptr, crypto_backup_verify_aes_input,
                                       sizeof crypto_backup_verify_aes_input, output);
  // The request is released before the status is tested, so both the failure path and the success
  // path free it.
  quor_hal_crypto_aes_deinit(aes);
  if (status != QuorHalCryptoStatusOk) {
    QUOR_LOG_E(kTag, "AES key 0x%02lX encrypt failed.", id);
    return false;
  }
  if (memcmp(output, row.ciphertext, sizeof output) != 0) {
    QUOR_LOG_E(kTag, "AES key 0x%02lX ciphertext mismatch.", id);
    return false;
  }
  return true;
}

}  // namespace

// Stops at the first row that fails. Later rows are neither tried nor logged.
bool crypto_backup_verify_aes() {
  for (size_t i = 0; i < CryptoBackupVerifyAesSetupCount; i++) {
    if (!aes_row_matches(crypto_backup_verify_aes_setups[i])) return false;
  }
  return true;
}

// The && short-circuits, so a failed key tally skips the AES self-test and its log lines.
bool crypto_backup_verify_enclave() { return crypto_backup_verify_keys() && crypto_backup_verify_aes(); }
