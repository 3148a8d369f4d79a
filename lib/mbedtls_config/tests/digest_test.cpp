// SHA-256 and HMAC-SHA-256 against published vectors (FIPS 180-2 examples,
// RFC 4231), through both the MD layer and PSA.
#include <gtest/gtest.h>
#include <mbedtls/md.h>
#include <psa/crypto.h>

#include "hex.h"
#include "psa_test_fixture.h"

namespace {

using vumo_test::Bytes;
using vumo_test::from_hex;
using vumo_test::from_text;
using vumo_test::to_hex;

// One FIPS 180-2 example: the message as text and its expected digest as hex.
struct HashCase {
  const char* name;
  const char* message;
  const char* sha256;
};

// The last message is 56 bytes. Padding adds at least 9 bytes (0x80 plus the 8-byte length), and
// 65 exceeds one 64-byte block, so it is hashed as two blocks.
const HashCase kHashCases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

class Sha256 : public vumo_test::PsaTest, public ::testing::WithParamInterface<HashCase> {};

TEST_P(Sha256, MdLayerMatchesVector) {
  const Bytes message = from_text(GetParam().message);
  uint8_t digest[32];
  ASSERT_EQ(mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), message.data(), message.size(), digest), 0);
  EXPECT_EQ(to_hex(digest, sizeof digest), GetParam().sha256);
}

TEST_P(Sha256, PsaMatchesVector) {
  const Bytes message = from_text(GetParam().message);
  // PSA_HASH_LENGTH(PSA_ALG_SHA_256) is 32, so the array matches the digest exactly.
  uint8_t digest[PSA_HASH_LENGTH(PSA_ALG_SHA_256)];
  size_t length = 0;
  ASSERT_EQ(psa_hash_compute(PSA_ALG_SHA_256, message.data(), message.size(), digest, sizeof digest, &length),
            PSA_SUCCESS);
  EXPECT_EQ(to_hex(digest, length), GetParam().sha256);
  // psa_hash_compare hashes the message again and checks the result against the given digest.
  EXPECT_EQ(psa_hash_compare(PSA_ALG_SHA_256, message.data(), message.size(), digest, length), PSA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256, ::testing::ValuesIn(kHashCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One RFC 4231 case: the key and data as bytes and the expected HMAC-SHA-256 as hex.
struct HmacCase {
  const char* name;
  Bytes key;
  Bytes data;
  const char* mac;
};

const HmacCase kHmacCases[] = {
    {"rfc4231_case1", Bytes(20, 0x0b), from_text("Hi There"),
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"rfc4231_case2", from_text("Jefe"), from_text("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
};

class HmacSha256 : public vumo_test::PsaTest, public ::testing::WithParamInterface<HmacCase> {};

TEST_P(HmacSha256, MdLayerMatchesVector) {
  const HmacCase& c = GetParam();
  uint8_t mac[32];
  ASSERT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), c.key.data(), c.key.size(), c.data.data(),
                            c.data.size(), mac),
            0);
  EXPECT_EQ(to_hex(mac, sizeof mac), c.mac);
}

TEST_P(HmacSha256, PsaMatchesVectorAndRejectsAlteredMac) {
  const HmacCase& c = GetParam();
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_HMAC);
  // Compute needs the sign usage and verify needs the verify usage; both calls must use the
  // HMAC-SHA-256 algorithm named in the policy.
  psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
  psa_set_key_algorithm(&attributes, PSA_ALG_HMAC(PSA_ALG_SHA_256));
  psa_key_id_t key = 0;
  ASSERT_EQ(psa_import_key(&attributes, c.key.data(), c.key.size(), &key), PSA_SUCCESS);

  uint8_t mac[32];
  size_t length = 0;
  ASSERT_EQ(psa_mac_compute(key, PSA_ALG_HMAC(PSA_ALG_SHA_256), c.data.data(), c.data.size(), mac, sizeof mac, &length),
            PSA_SUCCESS);
  EXPECT_EQ(to_hex(mac, length), c.mac);

  // Flipping one bit of the first MAC byte must make verification fail.
  mac[0] ^= 0x01;
  EXPECT_EQ(psa_mac_verify(key, PSA_ALG_HMAC(PSA_ALG_SHA_256), c.data.data(), c.data.size(), mac, length),
            PSA_ERROR_INVALID_SIGNATURE);
  // The key is destroyed only when every ASSERT before this line passed.
  EXPECT_EQ(psa_destroy_key(key), PSA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rfc4231, HmacSha256, ::testing::ValuesIn(kHmacCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
