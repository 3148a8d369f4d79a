// A throw-away certificate chain for the TLS signing tests, made with the
// OpenSSL command line on the host: a root CA, an intermediate CA under it
// and a device identity under that, each a P-256 key, their certificates
// in DER and PEM in a temporary directory. Also OpenSSL's verdicts on what
// the chip returns (a real peer's view). Host code: call outside firmware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_pki {

using Bytes = std::vector<uint8_t>;

struct Identity {
  std::string name;         // file stem in the directory: "root", "intermediate", "device"
  Bytes private_key;        // the P-256 private scalar, 32 bytes
  Bytes certificate_der;
};

struct Pki {
  std::string dir;  // holds NAME.pem, NAME.der, NAME.key for each identity
  Identity root, intermediate, device;
  Identity server;  // a TLS server under the root (localhost), for handshakes
};

// Makes a fresh chain; an OpenSSL failure is a test failure (and an empty
// Pki). The directory goes when a Cleanup made after it ends, or at a
// normal process exit (scenario runs end with _exit: they hold a Cleanup).
Pki make();
struct Cleanup {
  ~Cleanup();
};

// Runs a shell command; its output goes to `output`. True on exit status 0.
bool run(const std::string& command, std::string* output = nullptr);

// `openssl verify` of `device_der` against the root with `intermediate_der`
// as the untrusted link; "" when it verifies, else OpenSSL's words.
std::string verify_chain(const Pki& pki, const Bytes& intermediate_der, const Bytes& device_der);

// `openssl dgst -sha256 -verify` of a DER ECDSA signature over `message`
// with the public key of `certificate_der`; "" when it verifies, else
// OpenSSL's words.
std::string verify_signature(const Pki& pki, const Bytes& certificate_der, const Bytes& message,
                             const Bytes& signature);

// Writes bytes to a file of the directory, returning its path.
std::string write_file(const Pki& pki, const std::string& name, const Bytes& bytes);

}  // namespace test_pki
