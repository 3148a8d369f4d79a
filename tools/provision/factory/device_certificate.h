// The factory's CA certifies a device identity from the signing request the
// chip made: the request must be signed by its own key (proof that the chip
// holds the private key) and carry the public key the chip stored beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace provision {

struct Issuer {
  std::string certificate_pem;
  std::string key_pem;
};

// A DER X.509 v3 certificate for the request `csr_der` (DER PKCS#10) whose
// public key must be `public_key` (uncompressed P-256 point, 65 bytes):
// subject and key from the request, issued by `issuer` with SHA-256, valid
// for `days` from now, a random serial, and the extensions of a TLS client
// identity (not a CA; digital signature; client authentication; key
// identifiers). Empty with `error` set when the request does not verify,
// names another key, or the issuer's files do not load.
std::vector<uint8_t> certify_device(const std::vector<uint8_t>& csr_der, const std::vector<uint8_t>& public_key,
                                    const Issuer& issuer, int days, std::string& error);

}  // namespace provision
