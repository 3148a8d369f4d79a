// The heartbeat keeps a frame in flight at least every five seconds, so a
// host that stops receiving trips the transmit guard even when no service
// sends.
#include "intercom_threads.h"
#include "quor/core/check.h"
#include "quor/core/kernel.h"

namespace {

constexpr uint32_t kHeartbeatStackSize = 768;

int32_t heartbeat_thread(void* context) {
  auto* intercom = static_cast<Intercom*>(context);
  for (;;) {
    intercom_send_meta(intercom, IntercomMetaFrameTypeHeartbeat, 0);
    // In ticks: quor_delay_ms adds one for its at-least guarantee, which
    // would stretch the period to 5001 ms.
    quor_delay_tick(quor_ms_to_ticks(IntercomHeartbeatIntervalMs));
  }
}

}  // namespace

void intercom_heartbeat_start(Intercom* intercom) {
  quor_check(intercom != nullptr && intercom->heartbeat_thread == nullptr);
  intercom->heartbeat_thread =
      quor_thread_alloc_ex("IntercomHeartbeatSrv", kHeartbeatStackSize, heartbeat_thread, intercom);
  quor_thread_start(intercom->heartbeat_thread);
}
