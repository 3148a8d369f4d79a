// Host time of the stack's expensive operations: a device's passcode
// session (SPAKE2+ verifier rounds), the verifier derived from a passcode,
// ECDSA on P-256, and an operational chain check.
#include <benchmark/benchmark.h>
#include <credentials/CHIPCert.h>
#include <crypto/CHIPCryptoPAL.h>
#include <crypto/Spake2p.h>
#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace chip;
using namespace chip::Crypto;

namespace {

// A SHA-256 counter stream: the same bytes every run.
bool BenchRandom(uint8_t* out, size_t len) {
  // The counter is static, so all benchmarks in the process draw from one continuing stream. The
  // bytes are repeatable only for the same order of calls.
  static uint64_t counter = 0;
  // Each 32-byte block is the SHA-256 of the counter's bytes, and the last block is cut short. For
  // example, len 40 takes 32 bytes and then 8.
  for (size_t i = 0; i < len; i += 32) {
    uint8_t block[32];
    // The final 0 argument selects SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(reinterpret_cast<const uint8_t*>(&counter), sizeof(counter), block, 0);
    ++counter;
    std::memcpy(out + i, block, len - i < 32 ? len - i : 32);
  }
  return true;
}

// The verifier and prover benchmarks both use this salt, so the stored verifier and the prover's
// w0/w1 come from the same inputs.
const uint8_t kSalt[16] = {0x53, 0x50, 0x41, 0x4b, 0x45, 0x32, 0x50, 0x20, 0x4b, 0x65, 0x79, 0x20, 0x53, 0x61, 0x6c, 0x74};
const uint8_t kContext[32] = {};

void BM_PasscodeVerifier1000Iterations(benchmark::State& state) {
  SetDrbgSource(BenchRandom);
  for (auto _ : state) {
    Spake2pVerifier verifier;
    // A new verifier is generated in each iteration, so the timing covers the whole derivation
    // from the passcode through 1000 iterations.
    if (verifier.Generate(1000, ByteSpan(kSalt), 20202021) != CHIP_NO_ERROR) state.SkipWithError("Generate failed");
  }
}
BENCHMARK(BM_PasscodeVerifier1000Iterations)->Unit(benchmark::kMillisecond);

// The device's part of a passcode session: both rounds for one prover share.
void BM_Spake2pVerifierRounds(benchmark::State& state) {
  SetDrbgSource(BenchRandom);
  uint8_t w0[32], w1[32];
  // Computed once, outside the timed loop, from the same iteration count, salt and passcode as
  // `stored`, so the prover's share matches the stored verifier.
  ComputeW0W1(1000, ByteSpan(kSalt), 20202021, w0, w1);
  Spake2pVerifier stored;
  stored.Generate(1000, ByteSpan(kSalt), 20202021);
  Spake2p_P256_SHA256_HKDF_HMAC prover;
  // Prover and verifier are set up with the same context bytes.
  prover.Init(kContext, sizeof(kContext));
  prover.BeginProver(nullptr, 0, nullptr, 0, w0, 32, w1, 32);
  uint8_t X[65];
  size_t X_len = sizeof(X);
  // The prover's share X is made once, and every timed iteration reuses it.
  prover.ComputeRoundOne(nullptr, 0, X, &X_len);
  for (auto _ : state) {
    // A fresh verifier in each iteration, because each one runs Init, BeginVerifier with the
    // stored w0 and L, and both rounds once. That full sequence is what gets timed.
    Spake2p_P256_SHA256_HKDF_HMAC verifier;
    uint8_t Y[65], cV[32];
    size_t Y_len = sizeof(Y), cV_len = sizeof(cV);
    if (verifier.Init(kContext, sizeof(kContext)) != CHIP_NO_ERROR ||
        verifier.BeginVerifier(nullptr, 0, nullptr, 0, stored.mW0, 32, stored.mL, 65) != CHIP_NO_ERROR ||
        verifier.ComputeRoundOne(X, X_len, Y, &Y_len) != CHIP_NO_ERROR ||
        verifier.ComputeRoundTwo(X, X_len, cV, &cV_len) != CHIP_NO_ERROR) {
      state.SkipWithError("verifier rounds failed");
    }
  }
}
BENCHMARK(BM_Spake2pVerifierRounds)->Unit(benchmark::kMillisecond);

void BM_EcdsaSign(benchmark::State& state) {
  SetDrbgSource(BenchRandom);
  P256Keypair keypair;
  // Key generation happens outside the loop, so only signing is timed.
  keypair.Initialize(ECPKeyTarget::ECDSA);
  const uint8_t message[64] = {1};
  P256ECDSASignature signature;
  for (auto _ : state) keypair.ECDSA_sign_msg(message, sizeof(message), signature);
}
BENCHMARK(BM_EcdsaSign)->Unit(benchmark::kMillisecond);

void BM_EcdsaVerify(benchmark::State& state) {
  SetDrbgSource(BenchRandom);
  P256Keypair keypair;
  keypair.Initialize(ECPKeyTarget::ECDSA);
  const uint8_t message[64] = {1};
  P256ECDSASignature signature;
  // A single signature is made before the loop, and only its verification is timed.
  keypair.ECDSA_sign_msg(message, sizeof(message), signature);
  for (auto _ : state) {
    if (keypair.Pubkey().ECDSA_validate_msg_signature(message, sizeof(message), signature) != CHIP_NO_ERROR) {
      state.SkipWithError("signature did not verify");
    }
  }
}
BENCHMARK(BM_EcdsaVerify)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> ReadCorpus(const char* name) {
  // At most 1024 bytes are read, and the vector shrinks to the count actually read. A file that
  // cannot be opened gives an empty vector.
  std::vector<uint8_t> bytes(1024);
  const std::string path = std::string(VUMO_MATTER_CERT_CORPUS) + "/" + name;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

// Root, intermediate and node certificate: decode, rebuild each DER to be
// signed, check three signatures.
void BM_NocChainValidation(benchmark::State& state) {
  SetDrbgSource(BenchRandom);
  const std::vector<uint8_t> rcac = ReadCorpus("rcac_tlv");
  const std::vector<uint8_t> noc = ReadCorpus("noc_tlv");
  const std::vector<uint8_t> icac_der = ReadCorpus("icac_der");
  uint8_t icac[Credentials::kMaxCHIPCertLength];
  MutableByteSpan icac_span(icac);
  // The ICAC is converted from DER once, outside the timed loop. If the conversion fails, for
  // example because the file is missing, the benchmark is skipped rather than timing a failing
  // chain.
  if (Credentials::ConvertX509CertToChipCert(ByteSpan(icac_der.data(), icac_der.size()), icac_span) != CHIP_NO_ERROR) {
    state.SkipWithError("the corpus's certificates are missing or changed");
    return;
  }
  for (auto _ : state) {
    // The fabric and node ids that validation outputs are not used.
    uint64_t fabric = 0, node = 0;
    if (Credentials::ValidateChipNOCChain(ByteSpan(noc.data(), noc.size()), icac_span,
                                          ByteSpan(rcac.data(), rcac.size()), fabric, node) != CHIP_NO_ERROR) {
      state.SkipWithError("chain did not validate");
    }
  }
}
BENCHMARK(BM_NocChainValidation)->Unit(benchmark::kMillisecond);

}  // namespace
