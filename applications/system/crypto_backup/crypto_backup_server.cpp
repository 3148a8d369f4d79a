// The server's thread per command and its channel (see crypto_backup.h).
#include <stdlib.h>
#include <string.h>

#include "crypto_backup.h"
#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor/core/semaphore.h"
#include "quor/core/thread.h"

namespace {

constexpr const char* kTag = "CryptoBackupServer";
constexpr uint32_t kThreadStackBytes = 2048;

struct CryptoBackupServer {
  IntercomChannel* intercom_ch;
  // Held from a command's arrival until its thread has ended: commands run
  // strictly one after the other.
  QuorSemaphore* access_semaphore;
  size_t buffer_size;
  uint8_t* buffer;  // the received command; the command thread's alone
};

CryptoBackupServer g_server;

void send_reply(const CryptoBackupEvent* reply, void*) {
  size_t sent = intercom_tx(g_server.intercom_ch, reinterpret_cast<const uint8_t*>(reply), sizeof *reply,
                            QuorWaitForever);
  quor_check(sent == sizeof *reply);
}

int32_t command_thread(void*) {
  QUOR_LOG_D(kTag, "Start");
  quor_record_open("wifi");  // the radio is up once the Wi-Fi service has published its record
  crypto_backup_execute(g_server.buffer, g_server.buffer_size, send_reply, nullptr);
  QUOR_LOG_D(kTag, "Stopping thread");
  quor_record_close("wifi");
  return 0;
}

// In the reaper, once the command's thread has ended.
void command_thread_state(QuorThread* thread, QuorThreadState state, void*) {
  if (state != QuorThreadStateStopped) return;
  quor_thread_free(thread);
  QUOR_LOG_D(kTag, "Stop");
  explicit_bzero(g_server.buffer, g_server.buffer_size);  // a Write carries key bytes
  free(g_server.buffer);
  g_server.buffer = nullptr;
  g_server.buffer_size = 0;
  quor_check(quor_semaphore_release(g_server.access_semaphore) == QuorStatusOk);
}

// On the host link's receive thread: waits while a command still runs.
void received(const uint8_t* data, size_t size, void*) {
  quor_check(quor_semaphore_acquire(g_server.access_semaphore, QuorWaitForever) == QuorStatusOk);
  g_server.buffer = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
  if (size > 0) memcpy(g_server.buffer, data, size);
  g_server.buffer_size = size;
  QuorThread* thread = quor_thread_alloc_ex("CryptoBackup", kThreadStackBytes, command_thread, nullptr);
  quor_thread_set_state_callback(thread, command_thread_state);
  QUOR_LOG_T(kTag, "Starting thread");
  quor_thread_start(thread);
}

}  // namespace

void crypto_backup_server_init() {
  QUOR_LOG_I(kTag, "Server Init");
  quor_check(g_server.access_semaphore == nullptr);
  g_server.access_semaphore = quor_semaphore_alloc(1, 1);
  auto* intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  g_server.intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, received, nullptr);
}
