/*
 * Derives an AES-256 key from a 32-byte secret and an IV with HKDF-SHA-256 and uses it in CBC mode
 * to wrap and unwrap keys, wiping buffers that held key material. wrap_key pads the key (PKCS#7,
 * or zeros up to 32 bytes) and encrypts it through cbc; unwrap_key decrypts a 32-byte block
 * through cbc and keeps the first key_size bytes only if every later byte came out zero. cbc
 * derives the key again on each call, so unwrapping needs the same secret and IV as wrapping.
 */
#include "crypto_wrapping.h"

#include <cstring>

#include "mbedtls/aes.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"

namespace nwp_sim {
namespace {

constexpr char kSalt[] = "VUMO NWP key wrapping";
constexpr char kInfo[] = "AES-256-CBC wrapping key v1";

void wipe_bytes(void* p, size_t n) {
  // Writes through a volatile pointer so the stores are not dropped as dead writes.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n-- > 0) *v++ = 0;
}

// AES-256-CBC over `data` (a multiple of 16) in place, with the derived key.
bool cbc(const std::array<uint8_t, 32>& secret, const WrapIv& iv, bool encrypt, std::vector<uint8_t>& data) {
  uint8_t key[32];
  // HKDF info is kInfo without its terminating NUL followed by the IV bytes, so a different IV
  // yields a different AES key.
  uint8_t info[sizeof kInfo - 1 + NWP_WRAP_IV_BYTES];
  std::memcpy(info, kInfo, sizeof kInfo - 1);
  std::memcpy(info + sizeof kInfo - 1, iv.data(), iv.size());
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  bool ok = mbedtls_hkdf(sha256, reinterpret_cast<const uint8_t*>(kSalt), sizeof kSalt - 1, secret.data(), secret.size(),
                         info, sizeof info, key, sizeof key) == 0;
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  if (ok) {
    ok = (encrypt ? mbedtls_aes_setkey_enc(&aes, key, 256) : mbedtls_aes_setkey_dec(&aes, key, 256)) == 0;
  }
  if (ok) {
    uint8_t chain[16];
    // mbedtls overwrites the IV buffer while chaining, so a copy keeps the caller's IV intact.
    std::memcpy(chain, iv.data(), sizeof chain);
    std::vector<uint8_t> out(data.size());
    ok = mbedtls_aes_crypt_cbc(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, data.size(), chain,
                               data.data(), out.data()) == 0;
    wipe(data);
    data = std::move(out);
  }
  mbedtls_aes_free(&aes);
  wipe_bytes(key, sizeof key);
  return ok;
}

}  // namespace

void wipe(std::vector<uint8_t>& bytes) { wipe_bytes(bytes.data(), bytes.size()); }

std::optional<std::vector<uint8_t>> wrap_key(const std::array<uint8_t, 32>& secret, const WrapIv& iv,
                                             const std::vector<uint8_t>& key, bool padded) {
  if (key.empty() || (!padded && key.size() > NWP_WRAPPED_KEY_BYTES)) return std::nullopt;
  std::vector<uint8_t> block;
  block.reserve(key.size() + 16);  // no reallocation leaves a copy of the key behind
  block.assign(key.begin(), key.end());
  if (padded) {
    // PKCS#7 always adds 1 to 16 bytes: a 16-byte key gets a full block of sixteen 16s, a 20-byte
    // key twelve 12s.
    size_t pad = 16 - key.size() % 16;
    block.resize(key.size() + pad, static_cast<uint8_t>(pad));
  } else {
    block.resize(NWP_WRAPPED_KEY_BYTES, 0);
  }
  if (!cbc(secret, iv, true, block)) return std::nullopt;
  return block;
}

std::optional<std::vector<uint8_t>> unwrap_key(const std::array<uint8_t, 32>& secret, const WrapIv& iv,
                                               const uint8_t* wrapped, size_t wrapped_length, size_t key_size) {
  if (wrapped_length != NWP_WRAPPED_KEY_BYTES || key_size == 0 || key_size > NWP_WRAPPED_KEY_BYTES) {
    return std::nullopt;
  }
  std::vector<uint8_t> block(wrapped, wrapped + wrapped_length);
  if (!cbc(secret, iv, false, block)) return std::nullopt;
  bool padding_clean = true;
  for (size_t i = key_size; i < block.size(); i++) padding_clean &= block[i] == 0;
  if (!padding_clean) {
    wipe(block);
    return std::nullopt;
  }
  wipe_bytes(block.data() + key_size, block.size() - key_size);
  block.resize(key_size);
  return block;
}

}  // namespace nwp_sim
