// The PKCS#10 certificate signing request of an operational key, in the one
// form commissioners parse: CertificationRequestInfo of exactly four
// elements (version 0, subject O=VUMO, the P-256 public key, empty
// attributes `A0 00`), ecdsa-with-SHA256, the key's own signature.
#pragma once

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

// About 230 bytes; `csr` shrinks to them (CHIP_ERROR_BUFFER_TOO_SMALL when
// it has less room).
CHIP_ERROR WriteOperationalCsr(const Crypto::P256Keypair& key, MutableByteSpan& csr);

}  // namespace Credentials
}  // namespace chip
