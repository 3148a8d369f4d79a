/*
 * Brings the host link up in two phases that share one time window: first CTS is sampled until a
 * presence counter reaches IntercomSyncPresenceCount, then each character of this build's version
 * hash is sent and must come back before the next is sent. intercom_sync_serial takes the one
 * start tick that every step measures its remaining time against, so a slow presence phase
 * shortens the handshake instead of adding to it. Any failure logs one error line and returns
 * false, and nothing is retried.
 */
#include "intercom_sync.h"

#include "quor/core/check.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "version/version.h"

namespace {
constexpr const char* kTag = "IntercomSync";
// One poll interval serves both the CTS sampling and the receive FIFO checks, so ten presence
// samples span roughly nine intervals.
constexpr uint32_t kPollIntervalMs = 1;
}  // namespace

const char* intercom_get_control_string() { return version_get_githash(version_get()); }

uint32_t intercom_sync_get_timeout_left(uint32_t start_tick) {
  uint32_t elapsed = quor_get_tick() - start_tick;  // wrap-safe
  // Example: start tick 0xFFFFFF00 and current tick 0x00000100 give an elapsed 512 through
  // unsigned wraparound, which leaves 1488 of the 2000.
  return elapsed >= IntercomSyncWindowMs ? 0 : IntercomSyncWindowMs - elapsed;
}

uint8_t intercom_sync_presence_step(uint8_t counter, bool cts_high) {
  // The count saturates at 0 when CTS is high, so a long idle stretch cannot wrap the uint8_t to
  // 255 and fake presence. Example: low, low, high, low gives 1, 2, 1, 2.
  if (cts_high) return counter == 0 ? 0 : static_cast<uint8_t>(counter - 1);
  return static_cast<uint8_t>(counter + 1);
}

bool intercom_sync_wait_for_other_side(QuorHalSerialHandle* serial, uint32_t start_tick) {
  quor_check(serial != nullptr);
  // Counting up and down rides over glitches on a line that floats while
  // the other side boots.
  uint8_t counter = 0;
  for (;;) {
    counter = intercom_sync_presence_step(counter, quor_hal_serial_get_pin_state(serial, QuorHalSerialPinCts));
    // Presence is checked before the deadline, so reaching the count on the last sample still
    // succeeds.
    if (counter >= IntercomSyncPresenceCount) return true;
    // The sample comes before this check, so at least one sample is taken even when the window has
    // already run out.
    if (intercom_sync_get_timeout_left(start_tick) == 0) break;
    quor_delay_tick(quor_ms_to_ticks(kPollIntervalMs));
  }
  QUOR_LOG_E(kTag, "No presence signal from the other side");
  return false;
}

bool intercom_sync_send_char(QuorHalSerialHandle* serial, char c, uint32_t start_tick) {
  quor_check(serial != nullptr);
  uint8_t byte = static_cast<uint8_t>(c);
  // Both the write and the completion wait get only what is left of the shared window. A write
  // that does not accept exactly one byte fails the step.
  if (quor_hal_serial_tx(serial, &byte, 1, intercom_sync_get_timeout_left(start_tick)) != 1) return false;
  // The byte must have left the transmitter before the echo is awaited; otherwise the wait would
  // start while the byte is still queued.
  return quor_hal_serial_tx_wait_complete(serial, intercom_sync_get_timeout_left(start_tick));
}

bool intercom_sync_wait_for_char(QuorHalSerialHandle* serial, char expected, uint32_t start_tick) {
  quor_check(serial != nullptr);
  for (;;) {
    while (quor_hal_serial_rx_available(serial)) {
      // Leftovers of an earlier attempt and noise are skipped.
      if (quor_hal_serial_rx(serial) == static_cast<uint8_t>(expected)) return true;
    }
    // The deadline is checked only after the FIFO has been drained, so an echo that already
    // arrived still counts at the very end of the window.
    if (intercom_sync_get_timeout_left(start_tick) == 0) return false;
    // Sleeping instead of spinning leaves the core to the other threads; the
    // FIFO holds what arrives meanwhile.
    quor_delay_tick(quor_ms_to_ticks(kPollIntervalMs));
  }
}

bool intercom_sync_do_handshake(QuorHalSerialHandle* serial, uint32_t start_tick) {
  const char* control = intercom_get_control_string();
  quor_check(control != nullptr);
  // Lockstep exchange: a character is sent only after the previous one has come back. A differing
  // hash on the other side makes wait_for_char skip bytes until the window closes, which gives the
  // mismatch message.
  for (const char* c = control; *c != '\0'; c++) {
    if (!intercom_sync_send_char(serial, *c, start_tick) || !intercom_sync_wait_for_char(serial, *c, start_tick)) {
      QUOR_LOG_E(kTag, "Handshake failure, possible version mismatch");
      return false;
    }
  }
  return true;
}

bool intercom_sync_serial(QuorHalSerialHandle* serial) {
  quor_check(serial != nullptr);
  // One start tick bounds both phases together.
  uint32_t start_tick = quor_get_tick();
  if (!intercom_sync_wait_for_other_side(serial, start_tick)) return false;
  return intercom_sync_do_handshake(serial, start_tick);
}
