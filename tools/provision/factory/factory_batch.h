// What a factory writes into every device of a batch, read from the
// product's batch file (make_test_product.py writes the test product's into
// <build>/test_product/private/factory_batch.txt):
//
//   # comment
//   issuer CERT.pem KEY.pem     the CA that certifies each device identity
//                               (files beside the batch file)
//   subject TEXT                the identity's subject name (rest of line)
//   identity ID                 the key id of the identity the chip makes
//   key TYPE ID HEX             a key written as it is (decimal type and id)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace provision {

struct FactoryKey {
  uint32_t type = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

struct FactoryBatch {
  std::vector<FactoryKey> keys;
  std::string issuer_certificate_pem;
  std::string issuer_key_pem;
  std::string subject;
  uint32_t identity_id = 0;
};

// Parses the batch file's text; `dir` is where the issuer's files are.
// False with `error` (the line and what is wrong) for a bad file.
bool parse_factory_batch(const std::string& text, const std::string& dir, FactoryBatch& batch, std::string& error);
// Reads `path` and parses it.
bool load_factory_batch(const std::string& path, FactoryBatch& batch, std::string& error);

}  // namespace provision
