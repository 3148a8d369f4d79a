// The checks a fabric's certificates must pass beyond the chain itself, and
// what a validated chain says about its node. Used when a fabric is added
// or loaded and when a CASE peer presents its NOC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

struct OperationalIdentity {
  Crypto::P256PublicKey root_public_key;
  Crypto::P256PublicKey noc_public_key;
  FabricId fabric_id = 0;
  NodeId node_id = kUndefinedNodeId;
  CASEAuthTag cats[kMaxSubjectCATs] = {};  // unused entries 0
  uint8_t cat_count = 0;
};

// A trusted root as AddTrustedRootCertificate accepts it: self-signed (its
// signature verifies), an RCAC ID and no node ID, a CA with keyCertSign and
// cRLSign, no extended key usage, a subject key ID.
CHIP_ERROR ValidateRootCertificate(ByteSpan rcac);

// The root as above, then the NOC (and the ICAC; empty: none) chained to it
// (ValidateChipNOCChain), and the NOC's own form: digitalSignature and an
// extended key usage, subject and authority key IDs, at most 3 CATs each
// with a non-zero version. The certificate layer's error when the chain
// fails; CHIP_ERROR_WRONG_CERT_DN for bad CATs; CHIP_ERROR_UNSUPPORTED_CERT_FORMAT
// for missing extensions.
CHIP_ERROR ValidateOperationalChain(ByteSpan rcac, ByteSpan icac, ByteSpan noc, OperationalIdentity& identity);

}  // namespace Credentials
}  // namespace chip
