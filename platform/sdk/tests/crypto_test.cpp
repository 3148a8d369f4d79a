// The crypto accelerator's calls against the NWP's model: AES results
// against mbedTLS computed here (one piece and chained pieces), wrapped keys
// against plain ones, a key wrapped on one device used on another,
// signatures verified against the public key, the refusals, the fault
// switches and the latencies.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "mbedtls/aes.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/md.h"
#include "nwp/crypto_faults.h"
#include "nwp/nwp.h"
#include "sdk_fixture.h"
#include "sl_si91x_crypto.h"
#include "sl_si91x_trng.h"

namespace sdk_test {
namespace {

using nwp_sim::cycles_from_us;
using Bytes = std::vector<uint8_t>;

// Wrap IV shared by wrap() and wrapped_key(), so every key wrapped here is described with the IV
// it was wrapped under; the wrapped-key test flips one bit of it and expects the key to be
// refused.
const uint8_t kWrapIv[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};

class Crypto : public SdkTest {
 protected:
  // Clears every crypto fault switch before the base teardown, so a switch a test turns on (fail,
  // no_wrapping, trng_repeat) never carries into the next test, even one that stopped at a failed
  // assertion.
  void TearDown() override {
    nwp_sim::crypto_faults() = {};
    SdkTest::TearDown();
  }
};

// Deterministic test bytes: byte i is seed + 13·i, wrapping at 256, so pattern(3, 0xF0) gives F0
// FD 0A; different seeds give different keys, IVs and messages of any length.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// Descriptor for a key given in clear; key.size() must fit key_buffer, which memcpy fills from the
// start.
sl_si91x_key_descriptor_t plain_key(const Bytes& key) {
  sl_si91x_key_descriptor_t d{};
  d.key_type = SL_SI91X_TRANSPARENT_KEY;
  d.key_size = static_cast<uint32_t>(key.size());
  std::memcpy(d.key_buffer, key.data(), key.size());
  return d;
}

// Descriptor for a wrapped key: key_size is the length of the key before wrapping (16 for the 32
// wrapped bytes of an AES-128 key), not the length of `wrapped`, and the signing tests pass 0. The
// IV mode and IV match what wrap() used.
sl_si91x_key_descriptor_t wrapped_key(const Bytes& wrapped, uint32_t key_size) {
  sl_si91x_key_descriptor_t d{};
  d.key_type = SL_SI91X_WRAPPED_KEY;
  d.key_size = key_size;
  d.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  std::memcpy(d.wrap_iv, kWrapIv, 16);
  std::memcpy(d.key_buffer, wrapped.data(), wrapped.size());
  return d;
}

// Runs one AES call with `out` sized to the input, as AES here keeps the length; an empty `iv` is
// passed as nullptr, which ECB takes and CBC refuses. msg_length is 16 bits, so inputs must stay
// below 65,536 bytes.
sl_status_t aes(uint8_t mode, uint8_t direction, const sl_si91x_key_descriptor_t& key, const Bytes& iv, const Bytes& in,
                Bytes& out) {
  sl_si91x_aes_config_t c{};
  c.aes_mode = mode;
  c.encrypt_decrypt = direction;
  c.msg = in.data();
  c.msg_length = static_cast<uint16_t>(in.size());
  c.iv = iv.empty() ? nullptr : iv.data();
  c.key_config.b0 = key;
  out.reserve(in.size() + 1);  // never null, even for an empty message
  out.assign(in.size(), 0);
  return sl_si91x_aes(&c, out.data());
}

// What mbedTLS gives for the same operation.
Bytes reference_aes(uint8_t mode, const Bytes& key, Bytes iv, const Bytes& in) {
  // Always encrypts, so the AES test compares only encryption against it and checks decryption by
  // round trip. `iv` is taken by value because mbedtls_aes_crypt_cbc and mbedtls_aes_crypt_ctr
  // advance the IV in place; the caller's IV stays as it was for the device's decryption that
  // follows.
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  // The key length in bits picks AES-128, -192 or -256 (16, 24, 32 bytes); a mode matched by none
  // of the ifs below leaves the output all zeros.
  mbedtls_aes_setkey_enc(&ctx, key.data(), static_cast<unsigned>(key.size() * 8));
  Bytes out(in.size());
  if (mode == SL_SI91X_AES_CBC) mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, in.size(), iv.data(), in.data(), out.data());
  if (mode == SL_SI91X_AES_ECB) {
    // mbedtls_aes_crypt_ecb takes one 16-byte block per call; the lengths here are multiples of
    // 16, and 0 runs no block.
    for (size_t i = 0; i < in.size(); i += 16) mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, &in[i], &out[i]);
  }
  if (mode == SL_SI91X_AES_CTR) {
    // CTR treats the whole 16-byte IV as a big-endian counter: with the test's last byte 0xFE, the
    // third block's counter carries into byte 14. `off` and `stream` carry a partial block between
    // calls; starting at 0 uses none.
    size_t off = 0;
    uint8_t stream[16];
    mbedtls_aes_crypt_ctr(&ctx, in.size(), &off, iv.data(), stream, in.data(), out.data());
  }
  mbedtls_aes_free(&ctx);
  return out;
}

// Wraps `key` under the device's secret and kWrapIv. A nonzero HMAC mode turns on padding, and the
// call then reports the padded length in c.key_size, which sizes `out` (20 bytes come back as 32);
// every other case, failures included, trims `out` to SL_SI91X_WRAPPED_KEY_SIZE.
sl_status_t wrap(const Bytes& key, Bytes& out, uint8_t hmac_mode = 0) {
  sl_si91x_wrap_config_t c{};
  c.key_type = 0;
  c.key_size = static_cast<uint32_t>(key.size());
  c.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
  std::memcpy(c.wrap_iv, kWrapIv, 16);
  c.padding = hmac_mode != 0;
  c.hmac_sha_mode = hmac_mode;
  c.key_buffer = key.data();
  // Room for the largest padded HMAC key the tests wrap, 1,008 bytes.
  out.assign(1024, 0);
  sl_status_t status = sl_si91x_wrap(&c, out.data());
  out.resize(hmac_mode != 0 && status == SL_STATUS_OK ? c.key_size : SL_SI91X_WRAPPED_KEY_SIZE);
  return status;
}

// Signs with room for 72 bytes, the longest DER P-256 signature; the call writes the real length
// back into c.signature_length, so `signature` ends that long on success and empty on failure. For
// a wrapped key, pass the wrapped bytes as `private_key`.
sl_status_t sign(const sl_si91x_key_descriptor_t& key_config, const Bytes& private_key, uint8_t curve, uint8_t sha,
                 const Bytes& message, Bytes& signature) {
  sl_si91x_ecdsa_config_t c{};
  c.ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
  c.curve_id = curve;
  c.sha_mode = sha;
  c.signature_length = 72;
  c.private_key = private_key.data();
  c.private_key_length = static_cast<uint32_t>(private_key.size());
  c.msg = message.data();
  c.msg_length = static_cast<uint32_t>(message.size());
  c.key_config.b0 = key_config;
  signature.assign(72, 0);
  sl_status_t status = sl_si91x_ecdsa(&c, signature.data());
  signature.resize(status == SL_STATUS_OK ? c.signature_length : 0);
  return status;
}

// Verifies a DER signature over `message` against the public key of `d`.
bool verifies(const Bytes& d, uint8_t curve, mbedtls_md_type_t md, const Bytes& message, const Bytes& signature) {
  mbedtls_ecdsa_context ctx;
  mbedtls_ecdsa_init(&ctx);
  mbedtls_ecp_group_load(&ctx.grp, curve == SL_SI91X_ECC_SECP224R1 ? MBEDTLS_ECP_DP_SECP224R1 : MBEDTLS_ECP_DP_SECP256R1);
  mbedtls_mpi_read_binary(&ctx.d, d.data(), d.size());
  mbedtls_ecp_mul(&ctx.grp, &ctx.Q, &ctx.d, &ctx.grp.G, nullptr, nullptr);
  uint8_t hash[64];
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
  mbedtls_md(info, message.data(), message.size(), hash);
  int rc = mbedtls_ecdsa_read_signature(&ctx, hash, mbedtls_md_get_size(info), signature.data(), signature.size());
  mbedtls_ecdsa_free(&ctx);
  return rc == 0;
}

TEST_F(Crypto, AesMatchesTheStandardAcrossModesKeySizesAndPieces) {
  run_in_thread([this] {
    init();
    // FIPS-197's AES-128 example.
    Bytes out;
    Bytes fips_key = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes fips_plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    ASSERT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain_key(fips_key), {}, fips_plain, out), SL_STATUS_OK);
    EXPECT_EQ(out, (Bytes{0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30, 0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4, 0xC5, 0x5A}));
    // 1,392 bytes (the most below 1,400) take two commands; the chained result equals one pass.
    Bytes iv = pattern(16, 0xF0);
    iv[15] = 0xFE;  // the counter carries into the next byte inside the message
    // 27 runs: three modes, three key sizes and three lengths; 0 bytes checks that an empty
    // message succeeds, 16 is a single block.
    for (uint8_t mode : {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR}) {
      for (size_t key_size : {16u, 24u, 32u}) {
        for (size_t length : {0u, 16u, 1392u}) {
          Bytes key = pattern(key_size, 7), in = pattern(length, 3), back;
          ASSERT_EQ(aes(mode, SL_SI91X_AES_ENCRYPT, plain_key(key), iv, in, out), SL_STATUS_OK)
              << int(mode) << " " << key_size << " " << length;
          EXPECT_EQ(out, reference_aes(mode, key, iv, in)) << int(mode) << " " << key_size << " " << length;
          ASSERT_EQ(aes(mode, SL_SI91X_AES_DECRYPT, plain_key(key), iv, out, back), SL_STATUS_OK);
          EXPECT_EQ(back, in) << "decrypting gives the message back";
        }
      }
    }
  });
}

TEST_F(Crypto, WrappedKeysWorkLikeTheirPlainKeysOnTheirOwnDeviceOnly) {
  run_in_thread([this] {
    init();
    Bytes key = pattern(16, 1), iv = pattern(16, 2), in = pattern(64, 3), wrapped, plain_out, wrapped_out;
    ASSERT_EQ(wrap(key, wrapped), SL_STATUS_OK);
    EXPECT_EQ(wrapped.size(), 32u);
    EXPECT_EQ(std::search(wrapped.begin(), wrapped.end(), key.begin(), key.end()), wrapped.end())
        << "the wrapped key holds the key in clear";
    ASSERT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, plain_key(key), iv, in, plain_out), SL_STATUS_OK);
    // key_size 16 names the unwrapped length; equal ciphertexts show the device unwrapped to the
    // same key.
    ASSERT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, wrapped_key(wrapped, 16), iv, in, wrapped_out), SL_STATUS_OK);
    EXPECT_EQ(wrapped_out, plain_out);

    // Under another wrap IV, or on another device (another secret), the
    // wrapped key is refused.
    sl_si91x_key_descriptor_t other_iv = wrapped_key(wrapped, 16);
    other_iv.wrap_iv[0] ^= 1;
    EXPECT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, other_iv, iv, in, wrapped_out), SL_STATUS_SI91X_INVALID_KEY);
    // Wrapped while still on device A, since wrap() uses the current device's secret.
    Bytes key256 = pattern(32, 9), wrapped256, b_out;
    ASSERT_EQ(wrap(key256, wrapped256), SL_STATUS_OK);
    nwp_sim::RadioIdentity device_b = test_identity();
    // Device B differs from the test identity only by the top bit of the last secret byte.
    device_b.wrapping_secret[31] ^= 0x80;
    nwp_sim::nwp().set_identity(device_b);
    // The 16-byte key unwraps with bad padding under B's secret, so it is refused rather than
    // used.
    EXPECT_EQ(aes(SL_SI91X_AES_CBC, SL_SI91X_AES_ENCRYPT, wrapped_key(wrapped, 16), iv, in, wrapped_out),
              SL_STATUS_SI91X_INVALID_KEY);
    // A 32-byte key has no padding to check: on device B it is another key.
    ASSERT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, wrapped_key(wrapped256, 32), {}, in, b_out), SL_STATUS_OK);
    // B unwraps the 32 bytes to some other key without complaint, so its ECB output must differ
    // from mbedTLS's under the real key.
    EXPECT_NE(b_out, reference_aes(SL_SI91X_AES_ECB, key256, {}, in)) << "device B used device A's key";
  });
}

TEST_F(Crypto, HmacKeysWrapPaddedToTheNextBlock) {
  run_in_thread([this] {
    init();
    Bytes wrapped;
    // Padding always adds bytes up to the next 16-byte boundary: 20 becomes 32, and 32, already
    // aligned, becomes 48, a whole extra block; 992 (to 1,008) is the longest accepted.
    for (auto [length, expected] : {std::pair{20u, 32u}, {32u, 48u}, {64u, 80u}, {992u, 1008u}}) {
      ASSERT_EQ(wrap(pattern(length, 5), wrapped, SL_SI91X_HMAC_SHA_256), SL_STATUS_OK) << length;
      EXPECT_EQ(wrapped.size(), expected) << length;
    }
    EXPECT_EQ(wrap(pattern(993, 5), wrapped, SL_SI91X_HMAC_SHA_256), SL_STATUS_INVALID_PARAMETER);
  });
}

TEST_F(Crypto, SignaturesVerifyAgainstThePublicKeyPlainOrWrapped) {
  run_in_thread([this] {
    init();
    Bytes message = pattern(300, 4), signature, again;
    struct Case {
      uint8_t curve;
      uint8_t sha;
      mbedtls_md_type_t md;
    } cases[] = {{SL_SI91X_ECC_SECP256R1, SL_SI91X_ECDSA_SHA_256, MBEDTLS_MD_SHA256},
                 {SL_SI91X_ECC_SECP256R1, SL_SI91X_ECDSA_SHA_384, MBEDTLS_MD_SHA384},
                 {SL_SI91X_ECC_SECP256R1, SL_SI91X_ECDSA_SHA_512, MBEDTLS_MD_SHA512},
                 {SL_SI91X_ECC_SECP224R1, SL_SI91X_ECDSA_SHA_256, MBEDTLS_MD_SHA256}};
    for (const Case& c : cases) {
      // P-224 takes a 28-byte private scalar, P-256 a 32-byte one.
      Bytes d = pattern(c.curve == SL_SI91X_ECC_SECP224R1 ? 28 : 32, 0x21);
      sl_si91x_key_descriptor_t plain{};
      ASSERT_EQ(sign(plain, d, c.curve, c.sha, message, signature), SL_STATUS_OK);
      EXPECT_EQ(signature[0], 0x30) << "a DER SEQUENCE";
      // Byte 1 is the SEQUENCE's short-form length, so the whole signature is that plus the two
      // header bytes.
      EXPECT_EQ(signature.size(), size_t{signature[1]} + 2);
      EXPECT_TRUE(verifies(d, c.curve, c.md, message, signature)) << int(c.curve) << " " << int(c.sha);
      Bytes tampered = message;
      tampered[0] ^= 1;
      // One flipped message bit must break verification, showing verifies() checks the message and
      // not only the form.
      EXPECT_FALSE(verifies(d, c.curve, c.md, tampered, signature));

      Bytes wrapped;
      ASSERT_EQ(wrap(d, wrapped), SL_STATUS_OK);
      // The wrapped bytes go in as the private key with key_size 0; matching the plain signature
      // byte for byte shows the device unwrapped the same scalar.
      ASSERT_EQ(sign(wrapped_key(wrapped, 0), wrapped, c.curve, c.sha, message, again), SL_STATUS_OK);
      EXPECT_EQ(again, signature) << "RFC 6979: the same key and message sign the same";
    }
  });
}

TEST_F(Crypto, AWrappedSigningKeyFromAnotherDeviceMakesNoValidSignature) {
  run_in_thread([this] {
    init();
    Bytes d = pattern(32, 0x44), wrapped, signature, message = pattern(40, 1);
    ASSERT_EQ(wrap(d, wrapped), SL_STATUS_OK);
    nwp_sim::RadioIdentity device_b = test_identity();
    device_b.wrapping_secret[0] ^= 1;
    nwp_sim::nwp().set_identity(device_b);
    sl_status_t status = sign(wrapped_key(wrapped, 0), wrapped, SL_SI91X_ECC_SECP256R1, SL_SI91X_ECDSA_SHA_256, message,
                              signature);
    // A 32-byte P-256 key has no padding, so B may unwrap it to another scalar and sign; either
    // that signature fails against the real public key or the device refuses the key, and both
    // keep A's key unusable on B.
    if (status == SL_STATUS_OK) {
      EXPECT_FALSE(verifies(d, SL_SI91X_ECC_SECP256R1, MBEDTLS_MD_SHA256, message, signature));
    } else {
      EXPECT_EQ(status, SL_STATUS_SI91X_INVALID_KEY);
    }
    // A P-224 key has padding: refused outright.
    Bytes d224 = pattern(28, 0x44);
    // Back on device A to wrap the P-224 key, then on B again to use it.
    nwp_sim::nwp().set_identity(test_identity());
    ASSERT_EQ(wrap(d224, wrapped), SL_STATUS_OK);
    nwp_sim::nwp().set_identity(device_b);
    EXPECT_EQ(sign(wrapped_key(wrapped, 0), wrapped, SL_SI91X_ECC_SECP224R1, SL_SI91X_ECDSA_SHA_256, message, signature),
              SL_STATUS_SI91X_INVALID_KEY);
  });
}

TEST_F(Crypto, RefusesWhatTheAcceleratorCannotTake) {
  run_in_thread([this] {
    init();
    Bytes key = pattern(16, 1), iv = pattern(16, 2), block = pattern(16, 3), out(2048);
    // `order` is 32 bytes of 0xFF, 2^256 − 1, which is above the P-256 group order.
    Bytes d = pattern(32, 5), zero_key(32, 0), order(32, 0xFF);
    // Each AES case starts from a valid CBC call on one block and changes one field, so a refusal
    // can only come from that field.
    auto aes_with = [&](std::function<void(sl_si91x_aes_config_t&)> change) {
      sl_si91x_aes_config_t c{};
      c.aes_mode = SL_SI91X_AES_CBC;
      c.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
      c.msg = block.data();
      c.msg_length = 16;
      c.iv = iv.data();
      c.key_config.b0 = plain_key(key);
      change(c);
      return sl_si91x_aes(&c, out.data());
    };
    // The same for a P-256, SHA-256 signature with a valid 32-byte key; `out`, 2,048 bytes, has
    // room for any result.
    auto sign_with = [&](std::function<void(sl_si91x_ecdsa_config_t&)> change) {
      sl_si91x_ecdsa_config_t c{};
      c.ecdsa_operation = SL_SI91X_ECDSA_GENERATE_SIGN;
      c.curve_id = SL_SI91X_ECC_SECP256R1;
      c.sha_mode = SL_SI91X_ECDSA_SHA_256;
      c.private_key = d.data();
      c.private_key_length = 32;
      c.msg = block.data();
      c.msg_length = 16;
      change(c);
      return sl_si91x_ecdsa(&c, out.data());
    };
    struct Case {
      const char* what;
      sl_status_t expected;
      std::function<sl_status_t()> call;
    } cases[] = {
        {"AES of 15 bytes", SL_STATUS_INVALID_PARAMETER, [&] { return aes_with([](auto& c) { c.msg_length = 15; }); }},
        {"AES above 1,400 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return aes_with([](auto& c) { c.msg_length = 1408; }); }},
        {"AES mode 4", SL_STATUS_INVALID_PARAMETER, [&] { return aes_with([](auto& c) { c.aes_mode = 4; }); }},
        {"AES direction 0", SL_STATUS_INVALID_PARAMETER, [&] { return aes_with([](auto& c) { c.encrypt_decrypt = 0; }); }},
        {"AES key of 20 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return aes_with([](auto& c) { c.key_config.b0.key_size = 20; }); }},
        {"AES key slot 1", SL_STATUS_INVALID_PARAMETER, [&] { return aes_with([](auto& c) { c.key_config.b0.key_slot = 1; }); }},
        {"AES CBC without IV", SL_STATUS_NULL_POINTER, [&] { return aes_with([](auto& c) { c.iv = nullptr; }); }},
        {"AES wrapped key in ECB IV mode", SL_STATUS_INVALID_PARAMETER, [&] {
           // plain_key leaves the wrap IV mode zeroed, so only the key type changes here.
           return aes_with([](auto& c) { c.key_config.b0.key_type = SL_SI91X_WRAPPED_KEY; });
         }},
        {"ECDSA curve 3", SL_STATUS_INVALID_PARAMETER, [&] { return sign_with([](auto& c) { c.curve_id = 3; }); }},
        {"ECDSA SHA mode 4", SL_STATUS_INVALID_PARAMETER, [&] { return sign_with([](auto& c) { c.sha_mode = 4; }); }},
        {"ECDSA operation 2", SL_STATUS_INVALID_PARAMETER, [&] { return sign_with([](auto& c) { c.ecdsa_operation = 2; }); }},
        {"ECDSA room for 71 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return sign_with([](auto& c) { c.signature_length = 71; }); }},
        {"ECDSA P-256 key of 28 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return sign_with([](auto& c) { c.private_key_length = 28; }); }},
        {"ECDSA message above 960 bytes", SL_STATUS_INVALID_PARAMETER,
         [&] { return sign_with([&](auto& c) { c.msg = out.data(), c.msg_length = 961; }); }},
        {"ECDSA zero private key", SL_STATUS_SI91X_INVALID_KEY,
         [&] { return sign_with([&](auto& c) { c.private_key = zero_key.data(); }); }},
        {"ECDSA private key above the order", SL_STATUS_SI91X_INVALID_KEY,
         [&] { return sign_with([&](auto& c) { c.private_key = order.data(); }); }},
        {"wrap of 33 bytes unpadded", SL_STATUS_INVALID_PARAMETER, [&] { return wrap(pattern(33, 1), out); }},
        {"wrap of 0 bytes", SL_STATUS_INVALID_PARAMETER, [&] {
           // A zeroed config apart from the IV mode and key buffer, so key_size is 0.
           sl_si91x_wrap_config_t c{};
           c.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
           c.key_buffer = key.data();
           return sl_si91x_wrap(&c, out.data());
         }},
        {"wrap with HMAC mode 5", SL_STATUS_INVALID_PARAMETER, [&] { return wrap(pattern(20, 1), out, 5); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // None of these refusals made the simulated NWP report a misuse through the fixture's
    // reporter.
    EXPECT_TRUE(misuses.empty());
  });
}

TEST_F(Crypto, FaultSwitchesReachTheCaller) {
  run_in_thread([this] {
    init();
    Bytes key = pattern(16, 1), in = pattern(16, 2), out, wrapped;
    // The key is wrapped and the TRNG seeded and keyed before any switch is set, so the calls
    // below fail only through the switches.
    ASSERT_EQ(wrap(key, wrapped), SL_STATUS_OK);
    uint32_t trng_key[4] = {1, 2, 3, 4}, words[4];
    ASSERT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
    ASSERT_EQ(sl_si91x_trng_program_key(trng_key, 4), SL_STATUS_OK);

    nwp_sim::crypto_faults().no_wrapping = true;
    EXPECT_EQ(wrap(key, out), SL_STATUS_SI91X_NO_KEY_WRAPPING);
    EXPECT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, wrapped_key(wrapped, 16), {}, in, out),
              SL_STATUS_SI91X_NO_KEY_WRAPPING);
    EXPECT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain_key(key), {}, in, out), SL_STATUS_OK)
        << "plain keys still work";
    // Reset after each switch so the next group sees only its own switch.
    nwp_sim::crypto_faults() = {};

    nwp_sim::crypto_faults().trng_repeat = true;
    // The repeat fault holds across calls: three draws in a row each report duplicate entropy, and
    // the first draw after the reset succeeds.
    for (int i = 0; i < 3; i++) EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), SL_STATUS_TRNG_DUPLICATE_ENTROPY);
    nwp_sim::crypto_faults() = {};
    EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), SL_STATUS_OK);

    // `fail` makes AES, signing, wrapping and both TRNG calls return
    // SL_STATUS_SI91X_CRYPTO_FAILED; TearDown clears it.
    nwp_sim::crypto_faults().fail = true;
    Bytes d = pattern(32, 3);
    EXPECT_EQ(aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain_key(key), {}, in, out), SL_STATUS_SI91X_CRYPTO_FAILED);
    EXPECT_EQ(sign({}, d, SL_SI91X_ECC_SECP256R1, SL_SI91X_ECDSA_SHA_256, in, out), SL_STATUS_SI91X_CRYPTO_FAILED);
    EXPECT_EQ(wrap(key, out), SL_STATUS_SI91X_CRYPTO_FAILED);
    EXPECT_EQ(sl_si91x_trng_entropy(), SL_STATUS_SI91X_CRYPTO_FAILED);
    EXPECT_EQ(sl_si91x_trng_get_random_num(words, 16), SL_STATUS_SI91X_CRYPTO_FAILED);
  });
}

TEST_F(Crypto, EachOperationTakesTheEnginesTime) {
  run_in_thread([this] {
    init();
    // Each command costs this much on top of its engine time, counted once per command.
    const uint64_t overhead = nwp_sim::kCommandOverheadCycles;
    Bytes out, d = pattern(32, 3), d224 = pattern(28, 3), message = pattern(200, 1);
    // Expected latencies add one overhead per command to the engine time; the 1,024-byte AES goes
    // as two commands (960 + 64 bytes), so it pays two overheads plus 104 µs.
    struct Case {
      const char* what;
      uint64_t latency;
      std::function<void()> call;
    } cases[] = {
        {"AES of 1,024 bytes in two pieces (960 + 64)", 2 * overhead + cycles_from_us(2 * 20 + 64),
         [&] { aes(SL_SI91X_AES_ECB, SL_SI91X_AES_ENCRYPT, plain_key(pattern(16, 1)), {}, pattern(1024, 2), out); }},
        {"P-256 signature over 200 bytes", overhead + cycles_from_us(4 + 3600),
         [&] { sign({}, d, SL_SI91X_ECC_SECP256R1, SL_SI91X_ECDSA_SHA_256, message, out); }},
        {"P-224 signature over 200 bytes", overhead + cycles_from_us(4 + 2900),
         [&] { sign({}, d224, SL_SI91X_ECC_SECP224R1, SL_SI91X_ECDSA_SHA_256, message, out); }},
        {"wrapping 32 bytes", overhead + cycles_from_us(60 + 2), [&] { wrap(d, out); }},
    };
    for (const Case& c : cases) {
      // Cleared per case so `total` covers only that case's commands.
      answers.clear();
      c.call();
      uint64_t total = 0;
      for (const Answer& a : answers) {
        EXPECT_EQ(a.status, SL_STATUS_OK) << c.what;
        // Each command's time runs from its doorbell to its answer on the simulated clock; summing
        // them counts every piece of a chained call.
        total += a.answer_cycles - a.doorbell_cycles;
      }
      EXPECT_EQ(total, c.latency) << c.what;
    }
  });
}

}  // namespace
}  // namespace sdk_test
