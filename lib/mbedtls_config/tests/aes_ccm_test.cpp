// AES-128-CCM against published vectors (NIST SP 800-38C appendix C,
// RFC 3610 packet vector 1): encryption, authenticated decryption, and
// refusal of a tampered tag or ciphertext, through mbedTLS and PSA.
#include <gtest/gtest.h>
#include <mbedtls/ccm.h>
#include <psa/crypto.h>

#include "hex.h"
#include "psa_test_fixture.h"

namespace {

using vumo_test::Bytes;
using vumo_test::from_hex;
using vumo_test::to_hex;

// One published CCM vector. The inputs are bytes, while the expected ciphertext and tag stay hex
// strings so they compare directly with to_hex output. The tag length is not stored: it is half
// the tag string's length, e.g. "4dac255d" gives 4 bytes.
struct CcmCase {
  const char* name;
  Bytes key;
  Bytes nonce;
  Bytes aad;
  Bytes plaintext;
  const char* ciphertext;  // without the tag
  const char* tag;
};

// The same 16-byte key serves all three SP 800-38C examples; only the RFC 3610 case brings its
// own.
const Bytes kNistKey = from_hex("404142434445464748494a4b4c4d4e4f");

// The cases vary the nonce length (7, 8, 12 and 13 bytes), the tag length (4, 6, 8 and 8 bytes)
// and the plaintext length (4, 16, 24 and 23 bytes).
const CcmCase kCcmCases[] = {
    {"sp800_38c_example1", kNistKey, from_hex("10111213141516"), from_hex("0001020304050607"),
     from_hex("20212223"), "7162015b", "4dac255d"},
    {"sp800_38c_example2", kNistKey, from_hex("1011121314151617"), from_hex("000102030405060708090a0b0c0d0e0f"),
     from_hex("202122232425262728292a2b2c2d2e2f"), "d2a1f0e051ea5f62081a7792073d593d", "1fc64fbfaccd"},
    {"sp800_38c_example3", kNistKey, from_hex("101112131415161718191a1b"),
     from_hex("000102030405060708090a0b0c0d0e0f10111213"),
     from_hex("202122232425262728292a2b2c2d2e2f3031323334353637"), "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5",
     "484392fbc1b09951"},
    {"rfc3610_vector1", from_hex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"), from_hex("00000003020100a0a1a2a3a4a5"),
     from_hex("0001020304050607"), from_hex("08090a0b0c0d0e0f101112131415161718191a1b1c1d1e"),
     "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384", "17e8d12cfdf926e0"},
};

// Each case gets a fresh fixture. SetUp keys the legacy CCM context once for the case, the two
// mbedTLS tests reuse it, and the PSA test imports the key on its own.
class Aes128Ccm : public vumo_test::PsaTest, public ::testing::WithParamInterface<CcmCase> {
 protected:
  void SetUp() override {
    PsaTest::SetUp();
    mbedtls_ccm_init(&ccm_);
    // 128 bits matches every case's 16-byte key; a fatal failure here makes gtest skip the test
    // body but still run TearDown.
    ASSERT_EQ(mbedtls_ccm_setkey(&ccm_, MBEDTLS_CIPHER_ID_AES, GetParam().key.data(), 128), 0);
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp, so the CCM context is released before the PSA
    // base class tears down.
    mbedtls_ccm_free(&ccm_);
    PsaTest::TearDown();
  }
  // Authenticated decryption of `ciphertext` with `tag`; returns the mbedTLS
  // result and leaves the plaintext in `out`.
  int decrypt(const Bytes& ciphertext, const Bytes& tag, Bytes& out) {
    // CCM does not expand the data, so `out` is exactly as long as the ciphertext. It is
    // zero-filled before each call, so after a failed check it shows only what that call wrote.
    const CcmCase& c = GetParam();
    out.assign(ciphertext.size(), 0);
    return mbedtls_ccm_auth_decrypt(&ccm_, ciphertext.size(), c.nonce.data(), c.nonce.size(), c.aad.data(),
                                    c.aad.size(), ciphertext.data(), out.data(), tag.data(), tag.size());
  }
  mbedtls_ccm_context ccm_;
};

TEST_P(Aes128Ccm, EncryptsToVector) {
  const CcmCase& c = GetParam();
  Bytes ciphertext(c.plaintext.size());
  // The tag length is an input to CCM: the same key and nonce produce the 4-, 6- or 8-byte tag the
  // vector asks for.
  Bytes tag(std::string_view(c.tag).size() / 2);
  ASSERT_EQ(mbedtls_ccm_encrypt_and_tag(&ccm_, c.plaintext.size(), c.nonce.data(), c.nonce.size(), c.aad.data(),
                                        c.aad.size(), c.plaintext.data(), ciphertext.data(), tag.data(), tag.size()),
            0);
  EXPECT_EQ(to_hex(ciphertext), c.ciphertext);
  EXPECT_EQ(to_hex(tag), c.tag);
}

TEST_P(Aes128Ccm, DecryptsVectorAndRefusesTampering) {
  const CcmCase& c = GetParam();
  const Bytes ciphertext = from_hex(c.ciphertext);
  const Bytes tag = from_hex(c.tag);
  Bytes plaintext;
  ASSERT_EQ(decrypt(ciphertext, tag, plaintext), 0);
  EXPECT_EQ(plaintext, c.plaintext);

  Bytes bad_tag = tag;
  // Flips the top bit of the tag's last byte and leaves the ciphertext intact, so only the tag
  // comparison can fail.
  bad_tag.back() ^= 0x80;
  EXPECT_EQ(decrypt(ciphertext, bad_tag, plaintext), MBEDTLS_ERR_CCM_AUTH_FAILED);
  // decrypt has re-zeroed `plaintext`, so this passes as long as the failed call did not write the
  // vector's plaintext.
  EXPECT_NE(plaintext, c.plaintext) << "plaintext must not be released when authentication fails";

  Bytes bad_ciphertext = ciphertext;
  // With the tag intact, one flipped ciphertext bit changes the decrypted data, and the MAC
  // computed over it no longer matches.
  bad_ciphertext.front() ^= 0x01;
  EXPECT_EQ(decrypt(bad_ciphertext, tag, plaintext), MBEDTLS_ERR_CCM_AUTH_FAILED);
}

TEST_P(Aes128Ccm, PsaAeadMatchesVectorAndRefusesTamperedTag) {
  const CcmCase& c = GetParam();
  const size_t tag_length = std::string_view(c.tag).size() / 2;
  // PSA binds the tag length into the algorithm, and the key policy set below must name this exact
  // algorithm or the AEAD calls are refused.
  const psa_algorithm_t alg = PSA_ALG_AEAD_WITH_SHORTENED_TAG(PSA_ALG_CCM, tag_length);
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_AES);
  psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_ENCRYPT | PSA_KEY_USAGE_DECRYPT);
  psa_set_key_algorithm(&attributes, alg);
  psa_key_id_t key = 0;
  ASSERT_EQ(psa_import_key(&attributes, c.key.data(), c.key.size(), &key), PSA_SUCCESS);

  // PSA returns ciphertext and tag as one buffer, tag last, so the output needs room for both.
  Bytes sealed(c.plaintext.size() + tag_length);
  size_t sealed_length = 0;
  ASSERT_EQ(psa_aead_encrypt(key, alg, c.nonce.data(), c.nonce.size(), c.aad.data(), c.aad.size(), c.plaintext.data(),
                             c.plaintext.size(), sealed.data(), sealed.size(), &sealed_length),
            PSA_SUCCESS);
  sealed.resize(sealed_length);
  // For example 1 the expected output is "7162015b" followed by "4dac255d".
  EXPECT_EQ(to_hex(sealed), std::string(c.ciphertext) + c.tag);

  Bytes opened(c.plaintext.size());
  size_t opened_length = 0;
  ASSERT_EQ(psa_aead_decrypt(key, alg, c.nonce.data(), c.nonce.size(), c.aad.data(), c.aad.size(), sealed.data(),
                             sealed.size(), opened.data(), opened.size(), &opened_length),
            PSA_SUCCESS);
  opened.resize(opened_length);
  EXPECT_EQ(opened, c.plaintext);

  // The last byte of `sealed` is the tag's last byte.
  sealed.back() ^= 0x01;
  EXPECT_EQ(psa_aead_decrypt(key, alg, c.nonce.data(), c.nonce.size(), c.aad.data(), c.aad.size(), sealed.data(),
                             sealed.size(), opened.data(), opened.size(), &opened_length),
            PSA_ERROR_INVALID_SIGNATURE);
  EXPECT_EQ(psa_destroy_key(key), PSA_SUCCESS);
}

// The name generator gives readable test names such as
// PublishedVectors/Aes128Ccm.EncryptsToVector/rfc3610_vector1; every case name is letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(PublishedVectors, Aes128Ccm, ::testing::ValuesIn(kCcmCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
