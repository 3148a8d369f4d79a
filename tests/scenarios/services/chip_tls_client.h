// A TLS 1.3 client whose private key stays on the chip: OpenSSL makes the
// handshake, and the CertificateVerify signature is made by `signer` (the
// chip, over the host link). OpenSSL hands over the whole content to sign
// (for TLS 1.3 the 130-byte block that ends in the transcript hash), not a
// digest of it, because the chip's signing hashes what it is given with
// SHA-256: an OpenSSL engine supplies the key's signing method
// ("digestsign", one-shot) for a key object that holds only the device
// certificate's public key.
//
// Host code on a thread of its own; the signer may block (it waits for the
// chip).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace chip_tls {

using Bytes = std::vector<uint8_t>;
// The DER ECDSA signature over `message` (hashed by the signer with
// SHA-256), or nothing when the chip refused or did not answer.
using Signer = std::function<std::optional<Bytes>(const Bytes& message)>;

struct Result {
  std::string error;          // empty when the handshake completed and the server answered
  std::string reply;          // what the server sent after the handshake
  size_t signatures = 0;      // signatures the chip made for it
};

// Connects to 127.0.0.1:`port`, verifies the server against `ca_pem_path`,
// presents `device_der` with `intermediate_der` as its chain, sends
// `request` and reads the reply until the server closes.
Result handshake(uint16_t port, const std::string& ca_pem_path, const Bytes& device_der,
                 const Bytes& intermediate_der, const Signer& signer, const std::string& request);

}  // namespace chip_tls
