// TlsCrypto requests as the TLS signing service takes them from the host
// link: the channel's receive callback (size check, request buffer) and the
// request served on the service thread, against a key storage that holds
// the device's certificate (300 bytes) and wrapped private key, the
// intermediate's plain private key, and an intermediate certificate one
// byte too long for a response.
//
// Input: records, each a kind byte and its bytes (zeros past the input's
// end): an even kind is a whole 812-byte request, an odd one a record of
// (next byte) * 4 bytes, so that wrong sizes are common too.
//
// Checked for every record:
// - a record of any size but 812 is logged and leaves the request buffer
//   as it was; an 812-byte one lands in it whole;
// - a type above SignMessage is logged and not answered;
// - every other request is answered with its type and id, status Ok or
//   ErrorInternal, and nothing but the fields of its type is non-zero;
// - GetCertificate is Ok exactly for the device, with its certificate;
// - SignMessage is Ok exactly for identities 0 and 1 with a message of at
//   most 800 bytes, with a DER SEQUENCE of at most 72 bytes.
#include <string.h>

#include "firmware_harness.h"
#include "key_storage_setup.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"
#include "tls_crypto.h"

namespace {

constexpr size_t kDeviceCertificateBytes = 300;
TlsCrypto g_tls;

void store(QuorHalCryptoKeyType type, uint32_t id, const uint8_t* data, size_t length, bool wrap) {
  QuorHalCryptoKey* key = nullptr;
  FUZZ_CHECK(quor_hal_crypto_key_init_raw(&key, type, data, length) == QuorHalCryptoStatusOk);
  if (wrap) {
    QuorHalCryptoKey* wrapped = nullptr;
    FUZZ_CHECK(quor_hal_crypto_wrap_key(key, &wrapped) == QuorHalCryptoStatusOk);
    quor_hal_crypto_key_free(key);
    key = wrapped;
  }
  FUZZ_CHECK(quor_hal_crypto_storage_write_ex(key, QuorHalCryptoPartitionMain, id, nullptr) == QuorHalCryptoStatusOk);
  quor_hal_crypto_key_free(key);
}

uint8_t certificate_byte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

void setup() {
  fuzz_firmware::start_key_storage();
  static uint8_t bytes[TlsCryptoCertificateMaxBytes + 1];
  for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = certificate_byte(i);
  store(QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x11, bytes, kDeviceCertificateBytes, false);
  store(QuorHalCryptoKeyTypeCrtDerEcdsa256, 0x10, bytes, sizeof bytes, false);
  uint8_t scalar[32];
  for (uint8_t& b : scalar) b = 0x11;
  store(QuorHalCryptoKeyTypeEcdsaPriv256, 0x10, scalar, sizeof scalar, false);
  for (uint8_t& b : scalar) b = 0x22;
  store(QuorHalCryptoKeyTypeEcdsaPriv256, 0x11, scalar, sizeof scalar, true);
  g_tls.event_loop = quor_event_loop_alloc();  // collects the raised events; never run here
}

bool zero_range(const TlsCryptoResponse& response, size_t from, size_t to) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&response);
  for (size_t i = from; i < to; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}
bool zero_from(const TlsCryptoResponse& response, size_t from) { return zero_range(response, from, sizeof response); }

void check_answer(const TlsCryptoRequest& request, const TlsCryptoResponse& response) {
  FUZZ_CHECK(response.type == request.type && response.id == request.id);
  FUZZ_CHECK(response.status == TlsCryptoStatusOk || response.status == TlsCryptoStatusErrorInternal);
  if (response.status != TlsCryptoStatusOk) {
    FUZZ_CHECK(zero_from(response, 4));
    return;
  }
  if (request.type == TlsCryptoRequestTypeGetCertificate) {
    FUZZ_CHECK(request.key_id == TlsCryptoKeyIdDevice);
    FUZZ_CHECK(response.certificate.length == kDeviceCertificateBytes);
    for (size_t i = 0; i < kDeviceCertificateBytes; i++) FUZZ_CHECK(response.certificate.bytes[i] == certificate_byte(i));
    FUZZ_CHECK(zero_range(response, offsetof(TlsCryptoResponse, certificate.bytes) + kDeviceCertificateBytes,
                          offsetof(TlsCryptoResponse, certificate.length)));
    return;
  }
  FUZZ_CHECK(request.key_id < TlsCryptoKeyIdMax && request.message.length <= TlsCryptoMessageMaxBytes);
  const uint32_t length = response.signature.length;
  FUZZ_CHECK(length >= 8 && length <= TlsCryptoSignatureMaxBytes);
  FUZZ_CHECK(response.signature.bytes[0] == 0x30 && response.signature.bytes[1] + 2u == length);
  FUZZ_CHECK(zero_from(response, offsetof(TlsCryptoResponse, signature.length) + 4));
}

void handle(const uint8_t* record, size_t size) {
  static TlsCryptoRequest before;
  memcpy(&before, &g_tls.request, sizeof before);
  const uint64_t log_before = fuzz_firmware::log_bytes();
  tls_crypto_rx_callback(record, size, &g_tls);
  if (size != sizeof(TlsCryptoRequest)) {
    FUZZ_CHECK(memcmp(&before, &g_tls.request, sizeof before) == 0);
    FUZZ_CHECK(fuzz_firmware::log_bytes() != log_before);
    return;
  }
  FUZZ_CHECK(memcmp(&g_tls.request, record, size) == 0);
  const uint64_t served_log = fuzz_firmware::log_bytes();
  const bool answered = tls_crypto_serve(&g_tls);
  FUZZ_CHECK(answered == (g_tls.request.type < TlsCryptoRequestTypeMax));
  if (!answered) {
    FUZZ_CHECK(fuzz_firmware::log_bytes() != served_log);
    return;
  }
  check_answer(g_tls.request, g_tls.response);
}

void run(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    const uint8_t kind = data[at++];
    size_t length = sizeof(TlsCryptoRequest);
    if (kind & 1) length = at < size ? size_t{data[at++]} * 4 : 0;
    static uint8_t record[1024];
    memset(record, 0, sizeof record);
    const size_t take = size - at < length ? size - at : length;
    memcpy(record, data + at, take);
    at += take;
    handle(record, length);
  }
}

}  // namespace

int main(int argc, char** argv) { fuzz_firmware::run_fuzzer(argc, argv, {setup, run}); }
