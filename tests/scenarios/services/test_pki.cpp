/*
 * Builds a throw-away P-256 certificate chain with the OpenSSL command line in a temporary
 * directory, and lets OpenSSL judge what the chip returns. make creates the directory, stores it
 * in g_dir for removal, then calls make_identity for root, intermediate, device and server in that
 * order, because a child is signed with its issuer's key and PEM, which must already exist.
 * make_identity reads the certificate DER and the raw 32-byte private scalar back from the files
 * OpenSSL wrote. verify_chain and verify_signature put the given bytes into the same directory and
 * turn the command's exit status into "" or OpenSSL's output.
 */
#include "test_pki.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace test_pki {
namespace {

// SEC1 ECPrivateKey of a P-256 key in DER: SEQUENCE (0x30 0x77), version 1,
// then the 32-byte private key as an OCTET STRING.
constexpr uint8_t kSec1Prefix[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shared by make, remove_dir, Cleanup and the atexit handler.
std::string g_dir;

// Can run twice, from a Cleanup and then at exit; clearing g_dir makes the second call do nothing.
void remove_dir() {
  if (!g_dir.empty()) run("rm -rf '" + g_dir + "'");
  g_dir.clear();
}

bool make_identity(const std::string& dir, Identity& id, const char* subject, const char* issuer,
                   const char* extensions) {
  const std::string stem = dir + "/" + id.name;
  const std::string key = "'" + stem + ".key'", pem = "'" + stem + ".pem'", der = "'" + stem + ".der'";
  // The certificate's extensions, as a configuration file's section.
  std::ofstream(stem + ".cnf") << "[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" << extensions;
  std::string cmd = "openssl ecparam -name prime256v1 -genkey -noout -out " + key;
  // A null issuer makes a self-signed root; otherwise a CSR is made and signed with the issuer's
  // key and certificate.
  if (issuer == nullptr) {
    cmd += " && openssl req -new -x509 -key " + key + " -subj '" + subject +
           "' -days 3650 -sha256 -config '" + stem + ".cnf' -extensions v3 -out " + pem;
  } else {
    cmd += " && openssl req -new -key " + key + " -subj '" + subject + "' -config '" + stem + ".cnf' -out '" +
           stem + ".csr'";
    // The serial is the length of the name, so "intermediate" gets serial 12.
    cmd += " && openssl x509 -req -in '" + stem + ".csr' -CA '" + dir + "/" + issuer + ".pem' -CAkey '" + dir + "/" +
           issuer + ".key' -set_serial " + std::to_string(id.name.size()) + " -days 3650 -sha256 -extfile '" + stem +
           ".cnf' -extensions v3 -out " + pem;
  }
  // Every identity also gets a DER certificate and its key as SEC1 DER, the two files read back
  // below.
  cmd += " && openssl x509 -in " + pem + " -outform DER -out " + der;
  cmd += " && openssl ec -in " + key + " -outform DER -out '" + stem + ".sec1'";
  std::string out;
  if (!run(cmd, &out)) {
    ADD_FAILURE() << "OpenSSL could not make the " << id.name << " identity:\n" << out;
    return false;
  }
  id.certificate_der = read_file(stem + ".der");
  const Bytes sec1 = read_file(stem + ".sec1");
  // The prefix is 7 bytes, so a key file needs at least 39 bytes; the scalar is bytes 7 to 38.
  if (sec1.size() < sizeof kSec1Prefix + 32 ||
      !std::equal(std::begin(kSec1Prefix), std::end(kSec1Prefix), sec1.begin())) {
    ADD_FAILURE() << "the " << id.name << " key is not a P-256 SEC1 key (" << sec1.size() << " bytes)";
    return false;
  }
  id.private_key.assign(sec1.begin() + sizeof kSec1Prefix, sec1.begin() + sizeof kSec1Prefix + 32);
  return true;
}

}  // namespace

Cleanup::~Cleanup() { remove_dir(); }

bool run(const std::string& command, std::string* output) {
  // The parentheses let 2>&1 cover the whole && chain, so OpenSSL's error messages reach the
  // output.
  FILE* p = popen(("( " + command + " ) 2>&1").c_str(), "r");
  if (p == nullptr) return false;
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  // pclose gives the shell's wait status, which is 0 only when the command chain exited 0.
  const int status = pclose(p);
  if (output) *output = text;
  return status == 0;
}

Pki make() {
  Pki pki;
  char dir[] = "/tmp/vumo_tls_pki_XXXXXX";
  // mkdtemp fills in the XXXXXX of the writable array in place, so dir then names the new
  // directory.
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "no temporary directory for the test chain";
    return {};
  }
  pki.dir = g_dir = dir;
  std::atexit(remove_dir);
  pki.root.name = "root";
  pki.intermediate.name = "intermediate";
  pki.device.name = "device";
  pki.server.name = "server";
  const char* ca = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\n";
  const char* server =
      "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
      "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  const char* leaf = "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n";
  // Evaluation stops at the first failure, which make_identity has already reported, and the
  // result is an empty Pki; the server is signed by the root, not by the intermediate.
  if (!make_identity(pki.dir, pki.root, "/CN=VUMO Test Root", nullptr, ca) ||
      !make_identity(pki.dir, pki.intermediate, "/CN=VUMO Test Intermediate", "root", ca) ||
      !make_identity(pki.dir, pki.device, "/CN=VB00000001/O=VUMO Test", "intermediate", leaf) ||
      !make_identity(pki.dir, pki.server, "/CN=localhost", "root", server)) {
    return {};
  }
  return pki;
}

// Files keep fixed names, so each call overwrites what an earlier check wrote.
std::string write_file(const Pki& pki, const std::string& name, const Bytes& bytes) {
  const std::string path = pki.dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string verify_chain(const Pki& pki, const Bytes& intermediate_der, const Bytes& device_der) {
  const std::string inter = write_file(pki, "got_intermediate.der", intermediate_der);
  const std::string dev = write_file(pki, "got_device.der", device_der);
  std::string out;
  // Both certificates are converted to PEM; root.pem is the trust anchor and the intermediate is
  // offered only as untrusted.
  const bool ok = run("openssl x509 -inform DER -in '" + inter + "' -out '" + inter + ".pem' && openssl x509 -inform DER -in '" +
                          dev + "' -out '" + dev + ".pem' && openssl verify -CAfile '" + pki.dir + "/root.pem' -untrusted '" +
                          inter + ".pem' '" + dev + ".pem'",
                      &out);
  return ok ? "" : "openssl verify refused the chain: " + out;
}

std::string verify_signature(const Pki& pki, const Bytes& certificate_der, const Bytes& message,
                             const Bytes& signature) {
  const std::string cert = write_file(pki, "signer.der", certificate_der);
  const std::string msg = write_file(pki, "message.bin", message);
  const std::string sig = write_file(pki, "signature.der", signature);
  std::string out;
  // The public key is taken from the certificate, and dgst hashes the message with SHA-256 itself
  // before checking the DER signature.
  const bool ok = run("openssl x509 -inform DER -in '" + cert + "' -pubkey -noout > '" + cert + ".pub' && openssl dgst -sha256 -verify '" +
                          cert + ".pub' -signature '" + sig + "' '" + msg + "'",
                      &out);
  return ok ? "" : "openssl dgst refused the signature: " + out;
}

}  // namespace test_pki
