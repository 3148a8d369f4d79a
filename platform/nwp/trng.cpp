// The TRNG of the NWP's crypto accelerator: start and check the entropy
// source, program the post-processing key, draw random bytes. In a seeded
// run one draw in kRepeatOneIn asks the core to repeat it
// (SL_STATUS_TRNG_DUPLICATE_ENTROPY), as the real source's duplicate check
// occasionally does; the nominal run never does. The crypto faults
// (nwp/crypto_faults.h) fail the entropy check and the draws, or make every
// draw ask for a repeat.
#include <algorithm>

#include "features.h"
#include "nwp/crypto_faults.h"
#include "sl_status.h"

namespace nwp_sim {
namespace {

constexpr uint64_t kRepeatOneIn = 8;
// The key the accelerator takes: four 32-bit words.
constexpr uint16_t kKeyWords = 4;
// The most bytes one draw delivers.
constexpr uint16_t kMaxDrawBytes = 1024;

struct TrngState {
  bool started = false;
  bool keyed = false;
};

Reply draw(Nwp& nwp, const TrngState& state, const Request& request) {
  NwpTrngRandomRequest fields;
  if (!request_fields(request, fields)) return {SL_STATUS_SI91X_MALFORMED_PACKET, {}};
  if (fields.bytes == 0 || fields.bytes > kMaxDrawBytes) return {SL_STATUS_INVALID_PARAMETER, {}};
  if (!state.started) return {SL_STATUS_SI91X_TRNG_NOT_STARTED, {}};
  if (!state.keyed) return {SL_STATUS_SI91X_TRNG_KEY_NOT_PROGRAMMED, {}};
  if (crypto_faults().fail) return {SL_STATUS_SI91X_CRYPTO_FAILED, {}};
  if (crypto_faults().trng_repeat) return {SL_STATUS_TRNG_DUPLICATE_ENTROPY, {}};
  if (nwp.trng_seeded() && nwp.trng_draw() % kRepeatOneIn == 0) return {SL_STATUS_TRNG_DUPLICATE_ENTROPY, {}};
  std::vector<uint8_t> bytes(fields.bytes);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint64_t word = nwp.trng_draw();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, bytes.size() - i));
  }
  return {SL_STATUS_OK, std::move(bytes)};
}

uint64_t draw_latency(const Request& request) {
  NwpTrngRandomRequest fields;
  if (!request_fields(request, fields)) return kCommandOverheadCycles;
  return kCommandOverheadCycles + (uint64_t{fields.bytes} + 3) / 4 * kTrngCyclesPer4Bytes;
}

}  // namespace

void register_trng_commands(Nwp& nwp) {
  static TrngState state;  // the NWP's volatile state: lost at every reset
  nwp.on_reset([] { state = TrngState{}; });
  nwp.register_command(NwpCommandTrngEntropy, {NwpQueueCrypto, fixed_latency(kTrngEntropyCycles), [](const Request&) {
                                                 if (crypto_faults().fail) return Reply{SL_STATUS_SI91X_CRYPTO_FAILED, {}};
                                                 state.started = true;
                                                 return Reply{SL_STATUS_OK, {}};
                                               }});
  nwp.register_command(NwpCommandTrngProgramKey,
                       {NwpQueueCrypto, fixed_latency(kCommandOverheadCycles), [](const Request& request) {
                          NwpTrngKeyRequest fields;
                          if (!request_fields(request, fields)) return Reply{SL_STATUS_SI91X_MALFORMED_PACKET, {}};
                          if (request.payload.size() != sizeof fields + size_t{fields.words} * 4) {
                            return Reply{SL_STATUS_SI91X_MALFORMED_PACKET, {}};
                          }
                          if (fields.words != kKeyWords) return Reply{SL_STATUS_INVALID_PARAMETER, {}};
                          if (!state.started) return Reply{SL_STATUS_SI91X_TRNG_NOT_STARTED, {}};
                          state.keyed = true;
                          return Reply{SL_STATUS_OK, {}};
                        }});
  nwp.register_command(NwpCommandTrngGetRandom, {NwpQueueCrypto, draw_latency, [&nwp](const Request& request) {
                                                   return draw(nwp, state, request);
                                                 }});
}

}  // namespace nwp_sim
