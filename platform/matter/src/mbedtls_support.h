// mbedTLS objects that free themselves, the random callback mbedTLS calls,
// and the translation of mbedTLS failures into CHIP_ERROR (logged).
#pragma once

#include <crypto/CHIPCryptoPAL.h>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

namespace chip {
namespace Crypto {
namespace internal {

// CHIP_NO_ERROR for 0; otherwise logs "mbedTLS error: <text> in <what>" and
// returns CHIP_ERROR_INTERNAL.
CHIP_ERROR FromMbedtls(int result, const char* what);

#define ReturnMbedtlsOnFailure(call) ReturnErrorOnFailure(::chip::Crypto::internal::FromMbedtls((call), #call))

// The f_rng mbedTLS takes: DRBG_get_bytes.
int DrbgRandom(void* unused, unsigned char* out, size_t len);

struct ScopedMpi {
  ScopedMpi() { mbedtls_mpi_init(&value); }
  ~ScopedMpi() { mbedtls_mpi_free(&value); }  // zeroes the limbs
  ScopedMpi(const ScopedMpi&) = delete;
  ScopedMpi& operator=(const ScopedMpi&) = delete;
  mbedtls_mpi value;
};

struct ScopedPoint {
  ScopedPoint() { mbedtls_ecp_point_init(&value); }
  ~ScopedPoint() { mbedtls_ecp_point_free(&value); }
  ScopedPoint(const ScopedPoint&) = delete;
  ScopedPoint& operator=(const ScopedPoint&) = delete;
  mbedtls_ecp_point value;
};

// secp256r1, loaded by Load().
struct P256Group {
  P256Group() { mbedtls_ecp_group_init(&value); }
  ~P256Group() { mbedtls_ecp_group_free(&value); }
  P256Group(const P256Group&) = delete;
  P256Group& operator=(const P256Group&) = delete;
  CHIP_ERROR Load();
  mbedtls_ecp_group value;
};

// An uncompressed point of the curve, checked to lie on it.
CHIP_ERROR ReadPoint(const mbedtls_ecp_group& group, const uint8_t* in, size_t in_length, mbedtls_ecp_point& point);
// Writes 65 bytes: 0x04, X, Y.
CHIP_ERROR WritePoint(const mbedtls_ecp_group& group, const mbedtls_ecp_point& point, uint8_t* out);
// R = P1 + P2 (public scalars 1: the secret products are made before).
CHIP_ERROR AddPoints(mbedtls_ecp_group& group, mbedtls_ecp_point& R, const mbedtls_ecp_point& P1,
                     const mbedtls_ecp_point& P2);
// Big-endian bytes reduced modulo the curve order.
CHIP_ERROR ReadScalarModOrder(const mbedtls_ecp_group& group, const uint8_t* in, size_t in_length, mbedtls_mpi& out);

}  // namespace internal
}  // namespace Crypto
}  // namespace chip
