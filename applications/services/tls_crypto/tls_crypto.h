// TLS signing for the host (channel TlsCrypto): the host's TLS connections
// authenticate the device with a certificate chain whose private keys live
// only in this chip's key storage. On request the service returns a stored
// DER certificate, or signs a message with a stored ECDSA P-256 private key
// (plain or wrapped by this chip) and returns the signature; the private
// keys are never sent.
//
// Two identities: TlsCryptoKeyId k selects key-storage id k + 0x10 in the
// main partition (0x10 the intermediate, 0x11 the device), the private key
// as QuorHalCryptoKeyTypeEcdsaPriv256, the certificate as
// QuorHalCryptoKeyTypeCrtDerEcdsa256.
//
// One thread ("TlsCryptoSrv") owns the service. The host link's receive
// thread only copies a request into the single request buffer and raises
// TlsCryptoCustomEventRequest; the service thread answers it. The host keeps
// at most one request outstanding: a second one arriving before the first
// is served overwrites it and only one is answered.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quor/core/event_loop.h"

struct IntercomChannel;

// ---- host protocol (one byte each on the wire, little-endian fields) ----

enum TlsCryptoRequestType : uint8_t {
  TlsCryptoRequestTypeGetCertificate = 0,
  TlsCryptoRequestTypeSignMessage = 1,
  TlsCryptoRequestTypeMax = 2,
};

enum TlsCryptoKeyId : uint8_t {
  TlsCryptoKeyIdIntermediate = 0,
  TlsCryptoKeyIdDevice = 1,
  TlsCryptoKeyIdMax = 2,
};

// The service answers Ok or ErrorInternal; ErrorTimeout is the host's own.
enum TlsCryptoStatus : uint8_t {
  TlsCryptoStatusOk = 0,
  TlsCryptoStatusErrorTimeout = 1,
  TlsCryptoStatusErrorInternal = 2,
  TlsCryptoStatusMax = 3,
};

constexpr size_t TlsCryptoMessageMaxBytes = 800;
constexpr size_t TlsCryptoCertificateMaxBytes = 800;
constexpr size_t TlsCryptoSignatureFieldBytes = 80;
constexpr size_t TlsCryptoSignatureMaxBytes = 72;  // DER of a P-256 signature
constexpr uint32_t TlsCryptoKeyStorageIdBase = 0x10;

// Host to chip, exactly 812 bytes.
struct __attribute__((packed)) TlsCryptoRequest {
  uint8_t type;  // TlsCryptoRequestType
  uint8_t reserved;
  uint16_t id;      // chosen by the host, echoed in the response
  uint8_t key_id;   // TlsCryptoKeyId
  uint8_t reserved1[3];
  struct __attribute__((packed)) {
    uint8_t bytes[TlsCryptoMessageMaxBytes];
    uint32_t length;  // SignMessage: valid bytes, 0..800
  } message;
};
static_assert(sizeof(TlsCryptoRequest) == 812, "a TLS crypto request is 812 bytes on the wire");
static_assert(offsetof(TlsCryptoRequest, id) == 2);
static_assert(offsetof(TlsCryptoRequest, key_id) == 4);
static_assert(offsetof(TlsCryptoRequest, message.bytes) == 8);
static_assert(offsetof(TlsCryptoRequest, message.length) == 808);

// Chip to host, always 808 bytes. When `status` is not Ok only type,
// status and id carry meaning; bytes a response's type does not fill are
// zero.
struct __attribute__((packed)) TlsCryptoResponse {
  uint8_t type;    // copied from the request
  uint8_t status;  // TlsCryptoStatus
  uint16_t id;     // copied from the request
  union __attribute__((packed)) {
    struct __attribute__((packed)) {
      uint8_t bytes[TlsCryptoCertificateMaxBytes];  // DER
      uint32_t length;
    } certificate;
    struct __attribute__((packed)) {
      uint8_t bytes[TlsCryptoSignatureFieldBytes];  // DER: SEQUENCE { r, s }
      uint32_t length;
      uint8_t rest[720];
    } signature;
  };
};
static_assert(sizeof(TlsCryptoResponse) == 808, "a TLS crypto response is 808 bytes on the wire");
static_assert(offsetof(TlsCryptoResponse, certificate.bytes) == 4);
static_assert(offsetof(TlsCryptoResponse, certificate.length) == 804);
static_assert(offsetof(TlsCryptoResponse, signature.bytes) == 4);
static_assert(offsetof(TlsCryptoResponse, signature.length) == 84);

// ---- the service ----

enum TlsCryptoCustomEvent : uint32_t {
  TlsCryptoCustomEventRequest = 1,  // a request waits in the request buffer
};

struct TlsCrypto {
  QuorEventLoop* event_loop;
  IntercomChannel* channel;
  TlsCryptoRequest request;
  TlsCryptoResponse response;
};

// Service table entry "TlsCryptoSrv": never returns.
int32_t tls_crypto_srv(void* arg);

// ---- the service's parts, shared with its tests and fuzz target ----

// Names for logs, indexed by TlsCryptoRequestType.
extern const char* const tls_crypto_request_names[TlsCryptoRequestTypeMax];

// The host channel's receive callback (`context` the TlsCrypto): a frame
// of exactly 812 bytes goes to the request buffer and raises the request
// event; any other size is logged and dropped.
void tls_crypto_rx_callback(const uint8_t* data, size_t data_size, void* context);

// Serves the request in `tls->request` into `tls->response`. Returns false
// when the request is not answered (an unknown type, logged); true when
// the response is ready to send.
bool tls_crypto_serve(TlsCrypto* tls);
