// The engine API is deprecated in OpenSSL 3 but still the one way for a key
// object to take over the whole one-shot signing operation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "chip_tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace chip_tls {
namespace {

constexpr size_t kMaxSignature = 72;  // DER of a P-256 signature

// Shared with chip_digestsign, which OpenSSL calls with no way to reach the caller's signer; set
// only while handshake runs, so calls to handshake must not overlap.
const Signer* g_signer = nullptr;
size_t g_signatures = 0;

// OpenSSL calls this twice: first with a null buffer to learn the size (the 72-byte bound), then
// with a buffer of *siglen bytes. The whole to-be-signed content goes to the signer unhashed.
// Returning 0 on no answer or an oversized signature makes OpenSSL fail the signing, and so the
// handshake.
int chip_digestsign(EVP_MD_CTX*, unsigned char* sig, size_t* siglen, const unsigned char* tbs, size_t tbslen) {
  if (sig == nullptr) {
    *siglen = kMaxSignature;
    return 1;
  }
  const std::optional<Bytes> signature = (*g_signer)(Bytes(tbs, tbs + tbslen));
  if (!signature || signature->size() > *siglen) return 0;
  std::memcpy(sig, signature->data(), signature->size());
  *siglen = signature->size();
  g_signatures++;
  return 1;
}

EVP_PKEY_METHOD* chip_method() {
  // Built once on first use: the stock EC method is copied so every other operation stays
  // OpenSSL's, and only the one-shot signing is replaced.
  static EVP_PKEY_METHOD* method = [] {
    EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(EVP_PKEY_EC, 0);
    EVP_PKEY_meth_copy(m, EVP_PKEY_meth_find(EVP_PKEY_EC));
    EVP_PKEY_meth_set_digestsign(m, chip_digestsign);
    return m;
  }();
  return method;
}

// With a null method OpenSSL asks which key types the engine serves (only EC); otherwise it asks
// for the method for one nid, and any other nid is refused.
int chip_pkey_meths(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid) {
  static const int kNids[] = {EVP_PKEY_EC};
  if (method == nullptr) {
    *nids = kNids;
    return 1;
  }
  *method = nid == EVP_PKEY_EC ? chip_method() : nullptr;
  return *method != nullptr;
}

ENGINE* chip_engine() {
  // Created and initialised once and kept for the rest of the process.
  static ENGINE* engine = [] {
    ENGINE* e = ENGINE_new();
    ENGINE_set_id(e, "vumo-chip");
    ENGINE_set_name(e, "ECDSA signing by the VUMO chip over the host link");
    ENGINE_set_pkey_meths(e, chip_pkey_meths);
    ENGINE_init(e);
    return e;
  }();
  return engine;
}

// Drains the thread's OpenSSL error queue, appending each error after `what`, so the queue is
// empty for the next step.
std::string openssl_errors(const char* what) {
  std::string text = what;
  unsigned long e;
  char buffer[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buffer, sizeof buffer);
    text += std::string("; ") + buffer;
  }
  return text;
}

// Null when the bytes are not a DER certificate.
X509* certificate(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// A key object with the certificate's public key whose signing is the chip's.
EVP_PKEY* chip_key(X509* cert) {
  // The get0 call adds no reference, the get1 call does, and assign hands that reference to `key`,
  // so freeing `key` also frees `ec`. Binding the engine routes this key's signing to chip_method.
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  EC_KEY* ec = pub ? EVP_PKEY_get1_EC_KEY(pub) : nullptr;
  if (ec == nullptr) return nullptr;
  EVP_PKEY* key = EVP_PKEY_new();
  EVP_PKEY_assign_EC_KEY(key, ec);
  if (EVP_PKEY_set1_engine(key, chip_engine()) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

int connect_loopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result handshake(uint16_t port, const std::string& ca_pem_path, const Bytes& device_der,
                 const Bytes& intermediate_der, const Signer& signer, const std::string& request) {
  Result result;
  // Set before anything can sign, and cleared at the end on every path.
  g_signer = &signer;
  g_signatures = 0;
  X509* device = certificate(device_der);
  X509* intermediate = certificate(intermediate_der);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  EVP_PKEY* key = device ? chip_key(device) : nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  // The first failing condition sets the error, and the cleanup below runs on every path;
  // OpenSSL's free functions accept null.
  if (device == nullptr || intermediate == nullptr) {
    result.error = "the chip's certificates do not parse as DER";
  } else if (key == nullptr) {
    result.error = openssl_errors("no engine key for the device certificate's public key");
  } else if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
             SSL_CTX_load_verify_locations(ctx, ca_pem_path.c_str(), nullptr) != 1 ||
             SSL_CTX_use_certificate(ctx, device) != 1 || SSL_CTX_add1_chain_cert(ctx, intermediate) != 1 ||
             SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    result.error = openssl_errors("the client's certificate, chain or key was refused");
  } else if ((fd = connect_loopback(port)) < 0) {
    result.error = "cannot connect to the server on port " + std::to_string(port);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // The CertificateVerify signature is made inside this call, through chip_digestsign.
    if (SSL_connect(ssl) != 1) {
      result.error = openssl_errors("the handshake failed");
    } else if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
      result.error = openssl_errors("the server took no request (it refused the client's certificate?)");
    } else {
      char buffer[4096];
      int n;
      while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) result.reply.append(buffer, static_cast<size_t>(n));
      if (result.reply.empty()) result.error = openssl_errors("the server closed without a reply");
    }
  }
  // Recorded even on failure, so a caller can tell whether the chip was asked to sign.
  result.signatures = g_signatures;
  if (ssl) SSL_free(ssl);
  if (fd >= 0) close(fd);
  EVP_PKEY_free(key);
  SSL_CTX_free(ctx);
  X509_free(device);
  X509_free(intermediate);
  g_signer = nullptr;
  return result;
}

}  // namespace chip_tls
