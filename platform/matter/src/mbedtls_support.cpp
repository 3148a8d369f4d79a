/*
 * Wraps mbedTLS curve operations for secp256r1 behind CHIP_ERROR results. FromMbedtls turns a
 * nonzero mbedTLS code into a logged CHIP_ERROR_INTERNAL, and the ReturnMbedtlsOnFailure macro
 * passes it each call together with the call's text. P256Group::Load must succeed before its group
 * is handed to ReadPoint, WritePoint, AddPoints or ReadScalarModOrder.
 */
#include "mbedtls_support.h"

#include <lib/support/CodeUtils.h>
#include <lib/support/logging.h>

#include <mbedtls/error.h>

namespace chip {
namespace Crypto {
namespace internal {

// mbedTLS codes are negative, so -result prints as hex: a result of -16 logs "-0x0010".
// mbedtls_strerror cuts its text to the 96-byte buffer.
CHIP_ERROR FromMbedtls(int result, const char* what) {
  if (result == 0) return CHIP_NO_ERROR;
  char text[96];
  mbedtls_strerror(result, text, sizeof(text));
  ChipLogError(Crypto, "mbedTLS error: %s (-0x%04x) in %s", text, static_cast<unsigned>(-result), what);
  return CHIP_ERROR_INTERNAL;
}

// The context pointer is ignored; any DRBG failure becomes MBEDTLS_ERR_ECP_RANDOM_FAILED.
int DrbgRandom(void*, unsigned char* out, size_t len) {
  return DRBG_get_bytes(out, len).IsSuccess() ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

CHIP_ERROR P256Group::Load() {
  ReturnMbedtlsOnFailure(mbedtls_ecp_group_load(&value, MBEDTLS_ECP_DP_SECP256R1));
  return CHIP_NO_ERROR;
}

CHIP_ERROR ReadPoint(const mbedtls_ecp_group& group, const uint8_t* in, size_t in_length, mbedtls_ecp_point& point) {
  // Only the 65-byte uncompressed form passes; compressed or wrongly sized input is refused before
  // mbedTLS sees it, and check_pubkey refuses points that are not on the curve.
  VerifyOrReturnError(in != nullptr && in_length == kP256_Point_Length && in[0] == 0x04, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(mbedtls_ecp_point_read_binary(&group, &point, in, in_length) == 0, CHIP_ERROR_INVALID_ARGUMENT);
  VerifyOrReturnError(mbedtls_ecp_check_pubkey(&group, &point) == 0, CHIP_ERROR_INVALID_ARGUMENT);
  return CHIP_NO_ERROR;
}

CHIP_ERROR WritePoint(const mbedtls_ecp_group& group, const mbedtls_ecp_point& point, uint8_t* out) {
  size_t written = 0;
  ReturnMbedtlsOnFailure(mbedtls_ecp_point_write_binary(&group, &point, MBEDTLS_ECP_PF_UNCOMPRESSED, &written, out,
                                                        kP256_Point_Length));
  return written == kP256_Point_Length ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR AddPoints(mbedtls_ecp_group& group, mbedtls_ecp_point& R, const mbedtls_ecp_point& P1,
                     const mbedtls_ecp_point& P2) {
  ScopedMpi one;
  ReturnMbedtlsOnFailure(mbedtls_mpi_lset(&one.value, 1));
  // Computes 1*P1 + 1*P2 with muladd.
  ReturnMbedtlsOnFailure(mbedtls_ecp_muladd(&group, &R, &one.value, &P1, &one.value, &P2));
  return CHIP_NO_ERROR;
}

CHIP_ERROR ReadScalarModOrder(const mbedtls_ecp_group& group, const uint8_t* in, size_t in_length, mbedtls_mpi& out) {
  ScopedMpi wide;
  ReturnMbedtlsOnFailure(mbedtls_mpi_read_binary(&wide.value, in, in_length));
  // Input of any length is reduced into [0, N).
  ReturnMbedtlsOnFailure(mbedtls_mpi_mod_mpi(&out, &wide.value, &group.N));
  return CHIP_NO_ERROR;
}

}  // namespace internal
}  // namespace Crypto
}  // namespace chip
