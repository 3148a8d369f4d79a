// The crypto engine on the NWP's model: key records and their clearing,
// AES and ECDSA with plain and wrapped keys (results checked with mbedTLS),
// a key wrapped on one device used on another, wrapping, the TRNG path with
// its retries, the PSA public key and signing request, the failure paths
// through the accelerator's fault switches, and the fatal checks.
#include "quor_hal/crypto.h"

#include <cstring>
#include <functional>

#include "crypto_fixture.h"
#include "failed_check.h"
#include "mbedtls/aes.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/md.h"
#include "mbedtls/x509_csr.h"
#include "rtos_port.h"
#include "rtos_sim.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace hal_test {
namespace {

using rtos_test::failed_check;

// Both suites share CryptoTest's set-up. The DeathTest suffix makes googletest schedule that suite
// before the others.
class Crypto : public CryptoTest {};
class CryptoDeathTest : public CryptoTest {};

// The exit status of the firmware's halt on the host; every failed check in the death test must
// end with it.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// A raw, unwrapped key record holding data; the caller frees it.
QuorHalCryptoKey* make_key(QuorHalCryptoKeyType type, const Bytes& data) {
  QuorHalCryptoKey* key = nullptr;
  EXPECT_EQ(quor_hal_crypto_key_init_raw(&key, type, data.data(), data.size()), QuorHalCryptoStatusOk);
  return key;
}

// The wrapped copy is a new record. key stays the caller's, and the two are freed separately.
QuorHalCryptoKey* wrapped(const QuorHalCryptoKey* key) {
  QuorHalCryptoKey* out = nullptr;
  EXPECT_EQ(quor_hal_crypto_wrap_key(key, &out), QuorHalCryptoStatusOk);
  return out;
}

// Runs one encryption on a fresh context and returns in.size() bytes. expected applies only to the
// encrypt call; init must succeed every time.
Bytes encrypt(const QuorHalCryptoKey* key, QuorHalCryptoAesMode mode, const Bytes& iv, const Bytes& in,
              QuorHalCryptoStatus expected = QuorHalCryptoStatusOk) {
  QuorHalCryptoAes* aes = nullptr;
  EXPECT_EQ(quor_hal_crypto_aes_init(&aes, mode, key), QuorHalCryptoStatusOk);
  // One extra byte keeps out.data() non-null for an empty message; it is trimmed before returning.
  Bytes out(in.size() + 1);
  static const uint8_t kNothing[1] = {};  // an empty message is still given, not null
  EXPECT_EQ(quor_hal_crypto_aes_encrypt(aes, iv.empty() ? nullptr : iv.data(), in.empty() ? kNothing : in.data(),
                                        static_cast<uint16_t>(in.size()), out.data()),
            expected);
  quor_hal_crypto_aes_deinit(aes);
  out.resize(in.size());
  return out;
}

Bytes sign(const QuorHalCryptoKey* key, QuorHalCryptoEcdsaMode mode, const Bytes& message,
           QuorHalCryptoStatus expected = QuorHalCryptoStatusOk) {
  QuorHalCryptoEcdsaSign* handle = nullptr;
  EXPECT_EQ(quor_hal_crypto_ecdsa_sign_init(&handle, mode, key), QuorHalCryptoStatusOk);
  // 72 bytes holds the longest DER-encoded P-256 ECDSA signature. length goes in as the buffer
  // size and comes back as the signature's size.
  Bytes signature(72);
  size_t length = signature.size();
  EXPECT_EQ(quor_hal_crypto_ecdsa_sign(handle, message.data(), static_cast<uint16_t>(message.size()),
                                       signature.data(), &length),
            expected);
  quor_hal_crypto_ecdsa_sign_deinit(handle);
  // A failed sign returns an empty signature, so callers never see leftover buffer bytes.
  signature.resize(expected == QuorHalCryptoStatusOk ? length : 0);
  return signature;
}

// Verifies with mbedTLS against an uncompressed public point.
bool verifies(const QuorHalCryptoKey* pub, mbedtls_md_type_t md, const Bytes& message, const Bytes& signature) {
  mbedtls_ecdsa_context ctx;
  mbedtls_ecdsa_init(&ctx);
  // Only the two curves are told apart: a P-224 public key loads SECP224R1, and any other key
  // loads SECP256R1.
  mbedtls_ecp_group_load(&ctx.grp, pub->type == QuorHalCryptoKeyTypeEcdsaPub224 ? MBEDTLS_ECP_DP_SECP224R1
                                                                                  : MBEDTLS_ECP_DP_SECP256R1);
  int rc = mbedtls_ecp_point_read_binary(&ctx.grp, &ctx.Q, pub->data, pub->length);
  // 64 bytes fits the largest digest used, SHA-512.
  uint8_t hash[64];
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
  mbedtls_md(info, message.data(), message.size(), hash);
  // If the point could not be read, verification is skipped and the result is false.
  if (rc == 0) rc = mbedtls_ecdsa_read_signature(&ctx, hash, mbedtls_md_get_size(info), signature.data(), signature.size());
  mbedtls_ecdsa_free(&ctx);
  return rc == 0;
}

TEST_F(Crypto, RawKeysKeepTheirTypesSizes) {
  run_in_thread([] {
    struct Case {
      QuorHalCryptoKeyType type;
      size_t length;
      QuorHalCryptoStatus expected;
    } cases[] = {
        {QuorHalCryptoKeyTypeAes128, 16, QuorHalCryptoStatusOk},
        {QuorHalCryptoKeyTypeAes128, 15, QuorHalCryptoStatusInvalidParameter},
        {QuorHalCryptoKeyTypeAes192, 24, QuorHalCryptoStatusOk},
        {QuorHalCryptoKeyTypeAes256, 16, QuorHalCryptoStatusInvalidParameter},
        {QuorHalCryptoKeyTypeEcdsaPriv224, 28, QuorHalCryptoStatusOk},
        {QuorHalCryptoKeyTypeEcdsaPub256, 64, QuorHalCryptoStatusInvalidParameter},
        {QuorHalCryptoKeyTypeEcdsaPub224, 57, QuorHalCryptoStatusOk},
        {QuorHalCryptoKeyTypeHmacSha256, 996, QuorHalCryptoStatusOk},
        {QuorHalCryptoKeyTypeHmacSha256, 997, QuorHalCryptoStatusInvalidParameter},
        {QuorHalCryptoKeyTypeMatterSetup, 0, QuorHalCryptoStatusOk},
    };
    // One 997-byte buffer serves every row, since no row asks for more.
    Bytes data = pattern(997, 1);
    // The rows pin the sizes: a 64-byte P-256 public key is refused, while P-224's 57 is 0x04 plus
    // two 28-byte coordinates. HMAC-SHA256 takes up to 996 bytes, and MatterSetup takes 0.
    for (const Case& c : cases) {
      QuorHalCryptoKey* key = nullptr;
      ASSERT_EQ(quor_hal_crypto_key_init_raw(&key, c.type, data.data(), c.length), c.expected)
          << c.type << " " << c.length;
      if (c.expected != QuorHalCryptoStatusOk) {
        EXPECT_EQ(key, nullptr) << "nothing allocated";
        continue;
      }
      EXPECT_EQ(key->type, c.type);
      EXPECT_EQ(key->flags, QuorHalCryptoKeyFlagNone);
      EXPECT_EQ(key->length, c.length);
      EXPECT_EQ(0, std::memcmp(key->data, data.data(), c.length));
      EXPECT_FALSE(quor_hal_crypto_key_is_wrapped(key));
      quor_hal_crypto_key_free(key);
    }
  });
}

TEST_F(Crypto, FreeClearsTheKeyBeforeTheMemoryGoesBack) {
  // The firmware heap zeroes whatever it takes back, so a record there would
  // read zero either way: this one comes from the host's allocator, which
  // leaves freed bytes alone (apart from its own links in the first 16).
  run_in_thread([] {
    QuorHalCryptoKey* key;
    {
      // HostScope sends this calloc to the host's allocator while the block is open.
      rtos_sim::HostScope host;
      key = static_cast<QuorHalCryptoKey*>(calloc(1, sizeof(QuorHalCryptoKey)));
    }
    key->type = QuorHalCryptoKeyTypeAes256;
    key->length = 32;
    std::memset(key->data, 0xA5, sizeof key->data);
    // The pointer is kept so the bytes can still be inspected after the record is freed.
    uint8_t* data = key->data;
    quor_hal_crypto_key_free(key);
#if defined(__SANITIZE_ADDRESS__)
    // ASan poisons freed memory. Unpoisoning lets the test read it without a report, and the
    // region is poisoned again afterwards.
    __asan_unpoison_memory_region(data, QuorHalCryptoKeyDataSize);
#endif
    size_t left = 0;
    // Counting starts at 16 to skip the allocator's links. Any 0xA5 left means free did not clear
    // the data.
    for (size_t i = 16; i < QuorHalCryptoKeyDataSize; i++) left += data[i] == 0xA5;
#if defined(__SANITIZE_ADDRESS__)
    __asan_poison_memory_region(data, QuorHalCryptoKeyDataSize);
#endif
    EXPECT_EQ(left, 0u) << "key bytes outlived quor_hal_crypto_key_free";
  });
}

TEST_F(Crypto, AesEncryptsWithPlainAndWrappedKeysAlike) {
  run_in_thread([this] {
    start_radio_and_settings();
    Bytes iv = pattern(16, 9), in = pattern(96, 4);
    for (QuorHalCryptoKeyType type : {QuorHalCryptoKeyTypeAes128, QuorHalCryptoKeyTypeAes192, QuorHalCryptoKeyTypeAes256}) {
      Bytes raw = pattern(quor_hal_crypto_key_fixed_size(type), 0x31);
      QuorHalCryptoKey* key = make_key(type, raw);
      QuorHalCryptoKey* wrap = wrapped(key);
      ASSERT_NE(wrap, nullptr);
      for (QuorHalCryptoAesMode mode : {QuorHalCryptoAesModeCBC, QuorHalCryptoAesModeECB, QuorHalCryptoAesModeCTR}) {
        Bytes plain_out = encrypt(key, mode, iv, in);
        // Both records hold the same raw key, so wrapping must not change the output in any mode.
        EXPECT_EQ(encrypt(wrap, mode, iv, in), plain_out) << type << " " << int(mode);
        // mbedTLS agrees.
        mbedtls_aes_context ctx;
        mbedtls_aes_init(&ctx);
        // mbedTLS takes the key length in bits: raw.size() · 8.
        mbedtls_aes_setkey_enc(&ctx, raw.data(), static_cast<unsigned>(raw.size() * 8));
        // mbedTLS advances the IV or counter in place, so it works on chain, a copy, and iv stays
        // intact for the next mode.
        Bytes expected(in.size()), chain = iv;
        if (mode == QuorHalCryptoAesModeCBC) {
          mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, in.size(), chain.data(), in.data(), expected.data());
        } else if (mode == QuorHalCryptoAesModeECB) {
          // ECB has no chaining, so the 96-byte input is six independent 16-byte blocks.
          for (size_t i = 0; i < in.size(); i += 16) mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, &in[i], &expected[i]);
        } else {
          // off and stream track the CTR keystream position. Starting at 0, one call covers the
          // whole message.
          size_t off = 0;
          uint8_t stream[16];
          mbedtls_aes_crypt_ctr(&ctx, in.size(), &off, chain.data(), stream, in.data(), expected.data());
        }
        mbedtls_aes_free(&ctx);
        EXPECT_EQ(plain_out, expected) << type << " " << int(mode);
      }
      quor_hal_crypto_key_free(wrap);
      quor_hal_crypto_key_free(key);
    }
  });
}

TEST_F(Crypto, AesRefusesBadLengthsAndAMissingIv) {
  run_in_thread([this] {
    start_radio_and_settings();
    QuorHalCryptoKey* key = make_key(QuorHalCryptoKeyTypeAes128, pattern(16, 1));
    Bytes iv = pattern(16, 2);
    encrypt(key, QuorHalCryptoAesModeCBC, iv, {}, QuorHalCryptoStatusOk);  // 0 is a multiple of 16
    // 1,408 is 88 whole blocks, so this refusal is for its size, not its alignment.
    encrypt(key, QuorHalCryptoAesModeCBC, iv, pattern(1408, 1), QuorHalCryptoStatusInvalidParameter);
    // 17 bytes is not a whole number of 16-byte blocks.
    encrypt(key, QuorHalCryptoAesModeCBC, iv, pattern(17, 1), QuorHalCryptoStatusInvalidParameter);
    // CBC and CTR need an IV and refuse a missing one; ECB uses none and accepts the call.
    encrypt(key, QuorHalCryptoAesModeCBC, {}, pattern(16, 1), QuorHalCryptoStatusInvalidParameter);
    encrypt(key, QuorHalCryptoAesModeCTR, {}, pattern(16, 1), QuorHalCryptoStatusInvalidParameter);
    encrypt(key, QuorHalCryptoAesModeECB, {}, pattern(16, 1), QuorHalCryptoStatusOk);
    quor_hal_crypto_key_free(key);

    QuorHalCryptoKey* hmac = make_key(QuorHalCryptoKeyTypeHmacSha256, pattern(32, 1));
    QuorHalCryptoAes* aes = nullptr;
    // An HMAC key cannot make an AES context, and aes stays null, so there is nothing to deinit.
    EXPECT_EQ(quor_hal_crypto_aes_init(&aes, QuorHalCryptoAesModeECB, hmac), QuorHalCryptoStatusInvalidParameter);
    EXPECT_EQ(aes, nullptr);
    quor_hal_crypto_key_free(hmac);
  });
}

TEST_F(Crypto, SignaturesVerifyAgainstTheDerivedPublicKey) {
  run_in_thread([this] {
    start_radio_and_settings();
    Bytes message = pattern(500, 7);
    struct Case {
      QuorHalCryptoKeyType type;
      QuorHalCryptoEcdsaMode mode;
      mbedtls_md_type_t md;
    } cases[] = {{QuorHalCryptoKeyTypeEcdsaPriv256, QuorHalCryptoEcdsaModeSha256, MBEDTLS_MD_SHA256},
                 {QuorHalCryptoKeyTypeEcdsaPriv256, QuorHalCryptoEcdsaModeSha384, MBEDTLS_MD_SHA384},
                 {QuorHalCryptoKeyTypeEcdsaPriv256, QuorHalCryptoEcdsaModeSha512, MBEDTLS_MD_SHA512},
                 {QuorHalCryptoKeyTypeEcdsaPriv224, QuorHalCryptoEcdsaModeSha256, MBEDTLS_MD_SHA256}};
    for (const Case& c : cases) {
      QuorHalCryptoKey* priv = nullptr;
      // The key is drawn by the engine. Its public key comes from
      // quor_hal_crypto_gen_asymmetric_pub_key, and mbedTLS checks the signature on its own.
      ASSERT_EQ(quor_hal_crypto_gen_random_key(&priv, c.type), QuorHalCryptoStatusOk);
      QuorHalCryptoKey* pub = nullptr;
      ASSERT_EQ(quor_hal_crypto_gen_asymmetric_pub_key(priv, &pub), QuorHalCryptoStatusOk);
      // An uncompressed point is 0x04 plus both coordinates: 1 + 2·28 = 57 for P-224 and 1 + 2·32
      // = 65 for P-256.
      EXPECT_EQ(pub->length, c.type == QuorHalCryptoKeyTypeEcdsaPriv224 ? 57u : 65u);
      EXPECT_EQ(pub->data[0], 0x04) << "an uncompressed point";
      Bytes signature = sign(priv, c.mode, message);
      EXPECT_TRUE(verifies(pub, c.md, message, signature)) << c.type << " " << int(c.mode);
      QuorHalCryptoKey* wrap = wrapped(priv);
      ASSERT_NE(wrap, nullptr);
      EXPECT_TRUE(verifies(pub, c.md, message, sign(wrap, c.mode, message))) << "wrapped " << c.type;
      Bytes other = message;
      // Flipping one bit of the last byte must make the original signature fail.
      other[499] ^= 0x01;
      EXPECT_FALSE(verifies(pub, c.md, other, signature));
      for (QuorHalCryptoKey* k : {priv, pub, wrap}) quor_hal_crypto_key_free(k);
    }
    // An AES key is refused both for signing and for deriving a public key.
    QuorHalCryptoKey* aes = make_key(QuorHalCryptoKeyTypeAes256, pattern(32, 1));
    QuorHalCryptoEcdsaSign* handle = nullptr;
    EXPECT_EQ(quor_hal_crypto_ecdsa_sign_init(&handle, QuorHalCryptoEcdsaModeSha256, aes),
              QuorHalCryptoStatusInvalidParameter);
    QuorHalCryptoKey* pub = nullptr;
    EXPECT_EQ(quor_hal_crypto_gen_asymmetric_pub_key(aes, &pub), QuorHalCryptoStatusInvalidParameter);
    quor_hal_crypto_key_free(aes);
  });
}

TEST_F(Crypto, AKeyWrappedOnOneDeviceIsUselessOnAnother) {
  run_in_thread([this] {
    start_radio_and_settings();
    QuorHalCryptoKey* priv = nullptr;
    ASSERT_EQ(quor_hal_crypto_gen_random_key(&priv, QuorHalCryptoKeyTypeEcdsaPriv256), QuorHalCryptoStatusOk);
    QuorHalCryptoKey* pub = nullptr;
    ASSERT_EQ(quor_hal_crypto_gen_asymmetric_pub_key(priv, &pub), QuorHalCryptoStatusOk);
    QuorHalCryptoKey* wrap_a = wrapped(priv);
    QuorHalCryptoKey* aes = make_key(QuorHalCryptoKeyTypeAes128, pattern(16, 3));
    QuorHalCryptoKey* aes_wrap_a = wrapped(aes);
    Bytes in = pattern(32, 1);
    Bytes aes_on_a = encrypt(aes_wrap_a, QuorHalCryptoAesModeECB, {}, in);

    // A new wrapping secret turns the same simulated NWP into another device. Keys wrapped earlier
    // still carry device A's wrapping.
    nwp_sim::nwp().set_identity(crypto_identity(0xB2));  // device B
    Bytes message = pattern(64, 2);
    QuorHalCryptoEcdsaSign* handle = nullptr;
    ASSERT_EQ(quor_hal_crypto_ecdsa_sign_init(&handle, QuorHalCryptoEcdsaModeSha256, wrap_a), QuorHalCryptoStatusOk);
    Bytes signature(72);
    size_t length = signature.size();
    QuorHalCryptoStatus status = quor_hal_crypto_ecdsa_sign(handle, message.data(), 64, signature.data(), &length);
    quor_hal_crypto_ecdsa_sign_deinit(handle);
    // On B, signing may fail outright or give a signature that does not verify against A's public
    // key. Either outcome shows the wrapped key is unusable there.
    if (status == QuorHalCryptoStatusOk) {
      signature.resize(length);
      EXPECT_FALSE(verifies(pub, MBEDTLS_MD_SHA256, message, signature)) << "device B signed with device A's key";
    } else {
      EXPECT_EQ(status, QuorHalCryptoStatusDriverError);
    }
    // AES with A's wrapped key must fail with the driver error and log the accelerator's code.
    encrypt(aes_wrap_a, QuorHalCryptoAesModeECB, {}, in, QuorHalCryptoStatusDriverError);
    EXPECT_NE(log_text().find("AES encryption failed, Error Code : 0x00010061"), std::string::npos) << log_text();
    // Wrapped on B, B's own key works there.
    QuorHalCryptoKey* aes_wrap_b = wrapped(aes);
    // Wrapping the raw key again on B gives a working record with A's ciphertext but different
    // wrapped bytes; 32 is the wrapped length of an AES-128 key.
    EXPECT_EQ(encrypt(aes_wrap_b, QuorHalCryptoAesModeECB, {}, in), aes_on_a);
    EXPECT_NE(0, std::memcmp(aes_wrap_b->data, aes_wrap_a->data, 32)) << "the same key wraps differently per device";
    for (QuorHalCryptoKey* k : {priv, pub, wrap_a, aes, aes_wrap_a, aes_wrap_b}) quor_hal_crypto_key_free(k);
  });
}

TEST_F(Crypto, WrappingKeepsTypeAndAddsTheFlag) {
  run_in_thread([this] {
    start_radio_and_settings();
    struct Case {
      QuorHalCryptoKeyType type;
      size_t length;
      QuorHalCryptoStatus expected;
      uint16_t wrapped_length;
    } cases[] = {
        {QuorHalCryptoKeyTypeAes128, 16, QuorHalCryptoStatusOk, 32},
        {QuorHalCryptoKeyTypeEcdsaPriv224, 28, QuorHalCryptoStatusOk, 32},
        {QuorHalCryptoKeyTypeHmacSha1, 20, QuorHalCryptoStatusOk, 32},
        {QuorHalCryptoKeyTypeHmacSha512, 64, QuorHalCryptoStatusOk, 80},
        {QuorHalCryptoKeyTypeHmacSha256, 991, QuorHalCryptoStatusOk, 992},
        {QuorHalCryptoKeyTypeHmacSha256, 992, QuorHalCryptoStatusInvalidParameter, 0},  // 1,008 wrapped
    };
    // Every row's wrapped length is the key length plus one, rounded up to a multiple of 16: 16 →
    // 32, 28 → 32, 64 → 80, 991 → 992. 992 would give 1,008, more than the 996 a record holds.
    for (const Case& c : cases) {
      QuorHalCryptoKey* key = make_key(c.type, pattern(c.length, 5));
      QuorHalCryptoKey* out = nullptr;
      ASSERT_EQ(quor_hal_crypto_wrap_key(key, &out), c.expected) << c.type << " " << c.length;
      if (out != nullptr) {
        EXPECT_EQ(out->type, c.type);
        EXPECT_TRUE(quor_hal_crypto_key_is_wrapped(out));
        EXPECT_EQ(out->length, c.wrapped_length);
        QuorHalCryptoKey* twice = nullptr;
        // An already wrapped record is refused, and twice stays null.
        EXPECT_EQ(quor_hal_crypto_wrap_key(out, &twice), QuorHalCryptoStatusInvalidParameter);
        EXPECT_EQ(twice, nullptr);
        quor_hal_crypto_key_free(out);
      }
      quor_hal_crypto_key_free(key);
    }
  });
}

TEST_F(Crypto, AcceleratorFailuresBecomeStatusesWithTheirLogLines) {
  run_in_thread([this] {
    start_radio_and_settings();
    QuorHalCryptoKey* aes = make_key(QuorHalCryptoKeyTypeAes128, pattern(16, 1));
    QuorHalCryptoKey* priv = make_key(QuorHalCryptoKeyTypeEcdsaPriv256, pattern(32, 1));
    QuorHalCryptoKey* out = nullptr;

    // With no_wrapping set, wrapping ends as Unavailable, and the wrap failure line must not be
    // logged.
    nwp_sim::crypto_faults().no_wrapping = true;
    EXPECT_EQ(quor_hal_crypto_wrap_key(aes, &out), QuorHalCryptoStatusUnavailable);
    EXPECT_EQ(log_text().find("Failed to wrap key"), std::string::npos) << "no wrapping is not an error";
    // The faults are reset between switches, so each one is tested alone.
    nwp_sim::crypto_faults() = {};

    // With fail set, each operation below must end in DriverError and log a line with the
    // accelerator's code.
    nwp_sim::crypto_faults().fail = true;
    EXPECT_EQ(quor_hal_crypto_wrap_key(aes, &out), QuorHalCryptoStatusDriverError);
    EXPECT_EQ(out, nullptr);
    encrypt(aes, QuorHalCryptoAesModeECB, {}, pattern(16, 1), QuorHalCryptoStatusDriverError);
    sign(priv, QuorHalCryptoEcdsaModeSha256, pattern(16, 1), QuorHalCryptoStatusDriverError);
    uint8_t buf[8];
    EXPECT_EQ(quor_hal_crypto_gen_random_buf(buf, sizeof buf), QuorHalCryptoStatusDriverError);
    EXPECT_EQ(quor_hal_crypto_gen_random_key(&out, QuorHalCryptoKeyTypeAes128), QuorHalCryptoStatusDriverError);
    EXPECT_EQ(out, nullptr);
    for (const char* line : {"[E][Crypto] Failed to wrap key: 0x00010060", "AES encryption failed, Error Code : 0x00010060",
                             "Failed to sign data, Error Code : 0x00010060",
                             "Failed to check TRNG entropy: 0x00010060"}) {
      EXPECT_NE(log_text().find(line), std::string::npos) << line << "\n" << log_text();
    }
    quor_hal_crypto_key_free(aes);
    quor_hal_crypto_key_free(priv);
  });
}

TEST_F(Crypto, RandomDrawsRetryARepeatTenTimesInAll) {
  run_in_thread([this] {
    start_radio_and_settings();
    uint8_t first[33] = {}, second[33] = {};
    ASSERT_EQ(quor_hal_crypto_gen_random_buf(first, sizeof first), QuorHalCryptoStatusOk);
    ASSERT_EQ(quor_hal_crypto_gen_random_buf(second, sizeof second), QuorHalCryptoStatusOk);
    // Two draws from the seeded TRNG must differ.
    EXPECT_NE(0, std::memcmp(first, second, sizeof first));

    clear_answers();
    // With trng_repeat set, every draw looks like a repeat. answered() then shows ten TRNG
    // commands in all before the DriverError.
    nwp_sim::crypto_faults().trng_repeat = true;
    EXPECT_EQ(quor_hal_crypto_gen_random_buf(first, 16), QuorHalCryptoStatusDriverError);
    EXPECT_EQ(answered(NwpCommandTrngGetRandom), 10u);
    EXPECT_NE(log_text().find("Failed to get random numbers: 0x00000b62"), std::string::npos) << log_text();

    struct Case {
      QuorHalCryptoKeyType type;
      size_t length;
    } cases[] = {{QuorHalCryptoKeyTypeAes192, 24}, {QuorHalCryptoKeyTypeHmacSha1, 20},
                 {QuorHalCryptoKeyTypeHmacSha384, 48}, {QuorHalCryptoKeyTypeEcdsaPriv224, 28},
                 {QuorHalCryptoKeyTypeEcdsaPub256, 0}, {QuorHalCryptoKeyTypeCsrDerEcdsa256, 0}};
    nwp_sim::crypto_faults() = {};
    // A length of 0 marks types that cannot be drawn at random, a public key and a signing
    // request. The others get their fixed sizes: AES-192 24, HMAC-SHA1 20, HMAC-SHA384 48 and
    // P-224 private 28.
    for (const Case& c : cases) {
      QuorHalCryptoKey* key = nullptr;
      QuorHalCryptoStatus status = quor_hal_crypto_gen_random_key(&key, c.type);
      if (c.length == 0) {
        EXPECT_EQ(status, QuorHalCryptoStatusInvalidParameter) << c.type;
        continue;
      }
      ASSERT_EQ(status, QuorHalCryptoStatusOk) << c.type;
      EXPECT_EQ(key->length, c.length);
      EXPECT_EQ(key->flags, QuorHalCryptoKeyFlagNone);
      quor_hal_crypto_key_free(key);
    }
  });
}

TEST_F(Crypto, SigningRequestParsesBackAndVerifies) {
  run_in_thread([this] {
    start_radio_and_settings();
    QuorHalCryptoKey* priv = nullptr;
    ASSERT_EQ(quor_hal_crypto_gen_random_key(&priv, QuorHalCryptoKeyTypeEcdsaPriv256), QuorHalCryptoStatusOk);
    QuorHalCryptoKey* csr = nullptr;
    // The subject uses mbedTLS's comma-separated attribute form and must come back unchanged from
    // mbedtls_x509_dn_gets.
    ASSERT_EQ(quor_hal_crypto_gen_csr_der_ecdsa256(priv, &csr, "CN=Default Subject, O=Default Org, C=Default Country"),
              QuorHalCryptoStatusOk);
    EXPECT_EQ(csr->type, QuorHalCryptoKeyTypeCsrDerEcdsa256);
    EXPECT_EQ(csr->flags, QuorHalCryptoKeyFlagNone);
    mbedtls_x509_csr parsed;
    mbedtls_x509_csr_init(&parsed);
    ASSERT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr->data, csr->length), 0);
    char subject[128];
    ASSERT_GT(mbedtls_x509_dn_gets(subject, sizeof subject, &parsed.subject), 0);
    EXPECT_STREQ(subject, "CN=Default Subject, O=Default Org, C=Default Country");
    uint8_t hash[32];
    // The request's signature covers cri, the encoded request info, and must verify with the
    // public key the request carries.
    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), parsed.cri.p, parsed.cri.len, hash);
    EXPECT_EQ(mbedtls_pk_verify(&parsed.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, parsed.sig.p, parsed.sig.len), 0);
    // The request's key is the private key's public key.
    QuorHalCryptoKey* pub = nullptr;
    ASSERT_EQ(quor_hal_crypto_gen_asymmetric_pub_key(priv, &pub), QuorHalCryptoStatusOk);
    Bytes point(65);
    size_t point_length = 0;
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(parsed.pk);
    // The request's public point, written uncompressed as 65 bytes, must equal the key derived
    // from priv.
    ASSERT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &point_length, point.data(),
                                             point.size()),
              0);
    EXPECT_EQ(0, std::memcmp(point.data(), pub->data, 65));
    mbedtls_x509_csr_free(&parsed);

    // Refused: a subject too long for a key record, a wrapped key, a P-224 key.
    std::string long_subject;
    // Five attributes of 200 characters each make a subject of over 1,000 bytes, too long for the
    // request to fit a key record.
    for (const char* attribute : {"CN", "O", "OU", "L", "ST"}) {
      long_subject += std::string(long_subject.empty() ? "" : ", ") + attribute + "=" + std::string(200, 'x');
    }
    QuorHalCryptoKey* none = nullptr;
    EXPECT_EQ(quor_hal_crypto_gen_csr_der_ecdsa256(priv, &none, long_subject.c_str()),
              QuorHalCryptoStatusInvalidParameter);
    QuorHalCryptoKey* wrap = wrapped(priv);
    EXPECT_EQ(quor_hal_crypto_gen_csr_der_ecdsa256(wrap, &none, "CN=x"), QuorHalCryptoStatusInvalidParameter);
    EXPECT_EQ(quor_hal_crypto_gen_asymmetric_pub_key(wrap, &none), QuorHalCryptoStatusInvalidParameter);
    // find returns the first match, so equal positions mean the first "Import Key" line, if there
    // is any, is a success line.
    EXPECT_EQ(log_text().find("Import Key"), log_text().find("Import Key success")) << "no failed import";
    // FOO is not an attribute mbedTLS knows, so setting the subject fails there. The failure comes
    // back as DriverError, with its own log line.
    EXPECT_EQ(quor_hal_crypto_gen_csr_der_ecdsa256(priv, &none, "FOO=bar"), QuorHalCryptoStatusDriverError);
    EXPECT_NE(log_text().find("Failed to set subject name for CSR: "), std::string::npos);
    EXPECT_EQ(none, nullptr);
    for (QuorHalCryptoKey* k : {priv, csr, pub, wrap}) quor_hal_crypto_key_free(k);
  });
}

// Each case runs in a child process through EXPECT_EXIT. It must halt with the port's status and
// print that check's failure message.
TEST_F(CryptoDeathTest, MissingPointersAndUnknownTypesStopTheFirmware) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"free of null", [] { quor_hal_crypto_key_free(nullptr); }, failed_check("key != nullptr")},
      {"type 16",
       [] {
         QuorHalCryptoKey* key = nullptr;
         // Type 16 fails the range check on the type.
         quor_hal_crypto_key_init_raw(&key, static_cast<QuorHalCryptoKeyType>(16), nullptr, 0);
       },
       failed_check("type <= QuorHalCryptoKeyTypeMatterDeviceInfo")},
      {"random draw of 1,025 bytes",
       [] {
         static uint8_t buf[1025];
         // A 1,025-byte draw breaks the size bound on random draws and stops the firmware.
         quor_hal_crypto_gen_random_buf(buf, sizeof buf);
       },
       failed_check("size >= 1 && size <= QuorHalCryptoRandomMaxBytes")},
  };
  for (const Case& c : cases) EXPECT_EXIT(run_in_thread(c.call), kHalted, c.message) << c.what;
}

}  // namespace
}  // namespace hal_test
