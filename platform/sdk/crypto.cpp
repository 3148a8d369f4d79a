// The crypto accelerator's calls: the SDK checks what it can without the
// NWP (pointers, modes, sizes), builds the command with the key inside its
// fixed part and clears that copy of the key once the NWP has answered.
#include <string.h>

#include "chip/nwp_commands.h"
#include "crypto_command.h"
#include "sl_si91x_crypto.h"

namespace {

// Message bytes per AES command: what fits beside the request in the crypto
// queue's buffer, in whole blocks.
constexpr uint16_t kAesPieceBytes = 960;

// Clears a request that held a key; the compiler may not drop it.
void clear(void* p, size_t n) { explicit_bzero(p, n); }

// AES-128, AES-192 and AES-256 key sizes in bytes.
bool valid_aes_key_size(uint32_t size) { return size == 16 || size == 24 || size == 32; }

// The key of a descriptor into a request's key field: the key's form and
// its bytes in use, or false when the descriptor is not one the
// accelerator takes.
bool take_key(const sl_si91x_key_descriptor_t& d, uint32_t plain_size, const uint8_t* bytes, uint8_t (&key)[32],
              uint8_t (&wrap_iv)[NWP_WRAP_IV_BYTES], uint8_t& form, uint16_t& length) {
  // Only slot 0 is taken; any other slot is refused.
  if (d.key_slot != 0) return false;
  // A plain key uses plain_size bytes: the AES key size, or 28 or 32 for the ECDSA curves.
  if (d.key_type == SL_SI91X_TRANSPARENT_KEY) {
    form = NWP_KEY_PLAIN;
    length = static_cast<uint16_t>(plain_size);
  } else if (d.key_type == SL_SI91X_WRAPPED_KEY && d.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) {
    form = NWP_KEY_WRAPPED;
    length = NWP_WRAPPED_KEY_BYTES;
    memcpy(wrap_iv, d.wrap_iv, sizeof wrap_iv);
  } else {
    return false;
  }
  memcpy(key, bytes, length);
  return true;
}

// The next CTR counter block: `blocks` on from `counter`, as a 128-bit
// big-endian number (how the accelerator counts).
void advance_counter(uint8_t (&counter)[16], uint32_t blocks) {
  // Example: counter ending 00 FF, blocks 1: byte 15 sums to 0x100 and becomes 00 with carry 1,
  // then byte 14 becomes 01 and the loop stops as carry is 0; a carry past byte 0 is dropped.
  uint32_t carry = blocks;
  for (int i = 15; i >= 0 && carry != 0; i--) {
    uint32_t sum = counter[i] + (carry & 0xFFu);
    counter[i] = static_cast<uint8_t>(sum);
    // Carry on is the rest of `blocks` shifted down a byte plus this byte's overflow bit.
    carry = (carry >> 8) + (sum >> 8);
  }
}

}  // namespace

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
  bool cbc_or_ctr = config->aes_mode == SL_SI91X_AES_CBC || config->aes_mode == SL_SI91X_AES_CTR;
  if (!cbc_or_ctr && config->aes_mode != SL_SI91X_AES_ECB) return SL_STATUS_INVALID_PARAMETER;
  if (config->encrypt_decrypt != SL_SI91X_AES_ENCRYPT && config->encrypt_decrypt != SL_SI91X_AES_DECRYPT) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  // Whole 16-byte blocks only; a zero-length message passes.
  if (config->msg_length % 16 != 0 || config->msg_length > SL_SI91X_AES_MAX_MSG_LENGTH) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  if (config->msg_length > 0 && config->msg == nullptr) return SL_STATUS_NULL_POINTER;
  // ECB takes no IV; request.iv then stays zero.
  if (cbc_or_ctr && config->iv == nullptr) return SL_STATUS_NULL_POINTER;
  const sl_si91x_key_descriptor_t& d = config->key_config.b0;
  if (!valid_aes_key_size(d.key_size)) return SL_STATUS_INVALID_PARAMETER;
  NwpAesRequest request{};
  if (!take_key(d, d.key_size, d.key_buffer, request.key, request.wrap_iv, request.key_form, request.key_length)) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  request.mode = config->aes_mode;
  request.direction = config->encrypt_decrypt;
  request.key_size = static_cast<uint8_t>(d.key_size);
  if (cbc_or_ctr) memcpy(request.iv, config->iv, sizeof request.iv);
  sl_status_t status = SL_STATUS_OK;
  uint16_t done = 0;
  // A do-while, so a zero-length message still sends one command, after which the piece == 0 test
  // ends the loop.
  do {
    // Example: 2000 bytes go as pieces of 960, 960 and 80.
    uint16_t piece = static_cast<uint16_t>(config->msg_length - done > kAesPieceBytes ? kAesPieceBytes
                                                                                      : config->msg_length - done);
    request.message_length = piece;
    const uint8_t* in = config->msg != nullptr ? config->msg + done : nullptr;
    status = sl_crypto_command(NwpCommandAes, &request, sizeof request, in, piece, output + done, piece,
                               SL_SI91X_CRYPTO_TIMEOUT_MS);
    // On the first failure the loop stops; earlier pieces are already in output.
    if (status != SL_STATUS_OK || piece == 0) break;
    // The next piece goes on where this one stopped.
    if (config->aes_mode == SL_SI91X_AES_CBC) {
      // CBC's next IV is the last ciphertext block of this piece: the output when encrypting, the
      // input when decrypting.
      const uint8_t* chain = config->encrypt_decrypt == SL_SI91X_AES_ENCRYPT ? output + done : in;
      memcpy(request.iv, chain + piece - 16, 16);
    } else if (config->aes_mode == SL_SI91X_AES_CTR) {
      // CTR moves the counter on by this piece's blocks, 60 for a full 960-byte piece.
      advance_counter(request.iv, piece / 16u);
    }
    done = static_cast<uint16_t>(done + piece);
  } while (done < config->msg_length);
  // Cleared on every path out of the loop, failure included, as it holds the key.
  clear(&request, sizeof request);
  return status;
}

sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr || config->private_key == nullptr) return SL_STATUS_NULL_POINTER;
  if (config->msg_length > 0 && config->msg == nullptr) return SL_STATUS_NULL_POINTER;
  if (config->ecdsa_operation != SL_SI91X_ECDSA_GENERATE_SIGN) return SL_STATUS_INVALID_PARAMETER;
  // Key size by curve; any other curve gives 0 and is refused below.
  uint32_t key_size = config->curve_id == SL_SI91X_ECC_SECP224R1   ? 28
                      : config->curve_id == SL_SI91X_ECC_SECP256R1 ? 32
                                                                   : 0;
  uint8_t longest = config->curve_id == SL_SI91X_ECC_SECP224R1 ? 64 : SL_SI91X_ECDSA_MAX_SIGNATURE_LENGTH;
  // A signature_length of 0 means the largest room; the room must hold the curve's longest
  // signature.
  uint8_t room = config->signature_length == 0 ? SL_SI91X_ECDSA_MAX_SIGNATURE_LENGTH : config->signature_length;
  bool sha_known = config->sha_mode >= SL_SI91X_ECDSA_SHA_256 && config->sha_mode <= SL_SI91X_ECDSA_SHA_512;
  if (key_size == 0 || !sha_known || room < longest || config->msg_length > SL_SI91X_ECDSA_MAX_MSG_LENGTH) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  const sl_si91x_key_descriptor_t& d = config->key_config.b0;
  // The caller's key length must match its form: SL_SI91X_WRAPPED_KEY_SIZE for a wrapped key, the
  // curve's size otherwise.
  uint32_t given = d.key_type == SL_SI91X_WRAPPED_KEY ? SL_SI91X_WRAPPED_KEY_SIZE : key_size;
  if (config->private_key_length != given) return SL_STATUS_INVALID_PARAMETER;
  NwpEcdsaRequest request{};
  if (!take_key(d, key_size, config->private_key, request.key, request.wrap_iv, request.key_form, request.key_length)) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  request.curve = config->curve_id == SL_SI91X_ECC_SECP224R1 ? NWP_ECC_SECP224R1 : NWP_ECC_SECP256R1;
  request.sha_mode = config->sha_mode;  // the same numbers on both sides
  request.message_length = static_cast<uint16_t>(config->msg_length);
  uint16_t length = 0;
  // The upto form, since a signature's length varies up to room; length gets the actual length.
  sl_status_t status = sl_crypto_command_upto(NwpCommandEcdsaSign, &request, sizeof request, config->msg,
                                              request.message_length, output, room, &length, SL_SI91X_CRYPTO_TIMEOUT_MS);
  clear(&request, sizeof request);
  // Only on success does signature_length become the signature's length; on failure it keeps the
  // caller's value.
  if (status == SL_STATUS_OK) config->signature_length = static_cast<uint8_t>(length);
  return status;
}

sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
  if (config == nullptr || output == nullptr || config->key_buffer == nullptr) return SL_STATUS_NULL_POINTER;
  if (config->key_type != SL_SI91X_TRANSPARENT_KEY || config->wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  // Padding 1 takes keys up to SL_SI91X_WRAP_MAX_KEY_SIZE with an HMAC mode; padding 0 needs
  // hmac_sha_mode 0 and at most SL_SI91X_WRAPPED_KEY_SIZE; other padding values are refused.
  bool padded = config->padding == 1;
  uint32_t longest = padded ? SL_SI91X_WRAP_MAX_KEY_SIZE : SL_SI91X_WRAPPED_KEY_SIZE;
  bool mode_fits = padded ? config->hmac_sha_mode >= SL_SI91X_HMAC_SHA_1 && config->hmac_sha_mode <= SL_SI91X_HMAC_SHA_512
                          : config->padding == 0 && config->hmac_sha_mode == 0;
  if (!mode_fits || config->key_size == 0 || config->key_size > longest) return SL_STATUS_INVALID_PARAMETER;
  NwpWrapRequest request{};
  request.padding = config->padding;
  request.hmac_mode = config->hmac_sha_mode;  // the same numbers on both sides
  request.key_length = static_cast<uint16_t>(config->key_size);
  memcpy(request.wrap_iv, config->wrap_iv, sizeof request.wrap_iv);
  // Padded output is the next whole 16-byte block above key_size: 32 gives 48, 20 gives 32.
  uint16_t wrapped = static_cast<uint16_t>(padded ? (config->key_size / 16 + 1) * 16 : SL_SI91X_WRAPPED_KEY_SIZE);
  sl_status_t status = sl_crypto_command(NwpCommandWrapKey, &request, sizeof request, config->key_buffer,
                                         request.key_length, output, wrapped, SL_SI91X_CRYPTO_TIMEOUT_MS);
  // After a padded wrap, key_size holds the wrapped length.
  if (status == SL_STATUS_OK && padded) config->key_size = wrapped;
  return status;
}
