/*
 * Watches device health on its own event loop: a periodic timer runs each entry of
 * supervisor_polled_health_checks, adds failures to error_count and starts a one-shot cooldown
 * timer whose expiry clears the count. Enough failures before a cooldown clears them crash the
 * device.
 */
#include "supervisor.h"

#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"

namespace {

constexpr const char* kTag = "Supervisor";
constexpr uint32_t kDeviceKeyId = 0x11;  // the device's TLS identity
constexpr size_t kProbeBytes = 256;
constexpr size_t kSignatureBytes = 72;

// Each entry's handler returns true when healthy; adding a check means adding an entry here.
const SupervisorPolledHealthCheck supervisor_polled_health_checks[] = {
    {"TlsCrypto", supervisor_is_tls_crypto_healthy},
};

void supervisor_poll_timer_callback(void* context) {
  auto* supervisor = static_cast<Supervisor*>(context);
  uint32_t failures = 0;
  for (const SupervisorPolledHealthCheck& check : supervisor_polled_health_checks) {
    if (check.handler()) continue;
    failures++;
    QUOR_LOG_W(kTag, "Health check failed: %s", check.name);
  }
  // A clean poll leaves both the count and the cooldown timer alone.
  if (failures == 0) return;
  supervisor->error_count += failures;
  quor_event_loop_timer_start(supervisor->cooldown_timer, quor_ms_to_ticks(SupervisorCooldownMs));
  // The count must exceed SupervisorErrorThreshold: with a threshold of 2, the third failure
  // crashes.
  if (supervisor->error_count > SupervisorErrorThreshold) quor_crash("Error threshold exceeded");
}

void supervisor_cooldown_timer_callback(void* context) {
  static_cast<Supervisor*>(context)->error_count = 0;
  QUOR_LOG_D(kTag, "Resetting error count");
}

}  // namespace

bool supervisor_is_tls_crypto_healthy() {
  QuorHalCryptoKey* key = nullptr;
  const QuorHalCryptoStatus read = quor_hal_crypto_storage_read(&key, QuorHalCryptoPartitionMain,
                                                                QuorHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId);
  if (read == QuorHalCryptoStatusNotFound) return true;  // nothing provisioned: nothing to check
  // Any other storage error counts as a failure, with no key to free.
  if (read != QuorHalCryptoStatusOk) return false;
  bool healthy = false;
  QuorHalCryptoEcdsaSign* sign = nullptr;
  // If setup fails, healthy stays false and only the key is freed.
  if (quor_hal_crypto_ecdsa_sign_init(&sign, QuorHalCryptoEcdsaModeSha256, key) == QuorHalCryptoStatusOk) {
    // Static keeps 256 bytes off the stack.
    static uint8_t probe[kProbeBytes];  // the supervisor's thread alone
    uint8_t signature[kSignatureBytes];
    size_t signature_length = sizeof signature;
    // Signs fresh random bytes, so the check exercises the random source and the key's signing
    // path, not just that the key is stored.
    healthy = quor_hal_crypto_gen_random_buf(probe, sizeof probe) == QuorHalCryptoStatusOk &&
              quor_hal_crypto_ecdsa_sign(sign, probe, sizeof probe, signature, &signature_length) ==
                  QuorHalCryptoStatusOk;
    quor_hal_crypto_ecdsa_sign_deinit(sign);
  }
  quor_hal_crypto_key_free(key);
  return healthy;
}

Supervisor* supervisor_alloc() {
  auto* supervisor = new Supervisor{};
  supervisor->event_loop = quor_event_loop_alloc();
  supervisor->poll_timer = quor_event_loop_timer_alloc(supervisor->event_loop, supervisor_poll_timer_callback,
                                                       QuorEventLoopTimerTypePeriodic, supervisor);
  supervisor->cooldown_timer = quor_event_loop_timer_alloc(supervisor->event_loop, supervisor_cooldown_timer_callback,
                                                           QuorEventLoopTimerTypeOnce, supervisor);
  // Opening blocks until "wifi" exists, so polling starts only once the radio is up.
  quor_record_open("wifi");  // the radio (and its accelerator) runs from here on
  quor_event_loop_timer_start(supervisor->poll_timer, quor_ms_to_ticks(SupervisorPollPeriodMs));
  return supervisor;
}

int32_t supervisor_srv(void*) {
  Supervisor* supervisor = supervisor_alloc();
  quor_event_loop_run(supervisor->event_loop);
  quor_crash("Supervisor event loop returned");
}
