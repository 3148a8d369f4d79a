/* mbedTLS build configuration of the co-processor firmware.
 *
 * Selected with MBEDTLS_CONFIG_FILE, so it replaces mbedTLS's own config.h
 * entirely: only what is listed here is built. The firmware needs
 *   - device identity: a P-256 key held by PSA Crypto (opaque) that signs a
 *     certificate signing request, written as PEM;
 *   - key derivation and storage encryption: SHA-256, HMAC, HKDF, PBKDF2,
 *     AES-CCM;
 *   - key agreement: ECDH on P-256 (P-224 for older peers);
 *   - the simulated radio's crypto accelerator (platform/nwp, linked into
 *     the same program): AES in CBC, ECB and CTR mode, and deterministic
 *     ECDSA (RFC 6979) over SHA-256, SHA-384 or SHA-512, so that a
 *     simulated run signs the same way every time.
 * No TLS, no RSA, no file system. No thread support is compiled in: the
 * firmware uses PSA and the other modules from one task at a time. */
#ifndef VUMO_MBEDTLS_CONFIG_H
#define VUMO_MBEDTLS_CONFIG_H

/* ---- System ------------------------------------------------------------ */

/* Inline assembly stays off: the simulator is i386, where the bignum
 * assembly runs out of registers in unoptimised and sanitizer builds; the
 * portable C is what the tests exercise. */
/* #undef MBEDTLS_HAVE_ASM */

/* calloc/free go through function pointers so the firmware's heap can be
 * plugged in with mbedtls_platform_set_calloc_free(); the default is the C
 * library's calloc/free. */
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY

/* ---- Entropy and random numbers ------------------------------------------ */

/* The chip has no operating-system entropy: mbedtls_hardware_poll() (in
 * hardware_entropy.cpp) is the only source. */
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_ENTROPY_HARDWARE_ALT
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C

/* ---- Hashes, MACs and key derivation --------------------------------------- */

#define MBEDTLS_MD_C
#define MBEDTLS_SHA256_C
/* SHA-384 and SHA-512 (one module): the accelerator's ECDSA hash modes. */
#define MBEDTLS_SHA512_C
#define MBEDTLS_HKDF_C
#define MBEDTLS_PKCS5_C

/* ---- Symmetric ciphers ------------------------------------------------------ */

/* AES tables live in flash, not RAM. */
#define MBEDTLS_AES_C
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_CIPHER_C
#define MBEDTLS_CCM_C
/* The accelerator's AES modes besides ECB. */
#define MBEDTLS_CIPHER_MODE_CBC
#define MBEDTLS_CIPHER_MODE_CTR

/* ---- Elliptic curves ------------------------------------------------------- */

#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECDSA_C
/* RFC 6979 nonces (built on HMAC-DRBG): signatures need no random source. */
#define MBEDTLS_HMAC_DRBG_C
#define MBEDTLS_ECDSA_DETERMINISTIC
#define MBEDTLS_ECDH_C
/* Nothing larger than P-256: sizes the curve buffers to it. */
#define MBEDTLS_ECP_MAX_BITS 256

/* ---- PSA Crypto ---------------------------------------------------------------- */

/* Keys are held by PSA; the X.509 and PK layers use PSA for hashing and for
 * opaque keys (mbedtls_pk_setup_opaque). Volatile keys only: the firmware
 * keeps its own key store. */
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_USE_PSA_CRYPTO

/* ---- Encodings, keys and certificate requests ------------------------------------ */

#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_PEM_WRITE_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CREATE_C
#define MBEDTLS_X509_CSR_WRITE_C
/* Certificates in DER: the Matter stack's tests issue operational
 * certificate chains with it, and the conversion from the compact Matter
 * form rebuilds the same DER to check a signature. */
#define MBEDTLS_X509_CRT_WRITE_C
/* Parsing requests back is only needed by the tests and the host tools, and
 * costs little. */
#define MBEDTLS_X509_CSR_PARSE_C

/* ---- Diagnostics ------------------------------------------------------------------ */

/* mbedtls_strerror() for readable failure reports. */
#define MBEDTLS_ERROR_C

/* ---- What the firmware and the simulator rely on ---------------------------------- */

#if !defined(MBEDTLS_CIPHER_MODE_CBC) || !defined(MBEDTLS_CIPHER_MODE_CTR) || !defined(MBEDTLS_SHA512_C)
#error "the radio's crypto accelerator needs AES-CBC, AES-CTR and SHA-384/512"
#endif
#if !defined(MBEDTLS_ECDSA_DETERMINISTIC) || !defined(MBEDTLS_HMAC_DRBG_C)
#error "the radio's crypto accelerator signs deterministically: enable MBEDTLS_ECDSA_DETERMINISTIC and MBEDTLS_HMAC_DRBG_C"
#endif
#if !defined(MBEDTLS_PSA_CRYPTO_C) || !defined(MBEDTLS_USE_PSA_CRYPTO) || !defined(MBEDTLS_X509_CSR_WRITE_C)
#error "public-key derivation and the signing request need PSA Crypto and the CSR writer"
#endif

#include "mbedtls/check_config.h"

#endif /* VUMO_MBEDTLS_CONFIG_H */
