// The hooks the firmware plugs its platform into: the entropy source behind
// mbedtls_hardware_poll, the calloc/free pair, and readable error texts.
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ccm.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/platform.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509.h>
#include <psa/crypto.h>

#include <cstdlib>
#include <string>

#include "hardware_entropy.h"
#include "hex.h"
#include "seeded_drbg.h"

namespace {

using vumo_test::Bytes;
using vumo_test::to_hex;

// ---- entropy source ---------------------------------------------------------

// Plain functions, as the chip's driver would install them.
uint8_t g_fill_byte = 0;
// Counts the bytes handed out by constant_source, so a test can tell whether the installed source
// was polled at all.
size_t g_polled_bytes = 0;

int constant_source(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i) out[i] = g_fill_byte;
  g_polled_bytes += len;
  return 0;
}

// A nonzero return is how a source reports failure.
int broken_source(uint8_t*, size_t) { return -1; }

class EntropySource : public ::testing::Test {
 protected:
  // Each test starts with no bytes counted.
  void SetUp() override { g_polled_bytes = 0; }
  // Uninstalling after each test returns later tests to the host generator, even when a test ends
  // early.
  void TearDown() override { vumo_entropy_set_source(nullptr); }

  // 32 bytes from a fresh DRBG seeded from the entropy pool.
  static Bytes drbg_output() {
    vumo_test::SeededDrbg drbg;
    // EXPECT keeps going after a failed seed, so the caller still gets 32 bytes to compare.
    EXPECT_EQ(drbg.seed(), 0);
    Bytes out(32);
    EXPECT_EQ(vumo_test::SeededDrbg::random(&drbg, out.data(), out.size()), 0);
    return out;
  }
};

TEST_F(EntropySource, InstalledSourceAloneDecidesTheDrbgOutput) {
  vumo_entropy_set_source(constant_source);
  g_fill_byte = 0x5a;
  const Bytes first = drbg_output();
  EXPECT_GT(g_polled_bytes, 0u);
  // A fresh DRBG with the same fixed personalisation and the same entropy bytes must produce
  // identical output.
  EXPECT_EQ(to_hex(drbg_output()), to_hex(first)) << "same entropy must give the same stream";

  g_fill_byte = 0xa5;
  EXPECT_NE(to_hex(drbg_output()), to_hex(first)) << "other entropy must give another stream";
}

TEST_F(EntropySource, FailingSourceStopsSeedingAndPsaInit) {
  vumo_entropy_set_source(broken_source);
  vumo_test::SeededDrbg drbg;
  EXPECT_EQ(drbg.seed(), MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED);

  // PSA Crypto is released first, because psa_crypto_init on an already initialised library
  // succeeds without polling entropy again.
  mbedtls_psa_crypto_free();
  EXPECT_EQ(psa_crypto_init(), PSA_ERROR_INSUFFICIENT_ENTROPY);

  // With the source reset, initialisation succeeds again, and it is released so this test leaves
  // no PSA state behind.
  vumo_entropy_set_source(nullptr);
  EXPECT_EQ(psa_crypto_init(), PSA_SUCCESS);
  mbedtls_psa_crypto_free();
}

TEST_F(EntropySource, ResettingRestoresTheHostGenerator) {
  vumo_entropy_set_source(constant_source);
  // Installing and then resetting leaves constant_source out of use: the two outputs must differ
  // and the counter must stay at zero.
  vumo_entropy_set_source(nullptr);
  const Bytes first = drbg_output();
  const Bytes second = drbg_output();
  EXPECT_EQ(g_polled_bytes, 0u) << "the replaced source must no longer be polled";
  EXPECT_NE(to_hex(first), to_hex(second));
}

// ---- calloc/free ----------------------------------------------------------------

size_t g_allocations = 0;
size_t g_releases = 0;
bool g_out_of_memory = false;

// While g_out_of_memory is set, it fails like an exhausted heap and does not count an allocation.
void* counting_calloc(size_t count, size_t size) {
  if (g_out_of_memory) return nullptr;
  ++g_allocations;
  return std::calloc(count, size);
}

void counting_free(void* p) {
  // A free of null is not counted, so releases can match allocations exactly.
  if (p != nullptr) ++g_releases;
  std::free(p);
}

class HeapHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_allocations = g_releases = 0;
    g_out_of_memory = false;
    // Installing the pair must succeed, otherwise the counts would measure nothing.
    ASSERT_EQ(mbedtls_platform_set_calloc_free(counting_calloc, counting_free), 0);
  }
  // Puts the standard pair back so later tests do not count through these hooks.
  void TearDown() override { mbedtls_platform_set_calloc_free(std::calloc, std::free); }
};

TEST_F(HeapHooks, AllocationsGoThroughTheInstalledPair) {
  mbedtls_mpi number;
  mbedtls_mpi_init(&number);
  ASSERT_EQ(mbedtls_mpi_lset(&number, 1), 0);
  // Shifting 1 left by 200 gives a 201-bit number, which needs more limbs than lset allocated, so
  // allocation must happen.
  ASSERT_EQ(mbedtls_mpi_shift_l(&number, 200), 0);
  EXPECT_EQ(mbedtls_mpi_bitlen(&number), 201u);
  EXPECT_GT(g_allocations, 0u);
  mbedtls_mpi_free(&number);
  // Every allocation made for the number is returned by mbedtls_mpi_free.
  EXPECT_EQ(g_releases, g_allocations);
}

TEST_F(HeapHooks, ExhaustedHeapIsReportedNotIgnored) {
  g_out_of_memory = true;
  mbedtls_mpi number;
  mbedtls_mpi_init(&number);
  // An initialised number has no limbs, so even storing 42 needs an allocation, and lset must
  // report that it failed.
  EXPECT_EQ(mbedtls_mpi_lset(&number, 42), MBEDTLS_ERR_MPI_ALLOC_FAILED);
  mbedtls_mpi_free(&number);
}

// ---- error texts ------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  int code;
  const char* starts_with;
};

const ErrorCase kErrorCases[] = {
    {"ccm", MBEDTLS_ERR_CCM_AUTH_FAILED, "CCM - "},
    {"entropy", MBEDTLS_ERR_ENTROPY_SOURCE_FAILED, "ENTROPY - "},
    {"ecp", MBEDTLS_ERR_ECP_VERIFY_FAILED, "ECP - "},
    {"pk", MBEDTLS_ERR_PK_KEY_INVALID_FORMAT, "PK - "},
    {"x509", MBEDTLS_ERR_X509_INVALID_FORMAT, "X509 - "},
};

class ErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorText, NamesTheModule) {
  char text[200];
  mbedtls_strerror(GetParam().code, text, sizeof text);
  const std::string s(text);
  const std::string prefix(GetParam().starts_with);
  // rfind at position 0 matches only at the start, which makes it a starts-with test.
  EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
  EXPECT_GT(s.size(), prefix.size()) << "a description follows the module name";
}

INSTANTIATE_TEST_SUITE_P(Modules, ErrorText, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorTextUnknown, GivesTheCode) {
  char text[200];
  mbedtls_strerror(-0x007F, text, sizeof text);  // no module uses this code
  // An unknown code is printed as four upper-case hex digits of its magnitude.
  EXPECT_STREQ(text, "UNKNOWN ERROR CODE (007F)");
}

TEST(ErrorTextCombined, HighAndLowLevelPartsAreBothNamed) {
  char text[200];
  // A high-level and a low-level code added together form one code; strerror names each part,
  // joined by " : ".
  mbedtls_strerror(MBEDTLS_ERR_X509_INVALID_FORMAT + MBEDTLS_ERR_ASN1_OUT_OF_DATA, text, sizeof text);
  const std::string s(text);
  EXPECT_EQ(s.rfind("X509 - ", 0), 0u) << s;
  EXPECT_NE(s.find(" : ASN1 - "), std::string::npos) << s;
}

}  // namespace
