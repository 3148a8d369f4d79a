// Keys derived through PSA Crypto: the public key of a private ECDSA key,
// and a certificate signing request signed by PSA with an imported
// (opaque) key. Private keys are imported as volatile keys and destroyed on
// every path.
#include <stdlib.h>
#include <string.h>

#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_key_alloc.h"

namespace {

constexpr const char* kTag = QuorHalCryptoLogTag;
// Room for the DER request; the writer fills it from the end, and only results of at most 996
// bytes are kept.
constexpr size_t kCsrBufferBytes = 2048;

bool psa_ready() {
  // Called before each import; PSA accepts repeated initialisation, so no flag records whether it
  // already ran.
  psa_status_t status = psa_crypto_init();
  if (status != PSA_SUCCESS) {
    QUOR_LOG_E(kTag, "PSA crypto library initialization failed with error: %ld", static_cast<long>(status));
    return false;
  }
  QUOR_LOG_D(kTag, "PSA crypto library initialization Success");
  return true;
}

// Imports a plain private key as a volatile ECC key pair on SECP-R1.
bool import_private(const QuorHalCryptoKey* key, size_t bits, psa_key_usage_t usage, psa_key_id_t* id) {
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
  psa_set_key_bits(&attributes, bits);
  psa_set_key_usage_flags(&attributes, usage);
  // Both curve sizes get ECDSA with SHA-256 as their permitted algorithm.
  psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
  // A volatile key lives only in PSA's memory until destroyed, so every caller that imports must
  // call destroy.
  psa_set_key_lifetime(&attributes, PSA_KEY_LIFETIME_VOLATILE);
  psa_status_t status = psa_import_key(&attributes, key->data, key->length, id);
  psa_reset_key_attributes(&attributes);
  if (status != PSA_SUCCESS) {
    QUOR_LOG_E(kTag, "Import Key failed with error: status %ld", static_cast<long>(status));
    return false;
  }
  QUOR_LOG_D(kTag, "Import Key success");
  return true;
}

bool destroy(psa_key_id_t id) {
  psa_status_t status = psa_destroy_key(id);
  if (status != PSA_SUCCESS) {
    QUOR_LOG_E(kTag, "Destroy Key failed with error : %ld", static_cast<long>(status));
    return false;
  }
  QUOR_LOG_D(kTag, "Destroy Key Success");
  return true;
}

}  // namespace

QuorHalCryptoStatus quor_hal_crypto_gen_asymmetric_pub_key(const QuorHalCryptoKey* priv_key,
                                                          QuorHalCryptoKey** pub_key_out) {
  quor_check(priv_key != nullptr && pub_key_out != nullptr);
  bool p224 = priv_key->type == QuorHalCryptoKeyTypeEcdsaPriv224;
  // Only a plain key's bytes can be imported as they are; anything else is refused before a record
  // is allocated.
  if ((!p224 && priv_key->type != QuorHalCryptoKeyTypeEcdsaPriv256) || quor_hal_crypto_key_is_wrapped(priv_key)) {
    QUOR_LOG_E(kTag, "A public key needs a plain private ECDSA key, not type %lu flags %lu",
               static_cast<unsigned long>(priv_key->type), static_cast<unsigned long>(priv_key->flags));
    return QuorHalCryptoStatusInvalidParameter;
  }
  QuorHalCryptoKey* pub = quor_hal_crypto_key_alloc();
  pub->type = p224 ? QuorHalCryptoKeyTypeEcdsaPub224 : QuorHalCryptoKeyTypeEcdsaPub256;
  // Uncompressed points, 0x04 then X and Y: 1 + 2 × 28 = 57 bytes for P-224, 1 + 2 × 32 = 65 for
  // P-256.
  pub->length = p224 ? 57 : 65;
  pub->flags = QuorHalCryptoKeyFlagNone;
  psa_key_id_t id = 0;
  // The && short-circuits, so no import is tried when PSA fails to start, and id stays 0.
  bool ok = psa_ready() && import_private(priv_key, p224 ? 224 : 256,
                                          PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, &id);
  // imported stays true after a later export failure, so the key is still destroyed; ok alone
  // would lose that.
  bool imported = ok;
  if (ok) {
    size_t exported = 0;
    psa_status_t status = psa_export_public_key(id, pub->data, pub->length, &exported);
    if (status != PSA_SUCCESS) {
      QUOR_LOG_E(kTag, "Exporting a Public Key from Private key Failed with error: %ld", static_cast<long>(status));
      ok = false;
    } else {
      QUOR_LOG_D(kTag, "Export Public Key from Private Key Success");
      // PSA must fill exactly pub->length bytes; any other length is a fatal check rather than a
      // returned error.
      quor_check(exported == pub->length);
    }
  }
  // A failed destroy also fails the call, freeing a public key that was exported correctly.
  if (imported && !destroy(id)) ok = false;
  if (!ok) {
    // key_free clears the record, so partly exported bytes do not stay on the heap.
    quor_hal_crypto_key_free(pub);
    return QuorHalCryptoStatusDriverError;
  }
  *pub_key_out = pub;
  return QuorHalCryptoStatusOk;
}

QuorHalCryptoStatus quor_hal_crypto_gen_csr_der_ecdsa256(const QuorHalCryptoKey* priv_key,
                                                        QuorHalCryptoKey** csr_der_key_out, const char* subject_name) {
  quor_check(priv_key != nullptr && csr_der_key_out != nullptr && subject_name != nullptr);
  // Only plain P-256 keys: the request is always signed with SHA-256 over P-256.
  if (priv_key->type != QuorHalCryptoKeyTypeEcdsaPriv256 || quor_hal_crypto_key_is_wrapped(priv_key)) {
    QUOR_LOG_E(kTag, "A signing request needs a plain EcdsaPriv256 key, not type %lu flags %lu",
               static_cast<unsigned long>(priv_key->type), static_cast<unsigned long>(priv_key->flags));
    return QuorHalCryptoStatusInvalidParameter;
  }
  auto* buffer = static_cast<uint8_t*>(malloc(kCsrBufferBytes));
  psa_key_id_t id = 0;
  // Grants hash as well as message signing, wider than the public-key path, for the signature the
  // CSR writer requests through the opaque key.
  bool imported = psa_ready() && import_private(priv_key, 256,
                                                PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH |
                                                    PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE,
                                                &id);
  // result gates each later step; the first failure skips the rest, and the cleanup below runs on
  // every path.
  QuorHalCryptoStatus result = imported ? QuorHalCryptoStatusOk : QuorHalCryptoStatusDriverError;
  mbedtls_x509write_csr csr;
  mbedtls_pk_context pk;
  // Both contexts are initialised before any step, so the frees below are valid even when the
  // import failed.
  mbedtls_x509write_csr_init(&csr);
  mbedtls_pk_init(&pk);
  int rc = 0;
  if (result == QuorHalCryptoStatusOk) {
    rc = mbedtls_x509write_csr_set_subject_name(&csr, subject_name);
    if (rc != 0) {
      QUOR_LOG_E(kTag, "Failed to set subject name for CSR: %d", rc);
      result = QuorHalCryptoStatusDriverError;
    } else {
      QUOR_LOG_D(kTag, "Subject name set for CSR: %s", subject_name);
    }
  }
  if (result == QuorHalCryptoStatusOk) {
    mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
    // The opaque context refers to the PSA key by its id; the private bytes stay inside PSA.
    rc = mbedtls_pk_setup_opaque(&pk, id);
    if (rc != 0) {
      QUOR_LOG_E(kTag, "Failed to setup key context for CSR: %d", rc);
      result = QuorHalCryptoStatusDriverError;
    } else {
      QUOR_LOG_D(kTag, "Key context setup for CSR");
    }
  }
  if (result == QuorHalCryptoStatusOk) {
    mbedtls_x509write_csr_set_key(&csr, &pk);
    // The signature is made by PSA with the imported key: no random source here.
    rc = mbedtls_x509write_csr_der(&csr, buffer, kCsrBufferBytes, nullptr, nullptr);
    // A negative rc is an mbedTLS error; otherwise rc is the DER length.
    if (rc < 0) {
      QUOR_LOG_E(kTag, "Failed to generate CSR DER: %d", rc);
      result = QuorHalCryptoStatusDriverError;
    } else {
      QUOR_LOG_D(kTag, "CSR DER generated successfully");
    }
  }
  // Example: a 1,100-byte request fits the 2,048-byte buffer but fails here, since a key record
  // holds 996 data bytes.
  if (result == QuorHalCryptoStatusOk && static_cast<size_t>(rc) > QuorHalCryptoKeyDataSize) {
    QUOR_LOG_E(kTag, "CSR DER of %d bytes does not fit a key record (996 bytes): shorten the subject name", rc);
    result = QuorHalCryptoStatusInvalidParameter;
  }
  if (result == QuorHalCryptoStatusOk) {
    // The writer puts the DER at the end of the buffer.
    QuorHalCryptoKey* key = quor_hal_crypto_key_alloc();
    key->type = QuorHalCryptoKeyTypeCsrDerEcdsa256;
    key->flags = QuorHalCryptoKeyFlagNone;
    key->length = static_cast<uint16_t>(rc);
    // With rc = 450 the DER starts at buffer + 1,598 and runs to the buffer's end.
    memcpy(key->data, buffer + kCsrBufferBytes - rc, static_cast<size_t>(rc));
    *csr_der_key_out = key;
  }
  mbedtls_x509write_csr_free(&csr);
  mbedtls_pk_free(&pk);
  // Destroy follows the contexts' frees, so the opaque context no longer refers to the id when the
  // key goes away.
  if (imported) destroy(id);  // a failure is logged; the request is made either way
  free(buffer);
  return result;
}
