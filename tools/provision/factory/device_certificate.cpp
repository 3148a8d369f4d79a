/*
 * Issues a device certificate from a chip's PKCS#10 signing request. The request must be exactly
 * one DER structure, signed by its own key, and carry the same public point the chip stored beside
 * it; the issuer's PEM certificate and key must load and match. The new certificate is v3, with a
 * random positive serial, validity from now for `days` days, end-entity client-auth extensions and
 * an issuer SHA-256 signature, and is returned as DER. Every failure returns an empty vector and
 * sets `error`, and the OpenSSL objects sit in unique_ptrs, so early returns release them.
 */
#include "device_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace provision {

namespace {

// Lets std::unique_ptr release an OpenSSL object through its matching free function.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// A read-only memory BIO that reads the string's bytes in place, so the string must outlive the
// BIO.
Bio memory(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// The request's key as an uncompressed point.
std::vector<uint8_t> public_point(EVP_PKEY* key) {
  // Asks for the size first, then fills the buffer and trims it to the length returned. Either
  // failure gives an empty vector.
  size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", nullptr, 0, &size) != 1) return {};
  std::vector<uint8_t> point(size);
  if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(), point.size(), &size) != 1) return {};
  point.resize(size);
  return point;
}

bool add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  // The value is OpenSSL's text form, such as "critical,CA:FALSE", read with ctx so that "hash"
  // and "keyid" can draw on the subject and the issuer. The extension is appended last and freed
  // when `ext` leaves scope.
  Extension ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

std::vector<uint8_t> certify_device(const std::vector<uint8_t>& csr_der, const std::vector<uint8_t>& public_key,
                                    const Issuer& issuer, int days, std::string& error) {
  // d2i advances p past what it parsed. p must then sit at the end, so trailing bytes after the
  // request are refused.
  const unsigned char* p = csr_der.data();
  Request request(d2i_X509_REQ(nullptr, &p, static_cast<long>(csr_der.size())));
  if (!request || p != csr_der.data() + csr_der.size()) {
    error = "the chip's signing request is not one DER PKCS#10 request";
    return {};
  }
  // get0 borrows the key from the request, so it is not freed here.
  EVP_PKEY* requested = X509_REQ_get0_pubkey(request.get());
  if (requested == nullptr || X509_REQ_verify(request.get(), requested) != 1) {
    error = "the chip's signing request is not signed by its own key";
    return {};
  }
  // Comparing the encoded point ties the request to the key the chip reported separately.
  if (public_point(requested) != public_key) {
    error = "the signing request names another key than the public key the chip stored beside it";
    return {};
  }
  Bio cert_in = memory(issuer.certificate_pem), key_in = memory(issuer.key_pem);
  Cert ca(PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr));
  Key ca_key(PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr));
  if (!ca || !ca_key || X509_check_private_key(ca.get(), ca_key.get()) != 1) {
    error = "the issuer's certificate and key do not load or do not belong together";
    return {};
  }

  Cert cert(X509_new());
  uint8_t serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) {
    error = "no random serial number";
    return {};
  }
  // Clearing the top bit keeps the 128-bit DER INTEGER positive without needing a leading zero
  // byte.
  serial_bytes[0] &= 0x7f;  // a positive INTEGER
  Number serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  X509V3_CTX ctx;
  // Links the issuer and subject certificates so the subject and authority key identifier
  // extensions can be derived.
  X509V3_set_ctx(&ctx, ca.get(), cert.get(), nullptr, nullptr, 0);
  // Version 2 means X.509 v3. The && chain stops at the first step that fails, and every failure
  // leads to the same error.
  const bool made =
      X509_set_version(cert.get(), 2) == 1 && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) &&
      X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) == 1 &&
      X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(request.get())) == 1 &&
      X509_set_pubkey(cert.get(), requested) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) &&
      add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
      add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") &&
      add_extension(cert.get(), &ctx, NID_ext_key_usage, "clientAuth") &&
      add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
      // The issuer's key identifier, where its certificate names one.
      (X509_get0_subject_key_id(ca.get()) == nullptr ||
       add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid")) &&
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0;
  if (!made) {
    error = "OpenSSL could not make the certificate";
    return {};
  }
  // The first call measures and the second writes, advancing out. A non-positive size gives an
  // empty buffer before the check rejects it.
  const int size = i2d_X509(cert.get(), nullptr);
  std::vector<uint8_t> der(static_cast<size_t>(size > 0 ? size : 0));
  unsigned char* out = der.data();
  if (size <= 0 || i2d_X509(cert.get(), &out) != size) {
    error = "OpenSSL could not encode the certificate";
    return {};
  }
  return der;
}

}  // namespace provision
