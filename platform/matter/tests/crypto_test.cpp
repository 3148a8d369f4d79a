// The crypto layer against published vectors (RFC 6070-style PBKDF2 with
// SHA-256, RFC 5869, RFC 4231, RFC 3610), its argument rules, P-256 round
// trips, and Matter's key derivations with the worked example published with
// the Matter core document and the figures captured from a controller.
#include <crypto/CHIPCryptoPAL.h>

#include <gtest/gtest.h>

#include "matter_test_support.h"

using namespace chip;
using namespace chip::Crypto;
using vumo_test::Bytes;
using vumo_test::from_hex;
using vumo_test::from_text;
using vumo_test::to_hex;

namespace {

using Crypto = vumo_test::DrbgTest;

// Checks that GetDigest reads the running digest without ending the stream. Two reads after "ab"
// agree, data can still be added, and Finish then gives the digest of the whole "abc". Finish
// writes 32 bytes and sets the 40-byte span's size to 32. After a fresh Begin, a 31-byte span is
// refused.
TEST_F(Crypto, Sha256StreamGivesTheSameDigestTwiceAndGoesOn) {
  Hash_SHA256_stream stream;
  ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
  ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("ab"), 2)), CHIP_NO_ERROR);
  uint8_t first[32], second[32], whole[40];
  MutableByteSpan a(first), b(second);
  // Two GetDigest calls in a row must give the same bytes, so reading the digest must leave the
  // stream's state as it was.
  ASSERT_EQ(stream.GetDigest(a), CHIP_NO_ERROR);
  ASSERT_EQ(stream.GetDigest(b), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(first, 32), to_hex(second, 32));
  // Data added after GetDigest continues the same message, so the final digest covers "abc" and
  // not just "c".
  ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("c"), 1)), CHIP_NO_ERROR);
  MutableByteSpan out(whole);
  ASSERT_EQ(stream.Finish(out), CHIP_NO_ERROR);
  EXPECT_EQ(out.size(), 32u);
  // SHA-256("abc"), FIPS 180-2's example.
  EXPECT_EQ(to_hex(whole, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One byte short of a SHA-256 digest.
  uint8_t small[31];
  MutableByteSpan too_small(small);
  // Begin restarts the stream, so the stream itself is in a good state here and the refusal comes
  // from the 31-byte span.
  ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
  EXPECT_EQ(stream.Finish(too_small), CHIP_ERROR_BUFFER_TOO_SMALL);
}

// HMAC_SHA256 needs an output of at least 32 bytes and a key of non-zero length. The valid call
// uses the RFC's short-key vector.
TEST_F(Crypto, HmacSha256MatchesRfc4231) {
  const Bytes key = from_text("Jefe");
  const Bytes data = from_text("what do ya want for nothing?");
  uint8_t out[32];
  HMAC_sha hmac;
  ASSERT_EQ(hmac.HMAC_SHA256(key.data(), key.size(), data.data(), data.size(), out, sizeof(out)), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An output length one byte short of the digest is refused.
  EXPECT_EQ(hmac.HMAC_SHA256(key.data(), key.size(), data.data(), data.size(), out, 31), CHIP_ERROR_BUFFER_TOO_SMALL);
  // A key length of zero is refused even though the key pointer is valid.
  EXPECT_EQ(hmac.HMAC_SHA256(key.data(), 0, data.data(), data.size(), out, 32), CHIP_ERROR_INVALID_ARGUMENT);
}

// Runs two RFC 5869 SHA-256 cases, one with salt and info and one without. It then checks that a
// null salt given with a non-zero length is refused.
TEST_F(Crypto, HkdfMatchesRfc5869) {
  struct Case {
    Bytes ikm, salt, info;
    const char* okm;
  } cases[] = {
      {Bytes(22, 0x0b), from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {Bytes(22, 0x0b), Bytes(), Bytes(),
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // The expected output's hex length sets how many bytes to derive. Here 84 hex characters give
    // 42 bytes, more than one 32-byte HMAC block, so the expand step has to chain blocks.
    const size_t length = std::strlen(c.okm) / 2;
    Bytes okm(length);
    HKDF_sha hkdf;
    // Empty salt and info are passed as null pointers with zero length, which is the form the
    // second case checks.
    ASSERT_EQ(hkdf.HKDF_SHA256(c.ikm.data(), c.ikm.size(), c.salt.empty() ? nullptr : c.salt.data(), c.salt.size(),
                               c.info.empty() ? nullptr : c.info.data(), c.info.size(), okm.data(), okm.size()),
              CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(okm), c.okm);
  }
  uint8_t out[8];
  HKDF_sha hkdf;
  // A null salt with length 4 contradicts itself and is refused. A null info is fine because its
  // length is 0.
  EXPECT_EQ(hkdf.HKDF_SHA256(out, 8, nullptr, 4, nullptr, 0, out, sizeof(out)), CHIP_ERROR_INVALID_ARGUMENT);
}

// Each case derives as many bytes as its expected hex holds, so output lengths of 32, 40 and 16
// bytes are covered along with 1, 2 and 4096 iterations.
TEST_F(Crypto, Pbkdf2Sha256MatchesThePublishedVectors) {
  struct Case {
    const char* password;
    // Lengths are given explicitly, not taken from strlen, so the last case's embedded NUL bytes
    // count as part of the password and salt.
    size_t password_length;
    const char* salt;
    size_t salt_length;
    unsigned iterations;
    const char* key;
  } cases[] = {
      {"password", 8, "salt", 4, 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", 8, "salt", 4, 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", 8, "salt", 4, 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", 24, "saltSALTsaltSALTsaltSALTsaltSALTsalt", 36, 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"pass\0word", 9, "sa\0lt", 5, 4096, "89b69d0516f829893c696226650a8687"},
  };
  for (const auto& c : cases) {
    // Half the hex length: 64 characters give a 32-byte key and 32 characters give 16 bytes.
    Bytes key(std::strlen(c.key) / 2);
    PBKDF2_sha256 pbkdf2;
    ASSERT_EQ(pbkdf2.pbkdf2_sha256(reinterpret_cast<const uint8_t*>(c.password), c.password_length,
                                   reinterpret_cast<const uint8_t*>(c.salt), c.salt_length, c.iterations,
                                   static_cast<uint32_t>(key.size()), key.data()),
              CHIP_NO_ERROR);
    // The password streams only up to its first NUL, so the last case's failure message shows
    // "pass".
    EXPECT_EQ(to_hex(key), c.key) << c.password << " " << c.iterations;
  }
}

// Encrypts RFC 3610's first packet with an 8-byte tag and checks the decrypt round trip. It also
// checks that a flipped ciphertext bit fails the tag, that some tag lengths are refused, and that
// Matter's empty-message form works.
TEST_F(Crypto, AesCcmMatchesRfc3610AndChecksItsTag) {
  // RFC 3610, packet vector #1: 8-byte tag, 13-byte nonce, 8 bytes of
  // associated data.
  const uint8_t key_bytes[16] = {0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
                                 0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf};
  const Aes128KeyHandle key(key_bytes);
  const Bytes nonce = from_hex("00000003020100a0a1a2a3a4a5");
  const Bytes aad = from_hex("0001020304050607");
  const Bytes plaintext = from_hex("08090a0b0c0d0e0f101112131415161718191a1b1c1d1e");
  // CCM ciphertext has the plaintext's length. The tag goes to its own buffer, sized for a 16-byte
  // tag though only 8 bytes are used here.
  Bytes ciphertext(plaintext.size());
  uint8_t tag[16];
  ASSERT_EQ(AES_CCM_encrypt(plaintext.data(), plaintext.size(), aad.data(), aad.size(), key, nonce.data(),
                            nonce.size(), ciphertext.data(), tag, 8),
            CHIP_NO_ERROR);
  // The expected value joins the ciphertext and tag into one string: 23 bytes of ciphertext, then
  // 8 of tag.
  EXPECT_EQ(to_hex(ciphertext) + to_hex(tag, 8), "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0");

  Bytes decrypted(plaintext.size());
  ASSERT_EQ(AES_CCM_decrypt(ciphertext.data(), ciphertext.size(), aad.data(), aad.size(), tag, 8, key, nonce.data(),
                            nonce.size(), decrypted.data()),
            CHIP_NO_ERROR);
  EXPECT_EQ(decrypted, plaintext);
  // Flipping one ciphertext bit must make the tag check fail with an integrity error rather than
  // return altered plaintext.
  ciphertext[3] ^= 1;
  EXPECT_EQ(AES_CCM_decrypt(ciphertext.data(), ciphertext.size(), aad.data(), aad.size(), tag, 8, key, nonce.data(),
                            nonce.size(), decrypted.data()),
            CHIP_ERROR_INTEGRITY_CHECK_FAILED);

  // 4, 10 and 14 are refused as tag lengths, while 8 and 16 are accepted in this test.
  for (size_t tag_length : {4u, 10u, 14u}) {
    EXPECT_EQ(AES_CCM_encrypt(plaintext.data(), plaintext.size(), aad.data(), aad.size(), key, nonce.data(),
                              nonce.size(), ciphertext.data(), tag, tag_length),
              CHIP_ERROR_INVALID_ARGUMENT)
        << tag_length;
  }
  // Matter's form: 16-byte tag, 13-byte nonce, and an empty message is fine.
  ASSERT_EQ(AES_CCM_encrypt(nullptr, 0, aad.data(), aad.size(), key, nonce.data(), nonce.size(), nullptr, tag, 16),
            CHIP_NO_ERROR);
  // With no payload, decrypt only checks the tag over the associated data, so null buffers with
  // zero length are accepted.
  EXPECT_EQ(AES_CCM_decrypt(nullptr, 0, aad.data(), aad.size(), tag, 16, key, nonce.data(), nonce.size(), nullptr),
            CHIP_NO_ERROR);
}

// Covers the refusal to sign before Initialize and a serialisation round trip that must keep
// signing. It also covers rejection by the wrong key, a tampered or short signature, ECDH
// agreement, and refusal of a mismatched or off-curve key.
TEST_F(Crypto, KeypairSignsAndAgreesAndSurvivesSerialisation) {
  P256Keypair keypair, peer;
  const Bytes message = from_text("operational certificate signing request");
  P256ECDSASignature signature;
  // Signing before Initialize fails with an uninitialised error.
  EXPECT_EQ(keypair.ECDSA_sign_msg(message.data(), message.size(), signature), CHIP_ERROR_UNINITIALIZED);
  ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
  ASSERT_EQ(peer.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);

  P256SerializedKeypair serialized;
  ASSERT_EQ(keypair.Serialize(serialized), CHIP_NO_ERROR);
  P256Keypair restored;
  ASSERT_EQ(restored.Deserialize(serialized), CHIP_NO_ERROR);
  // The restored pair signs and the original's public key verifies, so Serialize keeps the private
  // scalar and Deserialize rebuilds the matching pair.
  ASSERT_EQ(restored.ECDSA_sign_msg(message.data(), message.size(), signature), CHIP_NO_ERROR);
  EXPECT_EQ(keypair.Pubkey().ECDSA_validate_msg_signature(message.data(), message.size(), signature), CHIP_NO_ERROR);
  EXPECT_EQ(peer.Pubkey().ECDSA_validate_msg_signature(message.data(), message.size(), signature),
            CHIP_ERROR_INVALID_SIGNATURE);
  P256ECDSASignature tampered = signature;
  // Flipping one bit at byte 40 changes the signature, which must then fail verification.
  tampered.Bytes()[40] ^= 0x01;
  EXPECT_EQ(keypair.Pubkey().ECDSA_validate_msg_signature(message.data(), message.size(), tampered),
            CHIP_ERROR_INVALID_SIGNATURE);
  P256ECDSASignature short_signature = signature;
  // A signature length of 63 is refused as an argument error, not reported as an invalid
  // signature.
  ASSERT_EQ(short_signature.SetLength(63), CHIP_NO_ERROR);
  uint8_t digest[32];
  ASSERT_EQ(Hash_SHA256(message.data(), message.size(), digest), CHIP_NO_ERROR);
  EXPECT_EQ(keypair.Pubkey().ECDSA_validate_hash_signature(digest, 32, short_signature), CHIP_ERROR_INVALID_ARGUMENT);

  P256ECDHDerivedSecret mine, theirs;
  // Each side combines its own private key with the other's public key. The peer uses restored's
  // public key, which equals keypair's, so both secrets must match.
  ASSERT_EQ(keypair.ECDH_derive_secret(peer.Pubkey(), mine), CHIP_NO_ERROR);
  ASSERT_EQ(peer.ECDH_derive_secret(restored.Pubkey(), theirs), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(mine.ConstBytes(), mine.Length()), to_hex(theirs.ConstBytes(), theirs.Length()));

  // A serialized pair whose public key is another's is refused.
  std::memcpy(serialized.Bytes(), peer.Pubkey().ConstBytes(), kP256_PublicKey_Length);
  P256Keypair mismatched;
  EXPECT_EQ(mismatched.Deserialize(serialized), CHIP_ERROR_INVALID_ARGUMENT);
  // A refused deserialisation leaves the keypair uninitialised.
  EXPECT_FALSE(mismatched.IsInitialized());
  // A point off the curve is no ECDH peer.
  P256PublicKey off_curve = peer.Pubkey();
  // Byte 64 is the last byte of y in the 65-byte uncompressed point. Flipping a bit there changes
  // y, so the point no longer lies on the curve.
  off_curve.Bytes()[64] ^= 1;
  EXPECT_EQ(keypair.ECDH_derive_secret(off_curve, mine), CHIP_ERROR_INVALID_ARGUMENT);
}

// With no source installed, DRBG_get_bytes fails with an incorrect-state error. With a source that
// returns false, it fails with an internal error, and key generation from that source passes the
// same error on.
TEST_F(Crypto, RandomBytesNeedASource) {
  uint8_t out[4];
  SetDrbgSource(nullptr);
  EXPECT_EQ(DRBG_get_bytes(out, sizeof(out)), CHIP_ERROR_INCORRECT_STATE);
  SetDrbgSource([](uint8_t*, size_t) { return false; });
  EXPECT_EQ(DRBG_get_bytes(out, sizeof(out)), CHIP_ERROR_INTERNAL);
  P256Keypair keypair;
  EXPECT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_ERROR_INTERNAL);
  // A failing source is still installed here, yet the result is an argument error. So a null
  // output is refused before the source is asked for bytes.
  EXPECT_EQ(DRBG_get_bytes(nullptr, 4), CHIP_ERROR_INVALID_ARGUMENT);
}

// The worked example published with the Matter core document (compressed
// fabric id, operational group key, destination id), and the figures
// recorded from a controller's commissioning run (operational IPK).
TEST_F(Crypto, MatterDerivationsMatchTheWorkedExamples) {
  // The root public key is a 65-byte uncompressed point. Together with the 64-bit fabric id, it
  // gives the 8-byte compressed fabric id.
  const P256PublicKey root(vumo_test::span_of(from_hex(
      "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773e930277b4d"
      "9fbede8a052686bfacfa")));
  const uint64_t fabric_id = 0x2906C908D115D362;
  uint8_t cfid[8];
  MutableByteSpan cfid_span(cfid);
  ASSERT_EQ(GenerateCompressedFabricId(root, fabric_id, cfid_span), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(cfid, 8), "87e1b004e235a130");

  const Bytes epoch_key = from_hex("4a71cdd7b2a3ca9024f96f3c96a19dee");
  uint8_t ipk[16];
  MutableByteSpan ipk_span(ipk);
  // The epoch key is combined with the compressed fabric id just derived, so this result also
  // depends on the first step. The output is the 16-byte operational group key.
  ASSERT_EQ(DeriveGroupOperationalKey(vumo_test::span_of(epoch_key), ByteSpan(cfid), ipk_span), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(ipk, 16), "9bc61cd9c62a2df6d64dfcaa9dc472d4");

  const Bytes initiator_random = from_hex("7e171231568dfa17206b3accf8faec2f4d21b580113196f47c7c4deb810a73dc");
  uint8_t destination[32];
  MutableByteSpan destination_span(destination);
  // The destination id mixes the IPK from the step above, the initiator random, the root key, the
  // fabric id and the final 64-bit value into 32 bytes.
  ASSERT_EQ(GenerateCaseDestinationId(ByteSpan(ipk), vumo_test::span_of(initiator_random), root, fabric_id,
                                      0xCD5544AA7B13EF14, destination_span),
            CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(destination, 32), "dc35dd5fc9134cc5544538c9c3fc4297c1ec3370c839136a80e10796451d4c53");

  // The recorded run: IPK 0cec9c8c... on the fabric whose compressed id is
  // 1E22A1117A567DD6.
  const Bytes captured_ipk = from_hex("0cec9c8c8f353c5feb3cb431f92b4c66");
  const Bytes captured_cfid = from_hex("1e22a1117a567dd6");
  // A fresh span over the same 16-byte buffer takes the second derivation, overwriting the first
  // IPK.
  MutableByteSpan operational(ipk);
  ASSERT_EQ(DeriveGroupOperationalKey(vumo_test::span_of(captured_ipk), vumo_test::span_of(captured_cfid), operational),
            CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(ipk, 16), "1412435aad0b5242472244b638279726");
}

}  // namespace
