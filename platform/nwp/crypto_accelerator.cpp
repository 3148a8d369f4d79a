// The NWP's crypto accelerator: AES (CBC, ECB, CTR; encrypt and decrypt),
// ECDSA signing on P-224 and P-256 with the message hashed by SHA-256, -384
// or -512 and the signature DER-encoded, and key wrapping
// (crypto_wrapping.h). Every operation takes a plain or a wrapped key.
//
// Signatures are deterministic (RFC 6979): the same key and message give
// the same signature, on every run.
//
// Latencies: a command's overhead, plus the engine's own time: AES 20 µs
// to load the key and 1 µs per 16-byte block; ECDSA 1 µs per 64 bytes
// hashed and a fixed scalar multiplication (P-224 2.9 ms, P-256 3.6 ms);
// wrapping 60 µs and 1 µs per 16 bytes. A refused request costs the
// overhead only.
#include <cstring>

#include "crypto_wrapping.h"
#include "features.h"
#include "mbedtls/aes.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/md.h"
#include "nwp/crypto_faults.h"
#include "sl_status.h"

namespace nwp_sim {

// Shared by every crypto handler here; a function-local static, built on first use, so whoever
// sets its flags and the handlers read the same object.
CryptoFaults& crypto_faults() {
  static CryptoFaults faults;
  return faults;
}

namespace {

// Engine costs in core cycles; the latency functions at the end add them to
// kCommandOverheadCycles.
constexpr uint64_t kAesSetupCycles = cycles_from_us(20);
constexpr uint64_t kAesCyclesPerBlock = cycles_from_us(1);
constexpr uint64_t kHashCyclesPer64Bytes = cycles_from_us(1);
constexpr uint64_t kSignP224Cycles = cycles_from_us(2900);
constexpr uint64_t kSignP256Cycles = cycles_from_us(3600);
constexpr uint64_t kWrapSetupCycles = cycles_from_us(60);
constexpr uint64_t kWrapCyclesPerBlock = cycles_from_us(1);

// A request's fixed part and the bytes after it, which must be exactly
// `expected` long.
template <typename T>
const uint8_t* body(const Request& request, T& fields, size_t (*expected)(const T&)) {
  if (!request_fields(request, fields)) return nullptr;
  // Exact match both ways: with message_length 32, a payload of sizeof(T) + 31 or + 33 bytes is
  // refused, so the handlers may read exactly that many bytes after the returned pointer.
  if (request.payload.size() != sizeof(T) + expected(fields)) return nullptr;
  return request.payload.data() + sizeof(T);
}

size_t aes_body(const NwpAesRequest& r) { return r.message_length; }
size_t ecdsa_body(const NwpEcdsaRequest& r) { return r.message_length; }
size_t wrap_body(const NwpWrapRequest& r) { return r.key_length; }

WrapIv iv_of(const uint8_t (&bytes)[NWP_WRAP_IV_BYTES]) {
  WrapIv iv;
  std::memcpy(iv.data(), bytes, iv.size());
  return iv;
}

// The plain key of a request, or the status that refuses it.
uint32_t plain_key(Nwp& nwp, uint8_t form, const uint8_t* key, size_t key_length, size_t key_size,
                   const WrapIv& wrap_iv, std::vector<uint8_t>& out) {
  // Checked first for both forms, so an oversized key_length is refused whatever the form byte
  // says.
  if (key_length > NWP_WRAPPED_KEY_BYTES) return SL_STATUS_INVALID_PARAMETER;
  if (form == NWP_KEY_PLAIN) {
    // A plain key must match the algorithm exactly: key_size 24 with key_length 16 is refused.
    if (key_length != key_size) return SL_STATUS_INVALID_PARAMETER;
    out.assign(key, key + key_length);
    return SL_STATUS_OK;
  }
  // The key's shape is checked before the fault flag, so a malformed wrapped key reports
  // INVALID_PARAMETER even with wrapping disabled.
  if (form != NWP_KEY_WRAPPED || key_length != NWP_WRAPPED_KEY_BYTES) return SL_STATUS_INVALID_PARAMETER;
  if (crypto_faults().no_wrapping) return SL_STATUS_SI91X_NO_KEY_WRAPPING;
  // Under this device's secret and the request's IV; unwrap_key refuses a block whose bytes past
  // key_size do not decrypt to zeros, which becomes INVALID_KEY.
  auto unwrapped = unwrap_key(nwp.identity().wrapping_secret, wrap_iv, key, key_length, key_size);
  if (!unwrapped) return SL_STATUS_SI91X_INVALID_KEY;
  out = std::move(*unwrapped);
  return SL_STATUS_OK;
}

Reply aes(Nwp& nwp, const Request& request) {
  NwpAesRequest fields;
  const uint8_t* bytes = body(request, fields, aes_body);
  if (bytes == nullptr) return {SL_STATUS_SI91X_MALFORMED_PACKET, {}};
  // Framing is checked before the injected failure, so the fail flag affects only well-formed
  // requests.
  if (crypto_faults().fail) return {SL_STATUS_SI91X_CRYPTO_FAILED, {}};
  bool known_mode = fields.mode == NWP_AES_CBC || fields.mode == NWP_AES_ECB || fields.mode == NWP_AES_CTR;
  bool known_direction = fields.direction == NWP_AES_ENCRYPT || fields.direction == NWP_AES_DECRYPT;
  bool key_size_ok = fields.key_size == 16 || fields.key_size == 24 || fields.key_size == 32;
  // Every mode, CTR included, needs whole 16-byte blocks; a zero length passes these checks.
  if (!known_mode || !known_direction || !key_size_ok || fields.message_length % 16 != 0) {
    return {SL_STATUS_INVALID_PARAMETER, {}};
  }
  std::vector<uint8_t> key;
  uint32_t status =
      plain_key(nwp, fields.key_form, fields.key, fields.key_length, fields.key_size, iv_of(fields.wrap_iv), key);
  if (status != SL_STATUS_OK) return {status, {}};
  const uint8_t* message = bytes;
  std::vector<uint8_t> out(fields.message_length);
  bool decrypt = fields.direction == NWP_AES_DECRYPT && fields.mode != NWP_AES_CTR;  // CTR runs the cipher forward
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  unsigned bits = fields.key_size * 8u;
  // Only CBC and ECB decryption use the inverse key schedule; every other case, CTR decryption
  // included, sets the encryption schedule.
  int rc = decrypt ? mbedtls_aes_setkey_dec(&ctx, key.data(), bits) : mbedtls_aes_setkey_enc(&ctx, key.data(), bits);
  // The CTR call takes no direction, so for CTR, encrypt and decrypt give the same output.
  int mode = fields.direction == NWP_AES_ENCRYPT ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
  uint8_t iv[16];
  // A copy, since mbedtls advances the IV in place (CBC chaining, CTR counter).
  std::memcpy(iv, fields.iv, sizeof iv);
  if (rc == 0 && fields.mode == NWP_AES_CBC) {
    rc = mbedtls_aes_crypt_cbc(&ctx, mode, out.size(), iv, message, out.data());
  } else if (rc == 0 && fields.mode == NWP_AES_ECB) {
    // Block by block, stopping at the first error: 48 bytes take calls at offsets 0, 16 and 32.
    for (size_t i = 0; rc == 0 && i < out.size(); i += 16) rc = mbedtls_aes_crypt_ecb(&ctx, mode, message + i, out.data() + i);
  } else if (rc == 0) {
    size_t offset = 0;
    uint8_t stream[16];
    rc = mbedtls_aes_crypt_ctr(&ctx, out.size(), &offset, iv, stream, message, out.data());
  }
  mbedtls_aes_free(&ctx);
  // Reached on every path after plain_key succeeded, so the key is cleared on error too.
  wipe(key);
  if (rc != 0) return {SL_STATUS_SI91X_CRYPTO_FAILED, {}};
  return {SL_STATUS_OK, std::move(out)};
}

// The blinding source of the signature's scalar multiplication: the nonce
// itself comes from RFC 6979, so any fixed sequence keeps the run
// repeatable.
int blinding_bytes(void* state, unsigned char* out, size_t length) {
  // Each byte advances the 64-bit state one step of a linear congruential recurrence and takes its
  // top 8 bits; the same seed gives the same bytes.
  auto* x = static_cast<uint64_t*>(state);
  for (size_t i = 0; i < length; i++) {
    *x = *x * 6364136223846793005u + 1442695040888963407u;
    out[i] = static_cast<uint8_t>(*x >> 56);
  }
  return 0;
}

Reply ecdsa_sign(Nwp& nwp, const Request& request) {
  NwpEcdsaRequest fields;
  const uint8_t* bytes = body(request, fields, ecdsa_body);
  if (bytes == nullptr) return {SL_STATUS_SI91X_MALFORMED_PACKET, {}};
  if (crypto_faults().fail) return {SL_STATUS_SI91X_CRYPTO_FAILED, {}};
  mbedtls_md_type_t md = fields.sha_mode == NWP_SHA_256   ? MBEDTLS_MD_SHA256
                         : fields.sha_mode == NWP_SHA_384 ? MBEDTLS_MD_SHA384
                         : fields.sha_mode == NWP_SHA_512 ? MBEDTLS_MD_SHA512
                                                          : MBEDTLS_MD_NONE;
  mbedtls_ecp_group_id curve = fields.curve == NWP_ECC_SECP224R1   ? MBEDTLS_ECP_DP_SECP224R1
                               : fields.curve == NWP_ECC_SECP256R1 ? MBEDTLS_ECP_DP_SECP256R1
                                                                   : MBEDTLS_ECP_DP_NONE;
  if (md == MBEDTLS_MD_NONE || curve == MBEDTLS_ECP_DP_NONE) return {SL_STATUS_INVALID_PARAMETER, {}};
  // Private scalar size: 28 bytes for P-224, 32 for P-256; a plain key must be exactly that long.
  size_t key_size = curve == MBEDTLS_ECP_DP_SECP224R1 ? 28 : 32;
  std::vector<uint8_t> key;
  uint32_t status = plain_key(nwp, fields.key_form, fields.key, fields.key_length, key_size, iv_of(fields.wrap_iv), key);
  if (status != SL_STATUS_OK) return {status, {}};
  uint8_t hash[MBEDTLS_MD_MAX_SIZE];
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
  // hash holds the largest digest; only mbedtls_md_get_size(info) bytes of it (32, 48 or 64) are
  // passed to the signer.
  int rc = mbedtls_md(info, bytes, fields.message_length, hash);
  mbedtls_ecdsa_context ctx;
  mbedtls_ecdsa_init(&ctx);
  if (rc == 0) rc = mbedtls_ecp_group_load(&ctx.grp, curve);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&ctx.d, key.data(), key.size());
  wipe(key);
  // An out-of-range scalar (zero, or not below the group order) leaves rc at 0 and valid_key
  // false, which the end reports as INVALID_KEY rather than CRYPTO_FAILED.
  bool valid_key = rc == 0 && mbedtls_ecp_check_privkey(&ctx.grp, &ctx.d) == 0;
  // Sized for the largest DER signature on a 256-bit curve, which covers P-224; trimmed to the
  // written length after signing.
  std::vector<uint8_t> signature(MBEDTLS_ECDSA_MAX_SIG_LEN(256));
  size_t length = 0;
  // Reseeded to the same value for each request, so the blinding bytes repeat from call to call.
  uint64_t blinding = 0x5EED5EED;
  if (valid_key) {
    rc = mbedtls_ecdsa_write_signature(&ctx, md, hash, mbedtls_md_get_size(info), signature.data(), &length,
                                       blinding_bytes, &blinding);
  }
  mbedtls_ecdsa_free(&ctx);
  if (rc == 0 && !valid_key) return {SL_STATUS_SI91X_INVALID_KEY, {}};
  if (rc != 0) return {SL_STATUS_SI91X_CRYPTO_FAILED, {}};
  signature.resize(length);
  return {SL_STATUS_OK, std::move(signature)};
}

Reply wrap(Nwp& nwp, const Request& request) {
  NwpWrapRequest fields;
  const uint8_t* bytes = body(request, fields, wrap_body);
  if (bytes == nullptr) return {SL_STATUS_SI91X_MALFORMED_PACKET, {}};
  if (crypto_faults().fail) return {SL_STATUS_SI91X_CRYPTO_FAILED, {}};
  if (crypto_faults().no_wrapping) return {SL_STATUS_SI91X_NO_KEY_WRAPPING, {}};
  // padding 1 needs an HMAC mode from SHA-1 through SHA-512 (PKCS#7); padding 0 needs
  // NWP_HMAC_NONE (zeros to 32 bytes); any other padding value is refused.
  bool padded = fields.padding == 1;
  bool mode_fits = padded ? fields.hmac_mode >= NWP_HMAC_SHA_1 && fields.hmac_mode <= NWP_HMAC_SHA_512
                          : fields.padding == 0 && fields.hmac_mode == NWP_HMAC_NONE;
  if (!mode_fits) return {SL_STATUS_INVALID_PARAMETER, {}};
  std::vector<uint8_t> key(bytes, bytes + fields.key_length);
  auto wrapped = wrap_key(nwp.identity().wrapping_secret, iv_of(fields.wrap_iv), key, padded);
  wipe(key);
  // wrap_key refuses an empty key, or an unpadded one over 32 bytes.
  if (!wrapped) return {SL_STATUS_INVALID_PARAMETER, {}};
  // Checked after wrapping: a 20-byte HMAC key pads to 32 bytes, so a response capacity of 16 is
  // refused.
  if (wrapped->size() > request.response_capacity) return {SL_STATUS_INVALID_PARAMETER, {}};
  return {SL_STATUS_OK, std::move(*wrapped)};
}

uint64_t aes_latency(const Request& request) {
  NwpAesRequest fields;
  // Only a framing failure is charged the bare overhead; requests the handler refuses later for
  // mode, key or size still cost the full engine time.
  if (body(request, fields, aes_body) == nullptr) return kCommandOverheadCycles;
  return kCommandOverheadCycles + kAesSetupCycles + fields.message_length / 16 * kAesCyclesPerBlock;
}

uint64_t ecdsa_latency(const Request& request) {
  NwpEcdsaRequest fields;
  if (body(request, fields, ecdsa_body) == nullptr) return kCommandOverheadCycles;
  uint64_t sign = fields.curve == NWP_ECC_SECP224R1 ? kSignP224Cycles : kSignP256Cycles;
  // Hash cost rounds up per 64 bytes, in 64-bit arithmetic: 65 bytes give (65 + 63) / 64 = 2 µs.
  return kCommandOverheadCycles + (uint64_t{fields.message_length} + 63) / 64 * kHashCyclesPer64Bytes + sign;
}

uint64_t wrap_latency(const Request& request) {
  NwpWrapRequest fields;
  if (body(request, fields, wrap_body) == nullptr) return kCommandOverheadCycles;
  // Same rounding per 16 bytes: a 20-byte key costs 60 µs + 2 µs beyond the overhead.
  return kCommandOverheadCycles + kWrapSetupCycles + (uint64_t{fields.key_length} + 15) / 16 * kWrapCyclesPerBlock;
}

}  // namespace

void register_crypto_commands(Nwp& nwp) {
  // Each command runs on the crypto queue with its latency function and a handler that captures
  // nwp by reference, so nwp must outlive the registered commands.
  nwp.register_command(NwpCommandAes, {NwpQueueCrypto, aes_latency, [&nwp](const Request& r) { return aes(nwp, r); }});
  nwp.register_command(NwpCommandEcdsaSign,
                       {NwpQueueCrypto, ecdsa_latency, [&nwp](const Request& r) { return ecdsa_sign(nwp, r); }});
  nwp.register_command(NwpCommandWrapKey, {NwpQueueCrypto, wrap_latency, [&nwp](const Request& r) { return wrap(nwp, r); }});
}

}  // namespace nwp_sim
