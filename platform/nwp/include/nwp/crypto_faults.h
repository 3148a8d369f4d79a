// Faults the simulated crypto accelerator can be told to show, so that the
// firmware's failure paths are reachable from tests and from the control
// interface (`crypto fail|nowrap|trng-repeat on|off`). They are switches of
// the simulated hardware, not of the NWP's firmware: a reset keeps them.
// Simulator code, used on the simulated core's thread only.
#pragma once

namespace nwp_sim {

struct CryptoFaults {
  // AES, ECDSA, key wrapping and every TRNG command answer
  // SL_STATUS_SI91X_CRYPTO_FAILED.
  bool fail = false;
  // The device has no key wrapping: wrapping, and any use of a wrapped key,
  // answer SL_STATUS_SI91X_NO_KEY_WRAPPING (0x1CCA1).
  bool no_wrapping = false;
  // Every TRNG draw answers SL_STATUS_TRNG_DUPLICATE_ENTROPY (draw again).
  bool trng_repeat = false;
};

// The chip's one set of switches (all off at program start).
CryptoFaults& crypto_faults();

}  // namespace nwp_sim
