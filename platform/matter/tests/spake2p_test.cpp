// SPAKE2+: RFC 9383's P-256 test vectors end to end (shares, confirmations,
// shared key), the Matter passcode session's known answer (from the
// passcode and salt to the session keys), and a wrong passcode or a bad
// share refused.
#include <crypto/Spake2p.h>

#include <gtest/gtest.h>

#include "matter_test_support.h"

using namespace chip;
using namespace chip::Crypto;
using vumo_test::Bytes;
using vumo_test::from_hex;
using vumo_test::from_text;
using vumo_test::to_hex;

namespace {

// One SPAKE2+ run: its inputs and identities, both sides' scalars and shares, and the
// confirmations and shared key each side must reach.
struct Vector {
  Bytes context, prover_id, verifier_id, w0, w1, L, x, X, y, Y, prover_confirmation, verifier_confirmation,
      shared_key;
  // Selects how the run's secrets become confirmation keys and the shared key. The RFC vector and
  // the Matter session use different schedules, and their shared keys differ in length.
  Spake2pKeySchedule schedule;
};

// RFC 9383, appendix C (P256-SHA256-HKDF-SHA256-HMAC-SHA256).
Vector Rfc9383() {
  return {from_text("SPAKE2+-P256-SHA256-HKDF-SHA256-HMAC-SHA256 Test Vectors"),
          from_text("client"),
          from_text("server"),
          from_hex("bb8e1bbcf3c48f62c08db243652ae55d3e5586053fca77102994f23ad95491b3"),
          from_hex("7e945f34d78785b8a3ef44d0df5a1a97d6b3b460409a345ca7830387a74b1dba"),
          from_hex("04eb7c9db3d9a9eb1f8adab81b5794c1f13ae3e225efbe91ea487425854c7fc00f00bfedcbd09b2400142d40a14f2064ef31"
                   "dfaa903b91d1faea7093d835966efd"),
          from_hex("d1232c8e8693d02368976c174e2088851b8365d0d79a9eee709c6a05a2fad539"),
          from_hex("04ef3bd051bf78a2234ec0df197f7828060fe9856503579bb1733009042c15c0c1de127727f418b5966afadfdd95a6e4591d"
                   "171056b333dab97a79c7193e341727"),
          from_hex("717a72348a182085109c8d3917d6c43d59b224dc6a7fc4f0483232fa6516d8b3"),
          from_hex("04c0f65da0d11927bdf5d560c69e1d7d939a05b0e88291887d679fcadea75810fb5cc1ca7494db39e82ff2f50665255d7617"
                   "3e09986ab46742c798a9a68437b048"),
          from_hex("926cc713504b9b4d76c9162ded04b5493e89109f6d89462cd33adc46fda27527"),
          from_hex("9747bcc4f8fe9f63defee53ac9b07876d907d55047e6ff2def2e7529089d3e68"),
          from_hex("0c5f8ccd1413423a54f6c1fb26ff01534a87f893779c6e68666d772bfd91f3e7"),
          Spake2pKeySchedule::kRfc9383};
}

// A Matter passcode session recorded with a controller (matter.js):
// passcode 20202021, 1000 iterations, the salt below, x = 32 x 0x11,
// y = 32 x 0x22, empty identities.
const char kMatterSalt[] = "5c284dd87eb3e0c5fef615751919381b13e2ebad77b2ea1bfa068f9cca589fb2";
Vector MatterSession() {
  // The context is 32 bytes and the identities are empty. The shared key here is 16 bytes against
  // the RFC's 32, one effect of the Matter schedule.
  return {from_hex("20a4ef342b3b54569a491ac72b119a631d90c891275db5093caf1cf2a7a9061a"),
          Bytes(),
          Bytes(),
          from_hex("8b0b0bbe19db1e0545407d1f615be51492cf6a7b09e3103f27b847e4b0bd413e"),
          from_hex("6e2fc187c1bf5f90349cdaa27414bc9fa779d137363d5da059efae84402604ad"),
          from_hex("0445e140bc4e70f62d5d9b8a486077ef95fee4b93f2043596ac5d985e5c8ea8e4ba5121c7e872036220336b18cd5fa4836"
                   "58c596cc90c4def8239a2c9173d1f56e"),
          Bytes(32, 0x11),
          from_hex("042a117a7542030298ec6dddc8ab9ca8f2358e2ed03ec9fd7ef818ca6a10e8c20d569ac1b305d67db98bafd3be47657cbe"
                   "29ddee0ed0df509842bee9bcb0338ac4"),
          Bytes(32, 0x22),
          from_hex("04bdacd7cc3e1c9976d8bb0c25cc596ac8d34706a6ef26e3e9d5af8b6b6748770252e344aed747e30fac26fe1eb84a4219"
                   "0845d11540a135c74429f3bba2a4fc1e"),
          from_hex("b531936876542f010af6df9e4621a746ea8b8c132147d7109b915ef5ed462d08"),
          from_hex("91abe2969919b6b18c86568604e10fa6f2abae5c3d78dfea2751f4c8060c05b3"),
          from_hex("51e53f5c4fc3bea26172ba0f422006fe"),
          Spake2pKeySchedule::kMatter};
}

// w0 * M with mbedTLS directly (M from its published compressed form's
// uncompressed point).
Bytes W0TimesM(const Bytes& w0) {
  // M is SPAKE2+'s fixed P-256 point tied to w0 on the prover side.
  const Bytes M = from_hex(
      "04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f5ff355163e43ce224e0b0e65ff02ac8e5c7be09419c7"
      "85e0ca547d55a12e2d20");
  mbedtls_ecp_group group;
  mbedtls_ecp_point point, product;
  mbedtls_mpi scalar;
  mbedtls_ecp_group_init(&group);
  mbedtls_ecp_point_init(&point);
  mbedtls_ecp_point_init(&product);
  mbedtls_mpi_init(&scalar);
  Bytes out(65);
  size_t len = 0;
  // Each mbedTLS call is checked with EXPECT, which does not return, so the frees below run even
  // after a failure.
  EXPECT_EQ(mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1), 0);
  EXPECT_EQ(mbedtls_ecp_point_read_binary(&group, &point, M.data(), M.size()), 0);
  EXPECT_EQ(mbedtls_mpi_read_binary(&scalar, w0.data(), w0.size()), 0);
  EXPECT_EQ(mbedtls_ecp_mul(&group, &product, &scalar, &point, nullptr, nullptr), 0);
  // Writes the 65-byte uncompressed form, the same encoding the verifier takes as a share.
  EXPECT_EQ(mbedtls_ecp_point_write_binary(&group, &product, MBEDTLS_ECP_PF_UNCOMPRESSED, &len, out.data(), 65), 0);
  mbedtls_mpi_free(&scalar);
  mbedtls_ecp_point_free(&product);
  mbedtls_ecp_point_free(&point);
  mbedtls_ecp_group_free(&group);
  return out;
}

// Built on DrbgTest so the vector's x and y can be queued into the test random source before each
// share is computed.
class Spake2p : public vumo_test::DrbgTest {
 protected:

  // Runs both sides with the vector's scalars and checks every output.
  void RunAndCheck(const Vector& v) {
    Spake2p_P256_SHA256_HKDF_HMAC prover, verifier;
    // Both sides start from the same context and key schedule; these inputs feed the confirmations
    // and the shared key.
    ASSERT_EQ(prover.Init(v.context.data(), v.context.size(), v.schedule), CHIP_NO_ERROR);
    ASSERT_EQ(verifier.Init(v.context.data(), v.context.size(), v.schedule), CHIP_NO_ERROR);
    // The prover holds w0 and w1. The verifier holds w0 and L, the public point made from w1, and
    // never receives w1.
    ASSERT_EQ(prover.BeginProver(v.prover_id.data(), v.prover_id.size(), v.verifier_id.data(), v.verifier_id.size(),
                                 v.w0.data(), v.w0.size(), v.w1.data(), v.w1.size()),
              CHIP_NO_ERROR);
    ASSERT_EQ(verifier.BeginVerifier(v.verifier_id.data(), v.verifier_id.size(), v.prover_id.data(),
                                     v.prover_id.size(), v.w0.data(), v.w0.size(), v.L.data(), v.L.size()),
              CHIP_NO_ERROR);

    uint8_t X[65], Y[65], cP[32], cV[32], key_p[32], key_v[32];
    size_t X_len = sizeof(X), Y_len = sizeof(Y), cP_len = sizeof(cP), cV_len = sizeof(cV);
    // Queuing x just before round one makes the scalar that round one draws equal the vector's x.
    // The same is done for y before the verifier's round one.
    vumo_test::TestDrbg::Script(v.x);
    ASSERT_EQ(prover.ComputeRoundOne(nullptr, 0, X, &X_len), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(X, X_len), to_hex(v.X));
    vumo_test::TestDrbg::Script(v.y);
    ASSERT_EQ(verifier.ComputeRoundOne(X, X_len, Y, &Y_len), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(Y, Y_len), to_hex(v.Y));
    // The verifier computes its confirmation from X, and the prover from Y. Each returns a 32-byte
    // MAC.
    ASSERT_EQ(verifier.ComputeRoundTwo(X, X_len, cV, &cV_len), CHIP_NO_ERROR);
    ASSERT_EQ(prover.ComputeRoundTwo(Y, Y_len, cP, &cP_len), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(cP, cP_len), to_hex(v.prover_confirmation));
    EXPECT_EQ(to_hex(cV, cV_len), to_hex(v.verifier_confirmation));

    // No keys before the other side's confirmation is checked.
    size_t key_p_len = sizeof(key_p), key_v_len = sizeof(key_v);
    EXPECT_EQ(verifier.GetKeys(key_v, &key_v_len), CHIP_ERROR_INCORRECT_STATE);
    // Each side checks the other's MAC. Only after that check succeeds does GetKeys release the
    // shared key, which must then equal the vector's on both sides.
    ASSERT_EQ(verifier.KeyConfirm(cP, cP_len), CHIP_NO_ERROR);
    ASSERT_EQ(prover.KeyConfirm(cV, cV_len), CHIP_NO_ERROR);
    ASSERT_EQ(prover.GetKeys(key_p, &key_p_len), CHIP_NO_ERROR);
    ASSERT_EQ(verifier.GetKeys(key_v, &key_v_len), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(key_p, key_p_len), to_hex(v.shared_key));
    EXPECT_EQ(to_hex(key_v, key_v_len), to_hex(v.shared_key));
  }
};

TEST_F(Spake2p, Rfc9383TestVectors) { RunAndCheck(Rfc9383()); }

// Runs the whole Matter chain: passcode and salt to w0, w1 and L, then the protocol with the
// recorded scalars, then session keys from the shared key.
TEST_F(Spake2p, MatterPasscodeSessionKnownAnswer) {
  const Vector v = MatterSession();
  // From the passcode to the device's stored verifier.
  const Bytes salt = from_hex(kMatterSalt);
  uint8_t w0[32], w1[32];
  // 1000 iterations is the lowest count Generate accepts, as the limits test below shows.
  ASSERT_EQ(ComputeW0W1(1000, vumo_test::span_of(salt), 20202021, w0, w1), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(w0, 32), to_hex(v.w0));
  EXPECT_EQ(to_hex(w1, 32), to_hex(v.w1));
  Spake2pVerifier verifier;
  // Generate runs the passcode derivation again and also computes L, which must equal the
  // vector's.
  ASSERT_EQ(verifier.Generate(1000, vumo_test::span_of(salt), 20202021), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(verifier.mL, sizeof(verifier.mL)), to_hex(v.L));

  RunAndCheck(v);

  // The session keys: HKDF(Ke, "SessionKeys") = I2R, R2I, attestation challenge.
  uint8_t session[48];
  // 48 bytes, split as three 16-byte keys; the salt is null with length 0.
  HKDF_sha hkdf;
  // sizeof(info) - 1 drops the trailing NUL, so the info is the 11 characters of "SessionKeys".
  const char info[] = "SessionKeys";
  ASSERT_EQ(hkdf.HKDF_SHA256(v.shared_key.data(), v.shared_key.size(), nullptr, 0,
                             reinterpret_cast<const uint8_t*>(info), sizeof(info) - 1, session, sizeof(session)),
            CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(session, 48),
            "7bfb710401c3bfc05e5deae2e1aaff23" "79a70735b22d5aa3bb9eda2ebec53164" "31283bc494d67acacbb963a067765445");
}

// The stored verifier comes from 20202021, and the prover's w0 and w1 from 20202022. Every round
// still succeeds; the mismatch appears only at key confirmation, where both sides fail and no keys
// are released.
TEST_F(Spake2p, AWrongPasscodeFailsTheConfirmation) {
  const Bytes salt = from_hex(kMatterSalt);
  Spake2pVerifier stored;
  ASSERT_EQ(stored.Generate(1000, vumo_test::span_of(salt), 20202021), CHIP_NO_ERROR);
  uint8_t w0[32], w1[32];
  ASSERT_EQ(ComputeW0W1(1000, vumo_test::span_of(salt), 20202022, w0, w1), CHIP_NO_ERROR);

  // Both sides share the same 32-byte context, so the only difference between them is the
  // passcode.
  const uint8_t context[32] = {};
  Spake2p_P256_SHA256_HKDF_HMAC prover, verifier;
  ASSERT_EQ(prover.Init(context, sizeof(context)), CHIP_NO_ERROR);
  ASSERT_EQ(verifier.Init(context, sizeof(context)), CHIP_NO_ERROR);
  ASSERT_EQ(prover.BeginProver(nullptr, 0, nullptr, 0, w0, 32, w1, 32), CHIP_NO_ERROR);
  ASSERT_EQ(verifier.BeginVerifier(nullptr, 0, nullptr, 0, stored.mW0, 32, stored.mL, 65), CHIP_NO_ERROR);
  uint8_t X[65], Y[65], cP[32], cV[32];
  size_t X_len = 65, Y_len = 65, cP_len = 32, cV_len = 32;
  // No scalars are queued, so x and y come from the test source's SHA-256 counter stream.
  ASSERT_EQ(prover.ComputeRoundOne(nullptr, 0, X, &X_len), CHIP_NO_ERROR);
  ASSERT_EQ(verifier.ComputeRoundOne(X, X_len, Y, &Y_len), CHIP_NO_ERROR);
  ASSERT_EQ(verifier.ComputeRoundTwo(X, X_len, cV, &cV_len), CHIP_NO_ERROR);
  ASSERT_EQ(prover.ComputeRoundTwo(Y, Y_len, cP, &cP_len), CHIP_NO_ERROR);
  // A wrong confirmation MAC is reported as an internal error on both sides.
  EXPECT_EQ(verifier.KeyConfirm(cP, cP_len), CHIP_ERROR_INTERNAL);
  EXPECT_EQ(prover.KeyConfirm(cV, cV_len), CHIP_ERROR_INTERNAL);
  uint8_t key[32];
  size_t key_len = sizeof(key);
  EXPECT_EQ(verifier.GetKeys(key, &key_len), CHIP_ERROR_INCORRECT_STATE);
}

TEST_F(Spake2p, VerifierRefusesSharesThatAreNoPointOrCancelTheBlinding) {
  const Vector v = MatterSession();
  // A fresh verifier for each call, so every share is tried from the same freshly started state.
  auto verifier_round_one = [&](const Bytes& X) {
    Spake2p_P256_SHA256_HKDF_HMAC verifier;
    EXPECT_EQ(verifier.Init(v.context.data(), v.context.size()), CHIP_NO_ERROR);
    EXPECT_EQ(verifier.BeginVerifier(nullptr, 0, nullptr, 0, v.w0.data(), 32, v.L.data(), 65), CHIP_NO_ERROR);
    uint8_t Y[65];
    size_t Y_len = sizeof(Y);
    return verifier.ComputeRoundOne(X.data(), X.size(), Y, &Y_len);
  };
  Bytes off_curve = v.X;
  // Flipping a bit in y's last byte puts the point off the curve.
  off_curve[64] ^= 1;
  EXPECT_EQ(verifier_round_one(off_curve), CHIP_ERROR_INVALID_ARGUMENT);
  // A 64-byte share, one byte short of an uncompressed point, is refused.
  EXPECT_EQ(verifier_round_one(Bytes(v.X.begin(), v.X.end() - 1)), CHIP_ERROR_INVALID_ARGUMENT);
  // X = w0 * M (a prover's x of 0) would make Z the point at infinity.
  EXPECT_EQ(verifier_round_one(W0TimesM(v.w0)), CHIP_ERROR_INVALID_ARGUMENT);

  // Round two before round one is refused.
  Spake2p_P256_SHA256_HKDF_HMAC early;
  // Init alone, with neither BeginVerifier nor round one before round two.
  ASSERT_EQ(early.Init(v.context.data(), v.context.size()), CHIP_NO_ERROR);
  uint8_t out[32];
  size_t len = sizeof(out);
  EXPECT_EQ(early.ComputeRoundTwo(v.X.data(), v.X.size(), out, &len), CHIP_ERROR_INCORRECT_STATE);
}

// Salts of 15 and 33 bytes are refused, as are 999 and 100001 iterations. A 16-byte salt with 1000
// iterations is accepted and must round-trip through serialisation with L unchanged.
TEST_F(Spake2p, VerifierGenerationKeepsThePasscodeSessionLimits) {
  const Bytes salt16(16, 1), salt15(15, 1), salt33(33, 1), salt32(32, 1);
  Spake2pVerifier verifier;
  EXPECT_EQ(verifier.Generate(1000, vumo_test::span_of(salt15), 20202021), CHIP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(verifier.Generate(1000, vumo_test::span_of(salt33), 20202021), CHIP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(verifier.Generate(999, vumo_test::span_of(salt16), 20202021), CHIP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(verifier.Generate(100001, vumo_test::span_of(salt32), 20202021), CHIP_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(verifier.Generate(1000, vumo_test::span_of(salt16), 20202021), CHIP_NO_ERROR);
  uint8_t serialized[kSpake2p_VerifierSerialized_Length];
  MutableByteSpan out(serialized);
  ASSERT_EQ(verifier.Serialize(out), CHIP_NO_ERROR);
  Spake2pVerifier restored;
  ASSERT_EQ(restored.Deserialize(out), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(restored.mL, 65), to_hex(verifier.mL, 65));
  // A 96-byte span, shorter than the serialized form, is refused.
  EXPECT_EQ(restored.Deserialize(ByteSpan(serialized, 96)), CHIP_ERROR_INVALID_ARGUMENT);
}

}  // namespace
