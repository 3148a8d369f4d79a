/*
 * Serves the host's TLS requests over the TlsCrypto channel. The link's receive thread only checks
 * a frame's size, copies it into the single request buffer in TlsCrypto and raises the request
 * event. The service thread's event loop then calls tls_crypto_serve, which checks the type,
 * zeroes the response and dispatches through the handler table. The handlers read the identity's
 * key or certificate from the main partition, and the whole 808-byte response is sent back. Each
 * handler frees the key it read on every path, and a dropped request is never answered.
 */
#include "tls_crypto.h"

#include <string.h>

#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"

// Indexed by request type in the same order as the handler table below, so both must follow
// TlsCryptoRequestType.
const char* const tls_crypto_request_names[TlsCryptoRequestTypeMax] = {"GetCertificate", "SignMessage"};

namespace {

constexpr const char* kTag = "TlsCrypto";

// The stored key of `type` for the request's identity, or null (logged).
// A key id outside the two identities is refused without touching storage:
// its slot ids (0x12 and up) belong to no identity.
QuorHalCryptoKey* read_identity_key(const TlsCryptoRequest& request, QuorHalCryptoKeyType type, const char* what) {
  if (request.key_id >= TlsCryptoKeyIdMax) {
    QUOR_LOG_E(kTag, "Request %hu names key id %u; only 0 (intermediate) and 1 (device) exist", request.id,
               static_cast<unsigned>(request.key_id));
    return nullptr;
  }
  // The key id maps onto a slot by offset: key id 0 reads slot 0x10 (intermediate) and key id 1
  // reads slot 0x11 (device).
  const uint32_t storage_id = request.key_id + TlsCryptoKeyStorageIdBase;
  QuorHalCryptoKey* key = nullptr;
  // On success the caller owns the returned key and must free it with quor_hal_crypto_key_free.
  const QuorHalCryptoStatus status = quor_hal_crypto_storage_read(&key, QuorHalCryptoPartitionMain, type, storage_id);
  if (status != QuorHalCryptoStatusOk) {
    QUOR_LOG_E(kTag, "No %s under key id 0x%02lx (key storage status %d); store it with the crypto command", what,
               static_cast<unsigned long>(storage_id), static_cast<int>(status));
    return nullptr;
  }
  return key;
}

TlsCryptoStatus get_certificate(const TlsCryptoRequest& request, TlsCryptoResponse& response) {
  QuorHalCryptoKey* key = read_identity_key(request, QuorHalCryptoKeyTypeCrtDerEcdsa256, "certificate");
  if (key == nullptr) return TlsCryptoStatusErrorInternal;
  TlsCryptoStatus status = TlsCryptoStatusOk;
  // An 800-byte certificate fits and an 801-byte one is refused. The certificate field is then
  // left as serve zeroed it, and only type, status and id carry meaning.
  if (key->length > TlsCryptoCertificateMaxBytes) {
    QUOR_LOG_E(kTag, "Stored certificate of %u bytes does not fit a response (at most %u); store a shorter one",
               static_cast<unsigned>(key->length), static_cast<unsigned>(TlsCryptoCertificateMaxBytes));
    status = TlsCryptoStatusErrorInternal;
  } else {
    memcpy(response.certificate.bytes, key->data, key->length);
    response.certificate.length = key->length;
  }
  quor_hal_crypto_key_free(key);
  return status;
}

TlsCryptoStatus sign_message(const TlsCryptoRequest& request, TlsCryptoResponse& response) {
  // Checked before any storage read, so an oversized length never touches the key. At most 800
  // passes, which also makes the uint16_t cast below exact.
  if (request.message.length > TlsCryptoMessageMaxBytes) {
    QUOR_LOG_E(kTag, "Message length %lu above %u; nothing signed", static_cast<unsigned long>(request.message.length),
               static_cast<unsigned>(TlsCryptoMessageMaxBytes));
    return TlsCryptoStatusErrorInternal;
  }
  QuorHalCryptoKey* key = read_identity_key(request, QuorHalCryptoKeyTypeEcdsaPriv256, "private key");
  if (key == nullptr) return TlsCryptoStatusErrorInternal;
  // Plain and wrapped keys both sign; an unwrapped one only adds a warning.
  if (!quor_hal_crypto_key_is_wrapped(key)) QUOR_LOG_W(kTag, "Using unwrapped private key");
  // Stays ErrorInternal unless the init succeeds, the signing succeeds and the DER length is at
  // most 72.
  TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
  QuorHalCryptoEcdsaSign* sign = nullptr;
  if (quor_hal_crypto_ecdsa_sign_init(&sign, QuorHalCryptoEcdsaModeSha256, key) == QuorHalCryptoStatusOk) {
    // In/out: it goes in as the capacity offered (72 of the 80-byte field) and comes back as the
    // DER signature's actual length.
    size_t length = TlsCryptoSignatureMaxBytes;
    if (quor_hal_crypto_ecdsa_sign(sign, request.message.bytes, static_cast<uint16_t>(request.message.length),
                                   response.signature.bytes, &length) == QuorHalCryptoStatusOk &&
        length <= TlsCryptoSignatureMaxBytes) {
      response.signature.length = static_cast<uint32_t>(length);
      status = TlsCryptoStatusOk;
    }
    // Deinit runs only when init succeeded, and the key is freed on every path after a successful
    // read.
    quor_hal_crypto_ecdsa_sign_deinit(sign);
  }
  quor_hal_crypto_key_free(key);
  return status;
}

typedef TlsCryptoStatus (*TlsCryptoRequestHandler)(const TlsCryptoRequest& request, TlsCryptoResponse& response);
const TlsCryptoRequestHandler tls_crypto_request_handlers[TlsCryptoRequestTypeMax] = {
    get_certificate,
    sign_message,
};

// Runs on the service thread, and event bits other than the request bit are ignored. When serve
// returns false nothing is sent, so the host's own timeout ends its wait. The full 808-byte
// response is sent, and a short send fails the check.
void tls_crypto_custom_event(uint32_t events, void* context) {
  auto* tls = static_cast<TlsCrypto*>(context);
  if (!(events & TlsCryptoCustomEventRequest)) return;
  if (!tls_crypto_serve(tls)) return;
  const size_t sent =
      intercom_tx(tls->channel, reinterpret_cast<const uint8_t*>(&tls->response), sizeof tls->response, QuorWaitForever);
  quor_check(sent == sizeof tls->response);
}

TlsCrypto* tls_crypto_alloc() {
  // The event loop and its callback exist before the channel opens, because the receive callback
  // raises events on tls->event_loop as soon as frames arrive.
  auto* tls = new TlsCrypto{};
  tls->event_loop = quor_event_loop_alloc();
  quor_event_loop_set_custom_event_callback(tls->event_loop, tls_crypto_custom_event, tls);
  auto* intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  tls->channel = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, tls_crypto_rx_callback, tls);
  quor_record_create("tls_crypto", tls);
  return tls;
}

}  // namespace

void tls_crypto_rx_callback(const uint8_t* data, size_t data_size, void* context) {
  auto* tls = static_cast<TlsCrypto*>(context);
  if (data_size != sizeof tls->request) {
    QUOR_LOG_E(kTag, "Request of %u bytes dropped: a request is %u bytes", static_cast<unsigned>(data_size),
               static_cast<unsigned>(sizeof tls->request));
    return;
  }
  // There is one buffer, so a second frame arriving before the first is served replaces it.
  memcpy(&tls->request, data, sizeof tls->request);
  quor_event_loop_set_custom_event(tls->event_loop, TlsCryptoCustomEventRequest);
}

bool tls_crypto_serve(TlsCrypto* tls) {
  const TlsCryptoRequest& request = tls->request;
  TlsCryptoResponse& response = tls->response;
  // The type is checked before it indexes the two-entry handler and name tables. A type of 2 or
  // above is logged and left unanswered.
  if (request.type >= TlsCryptoRequestTypeMax) {
    QUOR_LOG_E(kTag, "Request %hu of unknown type %u dropped; types are 0 (GetCertificate) and 1 (SignMessage)",
               request.id, static_cast<unsigned>(request.type));
    return false;
  }
  // Zeroing first means bytes the handler does not fill go out as zero, even on failure. Type and
  // id are echoed whatever the outcome.
  memset(&response, 0, sizeof response);
  response.type = request.type;
  response.id = request.id;
  const TlsCryptoStatus status = tls_crypto_request_handlers[request.type](request, response);
  response.status = status;
  const char* name = tls_crypto_request_names[request.type];
  if (status == TlsCryptoStatusOk) {
    QUOR_LOG_D(kTag, "%s OK", name);
  } else {
    QUOR_LOG_E(kTag, "%s (%hu) failed with error: %d", name, request.id, static_cast<int>(status));
  }
  return true;
}

int32_t tls_crypto_srv(void* arg) {
  (void)arg;
  TlsCrypto* tls = tls_crypto_alloc();
  quor_event_loop_run(tls->event_loop);
  return 0;
}
