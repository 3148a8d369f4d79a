// The factory station: its batch file, the certification of the chip's
// signing request, and its walk through the chip's answers (canned here in
// the crypto command's own formats; the end-to-end run is a ctest of its
// own against a simulated device).
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device_certificate.h"
#include "factory_batch.h"
#include "factory_station.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A P-256 key, a self-signed CA and a signing request, made with OpenSSL.
struct Pki {
  // Three fresh P-256 keys for each Pki: the CA's, the device identity's, and one more that the
  // failure cases use wherever a key must not match.
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* device_key = EVP_EC_gen("P-256");
  EVP_PKEY* other_key = EVP_EC_gen("P-256");
  X509* ca = X509_new();

  // Self-signs a version 3 certificate named "Test CA" with serial 1, valid from now for one hour.
  // The version field is zero-based, so 2 means version 3.
  Pki() {
    X509_set_version(ca, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ca), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ca), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    X509_gmtime_adj(X509_getm_notBefore(ca), 0);
    X509_gmtime_adj(X509_getm_notAfter(ca), 3600);
    X509_set_pubkey(ca, ca_key);
    X509_sign(ca, ca_key, EVP_sha256());
  }
  ~Pki() {
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(device_key);
    EVP_PKEY_free(other_key);
  }
  // Writes `object` with the given PEM writer into a memory BIO, then copies the bytes out before
  // the BIO is freed.
  static std::string pem(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
  }
  // The CA's certificate and its unencrypted private key as PEM, the form certify_device takes.
  provision::Issuer issuer() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca);
    char* data = nullptr;
    std::string cert(data, 0);
    cert.assign(data, static_cast<size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, ca_key, nullptr, nullptr, 0, nullptr, nullptr);
    std::string key(data, static_cast<size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    return {cert, key};
  }
  // The request the chip would make for `key`, DER.
  static Bytes request(EVP_PKEY* key, const char* cn) {
    X509_REQ* req = X509_REQ_new();
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_REQ_set_pubkey(req, key);
    X509_REQ_sign(req, key, EVP_sha256());
    // i2d runs twice: the first call, with no buffer, gives the DER length; the second writes into
    // `der` and moves `out` forward.
    Bytes der(static_cast<size_t>(i2d_X509_REQ(req, nullptr)));
    unsigned char* out = der.data();
    i2d_X509_REQ(req, &out);
    X509_REQ_free(req);
    return der;
  }
  static Bytes point(EVP_PKEY* key) {
    Bytes p(65);
    size_t size = 0;
    // OpenSSL encodes an EC public key uncompressed by default, which is 65 bytes for P-256. The
    // vector is trimmed to the size actually written.
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", p.data(), p.size(), &size);
    p.resize(size);
    return p;
  }
};

// The crypto command's `read` output for `data` (rows of 32 bytes).
std::string read_output(int type, unsigned id, const Bytes& data) {
  char line[64];
  // Each row opens with its eight-digit offset, with CRLF between rows, and the output ends with
  // the success line and RET: 0. 70 bytes give rows at 00000000, 00000020 and 00000040.
  std::string out = "partition: 0\r\nkey_size: " + std::to_string(data.size()) + "\r\nkey_data:\r\n";
  for (size_t i = 0; i < data.size(); i++) {
    if (i % 32 == 0) {
      std::snprintf(line, sizeof line, "%s%08zx: ", i == 0 ? "" : "\r\n", i);
      out += line;
    }
    std::snprintf(line, sizeof line, "%02x ", data[i]);
    out += line;
  }
  std::snprintf(line, sizeof line, "\r\nKey 0:%d:%X read SUCCESS\r\nRET: 0\r\n", type, id);
  return out + line;
}

std::string written(int type, unsigned id, const char* name = "write") {
  char line[80];
  // The id is printed in uppercase hex, as the station expects: written(12, 0x14) gives "Key
  // 0:12:14 write SUCCESS" followed by RET: 0.
  std::snprintf(line, sizeof line, "Key 0:%d:%X %s SUCCESS\r\nRET: 0\r\n", type, id, name);
  return line;
}

TEST(FactoryBatch, ParsesEntriesAndRefusesBadLines) {
  const std::string header = "issuer ca.pem ca.key\nsubject CN=Device, O=Test\nidentity 17\n";
  provision::FactoryBatch batch;
  std::string error;
  // The issuer's files do not exist in "/nonexistent": the entry says so.
  EXPECT_FALSE(provision::parse_factory_batch(header, "/nonexistent", batch, error));
  EXPECT_NE(error.find("line 1: cannot read /nonexistent/ca.pem"), std::string::npos) << error;

  // Each issuer file holds only its own name: parsing reads the files but does not check them as
  // PEM.
  const std::string dir = ::testing::TempDir();
  for (const char* name : {"ca.pem", "ca.key"}) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    std::fputs(name, f);
    std::fclose(f);
  }
  ASSERT_TRUE(provision::parse_factory_batch(header + "# a comment\nkey 12 3 00ff\nkey 2 0 0102\n", dir, batch, error))
      << error;
  EXPECT_EQ(batch.subject, "CN=Device, O=Test");
  EXPECT_EQ(batch.identity_id, 17u);
  EXPECT_EQ(batch.issuer_certificate_pem, "ca.pem");
  ASSERT_EQ(batch.keys.size(), 2u);
  EXPECT_EQ(batch.keys[0].type, 12u);
  EXPECT_EQ(batch.keys[0].id, 3u);
  EXPECT_EQ(batch.keys[0].data, (Bytes{0x00, 0xff}));

  struct Case {
    std::string line, error;
  };
  // Each error is checked by its prefix. The cases are a type of 16, a non-numeric id, odd or
  // non-hex data, 997 bytes of data, a word after the data, and an unknown verb.
  const Case bad[] = {
      {"key 16 0 00", "line 4: a key's type is a number 0..15"},
      {"key 2 x 00", "line 4: a key's id is a decimal number"},
      {"key 2 0 0", "line 4: a key's data is 1..996 bytes"},
      {"key 2 0 zz", "line 4: a key's data is 1..996 bytes"},
      {"key 2 0 " + std::string(2 * 997, 'a'), "line 4: a key's data is 1..996 bytes"},
      {"key 2 0 00 11", "line 4: a key's data is 1..996 bytes in hex, nothing after it"},
      {"wipe 0", "line 4: unknown entry 'wipe'"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(provision::parse_factory_batch(header + c.line + "\n", dir, batch, error)) << c.line;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.line << ": " << error;
  }
  // Key entries alone are not a batch, because the issuer, subject and identity are required.
  EXPECT_FALSE(provision::parse_factory_batch("key 2 0 00\n", dir, batch, error));
  EXPECT_NE(error.find("names no issuer, subject or identity"), std::string::npos) << error;
}

TEST(ReadKeyData, TakesTheRowsInOrderOnly) {
  const Bytes data = [] {
    Bytes b(70);
    // Byte values wrap past 255, and the 70 bytes fill two rows of 32 and a short third row.
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i * 7);
    return b;
  }();
  EXPECT_EQ(provision::read_key_data(read_output(10, 0x11, data)), data);
  std::string skipped = read_output(10, 0x11, data);
  // Relabels the second row as 0x40 while only 32 bytes have been taken.
  skipped.replace(skipped.find("00000020: "), 10, "00000040: ");
  EXPECT_EQ(provision::read_key_data(skipped), std::nullopt) << "a row out of place";
  // A failed read prints no key_data marker, so no data is returned.
  EXPECT_EQ(provision::read_key_data("Key 0:10:11 read ERROR: Key not found\r\nRET: 1\r\n"), std::nullopt);
  // The marker with no rows after it is no data either.
  EXPECT_EQ(provision::read_key_data("key_data:\r\nRET: 0\r\n"), std::nullopt);
}

TEST(CertifyDevice, CertifiesTheRequestOfTheStoredKeyOnly) {
  Pki pki;
  // A request signed by the device key itself, as the chip's own request would be.
  const Bytes csr = Pki::request(pki.device_key, "VUMO Bar Test Device");
  std::string error;
  const Bytes der = provision::certify_device(csr, Pki::point(pki.device_key), pki.issuer(), 30, error);
  ASSERT_FALSE(der.empty()) << error;
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_verify(cert, pki.ca_key), 1) << "signed by the issuer";
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(pki.ca)), 0);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert), pki.device_key), 1) << "the chip's key";
  EXPECT_EQ(X509_check_ca(cert), 0) << "a leaf, not a CA";
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_CLIENT);
  X509_free(cert);

  Bytes tampered = csr;
  // Flipping one bit near the end of the DER changes the signature: the request still parses but
  // no longer verifies.
  tampered[tampered.size() - 5] ^= 1;  // inside the signature
  EXPECT_TRUE(provision::certify_device(tampered, Pki::point(pki.device_key), pki.issuer(), 30, error).empty());
  EXPECT_EQ(error, "the chip's signing request is not signed by its own key");
  // A valid request whose key is not the one passed as read beside it.
  EXPECT_TRUE(provision::certify_device(csr, Pki::point(pki.other_key), pki.issuer(), 30, error).empty());
  EXPECT_EQ(error, "the signing request names another key than the public key the chip stored beside it");
  // One byte short, the DER no longer parses as a single request.
  EXPECT_TRUE(provision::certify_device(Bytes(csr.begin(), csr.end() - 1), Pki::point(pki.device_key), pki.issuer(),
                                        30, error)
                  .empty());
  EXPECT_EQ(error, "the chip's signing request is not one DER PKCS#10 request");
  provision::Issuer mismatched = pki.issuer();
  // Pairs the CA's certificate with another key's PEM, so the certificate and key do not belong
  // together.
  mismatched.key_pem = Pki::pem([](BIO* b, void* k) {
    return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
  }, pki.other_key);
  EXPECT_TRUE(provision::certify_device(csr, Pki::point(pki.device_key), mismatched, 30, error).empty());
  EXPECT_EQ(error, "the issuer's certificate and key do not load or do not belong together");
}

struct StationWalk : testing::Test {
  Pki pki;
  provision::FactoryBatch batch;
  void SetUp() override {
    // Two keys (type 2 with id 5, and type 12 with id 0x14) and identity 0x11, so a full run takes
    // 2 + 8 lines.
    batch.keys = {{2, 5, Bytes(32, 0xaa)}, {12, 0x14, Bytes(3, 0x30)}};
    const provision::Issuer issuer = pki.issuer();
    batch.issuer_certificate_pem = issuer.certificate_pem;
    batch.issuer_key_pem = issuer.key_pem;
    batch.subject = "CN=VUMO Bar Test Device, O=VUMO Test";
    batch.identity_id = 0x11;
  }
  // Runs the station, answering each line with `answer` (line -> output);
  // returns the lines it ran.
  std::vector<std::string> walk(provision::FactoryStation& station,
                                const std::function<std::string(const std::string&)>& answer) {
    std::vector<std::string> lines;
    // The limit of 100 lines ends a station that never finishes instead of looping forever.
    while (auto line = station.next_line()) {
      lines.push_back(*line);
      station.took(answer(*line));
      if (lines.size() > 100) break;
    }
    return lines;
  }
  // A chip that does what it is asked.
  std::string good_chip(const std::string& line) {
    if (line == "crypto protect") return "Storage access mode is: read-write\r\nRET: 0\r\n";
    if (line == "crypto list 0") return "\t<part>\t<type>\t<id>\r\nRET: 0\r\n";
    if (line.rfind("crypto write 0 2 5 0 32 ", 0) == 0) return written(2, 5);
    if (line == "crypto write 0 12 14 0 3 303030") return written(12, 0x14);
    // The identity's id 0x11 goes out as "11". The answer prints the public key, request and
    // private key write lines.
    if (line == "crypto gen_csr 0 11 0 CN=VUMO Bar Test Device, O=VUMO Test") {
      return written(10, 0x11) + "Generated public key successfully\r\n" + written(11, 0x11, "write CSR") +
             "Generated CSR successfully\r\n" + written(8, 0x11, "write private key");
    }
    // The reads answer with the device key's point and a request that key signed, so certification
    // succeeds.
    if (line == "crypto read 0 10 11") return read_output(10, 0x11, Pki::point(pki.device_key));
    if (line == "crypto read 0 11 11") return read_output(11, 0x11, Pki::request(pki.device_key, "Device"));
    if (line.rfind("crypto write 0 12 11 0 ", 0) == 0) return written(12, 0x11);
    if (line == "crypto protect 1") return "Storage access mode is: read-only\r\nRET: 0\r\n";
    if (line == "device_info") return "sl_m4_debug                   : false\r\nsl_enclave_valid              : true\r\n";
    // Any other line gets a failure, so a wrongly formed command fails the step it belongs to.
    return "Usage:\r\nRET: 1\r\n";
  }
};

TEST_F(StationWalk, ProvisionsADeviceThatDoesWhatItIsAsked) {
  provision::FactoryStation station(batch);
  EXPECT_EQ(station.lines_total(), 10u);
  const auto lines = walk(station, [&](const std::string& l) { return good_chip(l); });
  EXPECT_TRUE(station.succeeded()) << station.error();
  // The lines run in order: two store checks, the two keys, gen_csr, the two reads, the
  // certificate write, protect and device_info.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], "crypto write 0 2 5 0 32 " + std::string(64, 'a'));
  EXPECT_EQ(lines[5], "crypto read 0 10 11");
  // The certificate written is the issuer's for the chip's key.
  const std::string& write = lines[7];
  // The certificate's hex is the last word. It is decoded back to DER, and its length is checked
  // against the size field.
  const size_t hex_at = write.rfind(' ') + 1;
  Bytes der;
  for (size_t i = hex_at; i + 1 < write.size(); i += 2) der.push_back(static_cast<uint8_t>(std::stoul(write.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(write.substr(0, hex_at), "crypto write 0 12 11 0 " + std::to_string(der.size()) + " ");
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_verify(cert, pki.ca_key), 1);
  X509_free(cert);
  EXPECT_EQ(lines[8], "crypto protect 1");
  EXPECT_EQ(lines[9], "device_info");
  // Every line was counted, the last one included.
  EXPECT_EQ(station.lines_done(), 10u);
}

TEST_F(StationWalk, StopsAtTheFirstStepTheChipRefusesAndSaysWhy) {
  struct Case {
    const char* what;
    std::string line;    // the line answered differently
    std::string answer;  // with this
    size_t lines;        // lines run before the station stopped
    std::string error;   // the start of its error
  };
  // Each case changes one answer. `lines` equals the failing line's position counted from one,
  // because the station stops on that line.
  const Case cases[] = {
      {"a locked store", "crypto protect", "Storage access mode is: read-only\r\nRET: 0\r\n", 1,
       "the key store is read-only: this device was provisioned already"},
      {"keys in the store", "crypto list 0", "\t<part>\t<type>\t<id>\r\nkey:\t0\t2\t0x00000005\r\nRET: 0\r\n", 2,
       "the main partition holds 1 keys already"},
      {"a key that exists", "crypto write 0 12 14 0 3 303030",
       "Key 0:12:14 write ERROR: Duplicate key\r\nRET: 1\r\n", 4,
       "writing key type 12 id 0x14 failed (the chip said: Key 0:12:14 write ERROR: Duplicate key)"},
      {"no signing request", "crypto gen_csr 0 11 0 CN=VUMO Bar Test Device, O=VUMO Test",
       "Error: Failed to generate CSR\r\n", 5, "the chip did not make the device identity's key pair"},
      {"a short public key", "crypto read 0 10 11", read_output(10, 0x11, Bytes(64, 4)), 6,
       "the identity's public key did not read back as 65 bytes"},
      {"a request for another key", "crypto read 0 11 11", read_output(11, 0x11, Pki::request(pki.other_key, "X")), 7,
       "the identity was not certified: the signing request names another key"},
      {"a store that stays writable", "crypto protect 1", "Cannot set write protect flag: Fail\r\nRET: 1\r\n", 9,
       "the key store did not become read-only"},
      {"an enclave not valid", "device_info", "sl_enclave_valid              : false\r\n", 10,
       "the device reports its key enclave not valid"},
  };
  for (const Case& c : cases) {
    provision::FactoryStation station(batch);
    const auto lines =
        walk(station, [&](const std::string& l) { return l == c.line ? c.answer : good_chip(l); });
    EXPECT_TRUE(station.finished()) << c.what;
    EXPECT_FALSE(station.succeeded()) << c.what;
    EXPECT_EQ(lines.size(), c.lines) << c.what;
    EXPECT_EQ(station.error().rfind(c.error, 0), 0u) << c.what << ": " << station.error();
    EXPECT_EQ(station.next_line(), std::nullopt) << c.what << ": nothing after a failure";
  }
}

}  // namespace
