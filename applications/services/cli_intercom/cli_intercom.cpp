/*
 * Connects the command shell to a host over an intercom channel. A Spawn message starts a shell on
 * a pipe, Data messages feed the shell's input, and a Disconnect, a lost intercom sync or the
 * shell's own exit ends the session. The intercom's receive callback queues control events and
 * copies Data bytes into a stream buffer. One event loop handles those events, moves buffered
 * bytes into the pipe as space frees up, and runs the pipe's callbacks. For each session, a
 * transmit thread sends the shell's output as Data messages and finally a Disconnect; end_session
 * must stop that thread before the pipe it reads is freed.
 */
#include "cli_intercom.h"

#include <string.h>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "cli_commands.h"
#include "containers/pipe.h"
#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "quor/core/log.h"
#include "quor/core/message_queue.h"
#include "quor/core/record.h"
#include "quor/core/semaphore.h"
#include "quor/core/state.h"
#include "quor/core/stream_buffer.h"
#include "quor/core/thread.h"

namespace {

constexpr const char* kTag = "CliIntercom";
constexpr const char* kTxThreadName = "CliIntercomTx";

void post_event(CliIntercom* instance, CliIntercomInternalEventType type) {
  const CliIntercomInternalEvent event{type};
  // Timeout 0, so the caller never blocks. Once the queue holds CliIntercomEventQueueLength
  // events, new ones are dropped and counted.
  if (quor_message_queue_put(instance->msg_queue, &event, 0) != QuorStatusOk) {
    // A host that floods control messages loses the excess; the session
    // as it stands is kept.
    instance->events_dropped++;
    QUOR_LOG_W(kTag, "Control event %u dropped: %u already wait; the host sent them faster than they are handled",
               static_cast<unsigned>(type), static_cast<unsigned>(CliIntercomEventQueueLength));
  }
}

bool send_message(CliIntercom* instance, const CliIntercomMessage& message, size_t length, uint32_t timeout_ms) {
  const size_t size = 1 + length;
  // The message goes out from the header's address with size 1 + length, so the payload must
  // follow the one-byte header directly in CliIntercomMessage. A send only succeeds when every
  // byte is accepted.
  return intercom_tx(instance->intercom_ch, &message.header, size, timeout_ms) == size;
}

// The transmit thread: the shell's output to the host, 63 bytes a message.
int32_t tx_thread(void* context) {
  auto* instance = static_cast<CliIntercom*>(context);
  CliIntercomMessage message{};
  for (;;) {
    // Flushing means the session is ending but the shell's remaining output still has to go out.
    // In that case the loop skips the wait and leaves after one pass.
    const bool flushing = instance->tx_shutdown && instance->tx_flush_before_disconnect;
    if (instance->tx_shutdown && !flushing) break;
    // Waits up to CliIntercomTxPollTicks for the data-arrived release. After a timeout, the loop
    // simply checks the pipe again.
    if (!flushing) quor_semaphore_acquire(instance->tx_data_available, CliIntercomTxPollTicks);
    bool sent_all = true;
    // This test runs again before every message, so a plain shutdown stops in the middle of output
    // while a flush continues until the pipe is empty.
    while ((!instance->tx_shutdown || instance->tx_flush_before_disconnect) &&
           pipe_bytes_available(instance->own_pipe) > 0) {
      size_t n = pipe_bytes_available(instance->own_pipe);
      // Output is cut into messages of at most CliIntercomPayloadMax bytes. For example, with 63,
      // 150 bytes go out as 63, 63 and 24.
      if (n > CliIntercomPayloadMax) n = CliIntercomPayloadMax;
      n = pipe_receive(instance->own_pipe, message.payload, n);
      message.header = cli_intercom_header(CliIntercomMessageTypeData, n);
      if (!send_message(instance, message, n, CliIntercomDataTimeoutMs)) {
        sent_all = false;
        break;
      }
    }
    if (!sent_all) {
      // A failure during shutdown is not reported, because the session is ending anyway. In every
      // failure case the thread returns without sending a Disconnect.
      if (!instance->tx_shutdown) {
        QUOR_LOG_E(kTag, "TX failed, disconnecting");
        post_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
      }
      return 0;
    }
    if (flushing) break;  // the shell's last words are out
  }
  // Reached after a plain shutdown or a completed flush.
  message.header = cli_intercom_header(CliIntercomMessageTypeDisconnect, 0);
  if (!send_message(instance, message, 0, CliIntercomDisconnectTimeoutMs)) {
    QUOR_LOG_W(kTag, "Disconnect not sent within %u ms; the host learns of the session's end no other way",
               static_cast<unsigned>(CliIntercomDisconnectTimeoutMs));
  }
  return 0;
}

// Host to shell: as much of the receive stream buffer as the pipe takes.
void drain(CliIntercom* instance) {
  uint8_t chunk[CliIntercomDrainChunk];
  while (instance->own_pipe != nullptr) {
    size_t n = quor_stream_buffer_bytes_available(instance->intercom_rx_stream);
    const size_t space = pipe_spaces_available(instance->own_pipe);
    // Moves the smallest of three amounts: what is buffered, what the pipe can take and the chunk
    // size. For example, 300 bytes waiting with 100 free in the pipe moves at most 100; the rest
    // waits for the pipe's space-freed callback.
    if (n > space) n = space;
    if (n > sizeof chunk) n = sizeof chunk;
    // When nothing can move, any leftover input stays in the stream buffer.
    if (n == 0) return;
    // The amount was capped to what was available, so any short transfer is fatal through
    // quor_check.
    quor_check(quor_stream_buffer_receive(instance->intercom_rx_stream, chunk, n, 0) == n);
    quor_check(pipe_send(instance->own_pipe, chunk, n) == n);
  }
}

void rx_stream_callback(void* stream, void* context) {
  (void)stream;
  drain(static_cast<CliIntercom*>(context));
}

void pipe_data_arrived(PipeSide* side, void* context) {
  (void)side;
  // Wakes the transmit thread so it does not wait out its poll.
  quor_semaphore_release(static_cast<CliIntercom*>(context)->tx_data_available);
}

void pipe_space_freed(PipeSide* side, void* context) {
  (void)side;
  // Space in the pipe means the shell has read input, so pending host bytes can move on.
  drain(static_cast<CliIntercom*>(context));
}

// The shell ended (exit, Ctrl+D): what it wrote last still goes out.
void pipe_broken(PipeSide* side, void* context) {
  (void)side;
  auto* instance = static_cast<CliIntercom*>(context);
  // Set before end_session raises tx_shutdown, so the transmit thread first sends what remains in
  // the pipe and then the Disconnect.
  instance->tx_flush_before_disconnect = true;
  cli_intercom_end_session(instance);
}

void attach_own_pipe(CliIntercom* instance, PipeSide* side) {
  quor_check(instance->own_pipe == nullptr);
  instance->own_pipe = side;
  pipe_attach_to_event_loop(side, instance->event_loop);
  pipe_set_callback_context(side, instance);
  pipe_set_data_arrived_callback(side, pipe_data_arrived, QuorEventLoopEventFlagEdge);
  pipe_set_space_freed_callback(side, pipe_space_freed, QuorEventLoopEventFlagEdge);
  pipe_set_broken_callback(side, pipe_broken, QuorEventLoopEventFlagEdge);
  // Both flags are reset before the thread starts, because the previous session's end left
  // tx_shutdown true.
  instance->tx_shutdown = false;
  instance->tx_flush_before_disconnect = false;
  instance->tx_thread = quor_thread_alloc_ex(kTxThreadName, CliIntercomTxStackSize, tx_thread, instance);
  quor_thread_start(instance->tx_thread);
  // Moves any host bytes that arrived after Spawn, and makes the new transmit thread check the
  // pipe straight away.
  drain(instance);
  quor_semaphore_release(instance->tx_data_available);
}

void spawn(CliIntercom* instance) {
  QUOR_LOG_D(kTag, "ProtocolSpawn");
  // A second Spawn while a session is open leaves that session untouched.
  if (instance->own_pipe != nullptr || instance->cli_shell != nullptr) {
    QUOR_LOG_W(kTag, "Spawn refused: a session is open already; send Disconnect first");
    return;
  }
  const PipeSideBundle bundle = pipe_alloc(CliIntercomPipeCapacity, 1);
  attach_own_pipe(instance, bundle.alices_side);
  instance->cli_shell = cli_shell_alloc(cli_main_motd, nullptr, bundle.bobs_side, instance->registry);
  // The shell is given its side of the pipe and told to free it on exit. This service keeps the
  // other side.
  cli_shell_free_pipe_on_exit(instance->cli_shell);
  cli_shell_set_prompt(instance->cli_shell, CliIntercomPrompt);
  cli_shell_start(instance->cli_shell);
}

// Empties the receive stream buffer without waiting.
void discard_received(CliIntercom* instance) {
  uint8_t chunk[CliIntercomDrainChunk];
  // Stops when a receive that does not wait returns 0.
  while (quor_stream_buffer_receive(instance->intercom_rx_stream, chunk, sizeof chunk, 0) > 0) {
  }
}

}  // namespace

CliIntercomVerdict cli_intercom_check_message(const uint8_t* data, size_t size) {
  if (size == 0) return CliIntercomVerdictEmpty;
  // The header byte holds the type in its upper bits and the payload length in its lower bits.
  const auto type = static_cast<CliIntercomMessageType>(data[0] >> CliIntercomHeaderTypeShift);
  const size_t length = data[0] & CliIntercomHeaderLengthMask;
  if (type == CliIntercomMessageTypeInvalid) return CliIntercomVerdictInvalidType;
  // Checks run in a fixed order: empty, invalid type, then size, so a message of type 3 is
  // reported as invalid even when its size is also wrong.
  if (size != 1 + length) return CliIntercomVerdictSizeMismatch;
  if (type == CliIntercomMessageTypeData) return CliIntercomVerdictData;
  if (length != 0) return CliIntercomVerdictControlPayload;
  // Spawn and Disconnect must carry no payload. Any remaining valid type that is not Spawn is
  // treated as Disconnect.
  return type == CliIntercomMessageTypeSpawn ? CliIntercomVerdictSpawn : CliIntercomVerdictDisconnect;
}

const char* cli_intercom_verdict_name(CliIntercomVerdict verdict) {
  switch (verdict) {
    case CliIntercomVerdictSpawn:
      return "Spawn";
    case CliIntercomVerdictDisconnect:
      return "Disconnect";
    case CliIntercomVerdictData:
      return "Data";
    case CliIntercomVerdictEmpty:
      return "an empty message";
    case CliIntercomVerdictSizeMismatch:
      return "a size other than 1 + the header's length";
    case CliIntercomVerdictInvalidType:
      return "message type 3";
    case CliIntercomVerdictControlPayload:
      return "a payload on Spawn or Disconnect";
  }
  // Reached only for a value outside the enum.
  return "?";
}

void cli_intercom_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context) {
  auto* instance = static_cast<CliIntercom*>(context);
  const CliIntercomVerdict verdict = cli_intercom_check_message(data, data_size);
  switch (verdict) {
    case CliIntercomVerdictSpawn:
      // host_session is set at once, before the event loop handles the Spawn, so Data sent right
      // after Spawn is buffered and moved into the pipe once it exists.
      instance->host_session = true;
      post_event(instance, CliIntercomInternalEventTypeProtocolSpawn);
      return;
    case CliIntercomVerdictDisconnect:
      instance->host_session = false;
      post_event(instance, CliIntercomInternalEventTypeProtocolDisconnect);
      return;
    case CliIntercomVerdictData:
      // Data outside a session is dropped, not kept for a later shell.
      if (!instance->host_session) {
        QUOR_LOG_W(kTag, "Data of %u bytes outside a session ignored; send Spawn first",
                   static_cast<unsigned>(data_size - 1));
        return;
      }
      for (size_t at = 1; at < data_size;) {
        // Waits until the stream buffer has accepted every payload byte, so the host's input is
        // never cut short. Each send may accept only part of it.
        at += quor_stream_buffer_send(instance->intercom_rx_stream, data + at, data_size - at, QuorWaitForever);
      }
      return;
    default:
      QUOR_LOG_W(kTag, "Message of %u bytes, header 0x%02x, ignored: %s", static_cast<unsigned>(data_size),
                 data_size > 0 ? static_cast<unsigned>(data[0]) : 0u, cli_intercom_verdict_name(verdict));
      return;
  }
}

void cli_intercom_intercom_state_callback(const void* message, void* context) {
  auto* instance = static_cast<CliIntercom*>(context);
  // Only the first byte of the state is read. Values below IntercomStatusErrorSync are ignored,
  // and that value or any higher one ends the session.
  if (*static_cast<const uint8_t*>(message) < IntercomStatusErrorSync) return;
  QUOR_LOG_W(kTag, "Intercom lost sync, signaling death");
  instance->host_session = false;
  post_event(instance, CliIntercomInternalEventTypeIntercomDesync);
}

void cli_intercom_message_queue_callback(void* queue, void* context) {
  auto* instance = static_cast<CliIntercom*>(context);
  CliIntercomInternalEvent event;
  // Runs once per queued event, and quor_check asserts that an event was there.
  quor_check(quor_message_queue_get(static_cast<QuorMessageQueue*>(queue), &event, 0) == QuorStatusOk);
  switch (event.type) {
    case CliIntercomInternalEventTypeProtocolSpawn:
      spawn(instance);
      break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
      QUOR_LOG_D(kTag, "ProtocolDisconnect");
      cli_intercom_end_session(instance);
      break;
    case CliIntercomInternalEventTypeIntercomDesync:
      cli_intercom_end_session(instance);
      break;
  }
}

void cli_intercom_end_session(CliIntercom* instance) {
  // From here the host's Data belongs to no session until its next Spawn;
  // what it sent for this one is dropped. Done before the Disconnect goes
  // out, so that a new session's first bytes are never thrown away.
  instance->host_session = false;
  discard_received(instance);
  if (instance->tx_thread != nullptr) {
    // The transmit thread must stop first because it reads own_pipe, which is freed below.
    // Releasing the semaphore cuts its wait short so the join does not sit out a poll.
    instance->tx_shutdown = true;
    quor_semaphore_release(instance->tx_data_available);
    quor_thread_join(instance->tx_thread);
    quor_thread_free(instance->tx_thread);
    instance->tx_thread = nullptr;
  }
  if (instance->own_pipe != nullptr) {
    // The pipe is detached before it is freed, so the event loop keeps no callbacks for it.
    pipe_detach_from_event_loop(instance->own_pipe);
    pipe_free(instance->own_pipe);
    instance->own_pipe = nullptr;
  }
  if (instance->cli_shell != nullptr) {
    // Waits for the shell to end before freeing it.
    cli_shell_join(instance->cli_shell);
    cli_shell_free(instance->cli_shell);
    instance->cli_shell = nullptr;
  }
  // Takes back any release left over, without waiting, so the next session's transmit thread does
  // not wake on stale data.
  quor_semaphore_acquire(instance->tx_data_available, 0);
}

CliIntercom* cli_intercom_alloc(CliRegistry* registry) {
  quor_check(registry != nullptr);
  auto* instance = new CliIntercom{};
  instance->registry = registry;
  instance->event_loop = quor_event_loop_alloc();
  // The queue's length is the number of control events that can wait; post_event drops any beyond
  // it.
  instance->msg_queue = quor_message_queue_alloc(CliIntercomEventQueueLength, sizeof(CliIntercomInternalEvent));
  quor_event_loop_subscribe_message_queue(instance->event_loop, instance->msg_queue, QuorEventLoopEventIn,
                                          cli_intercom_message_queue_callback, instance);
  instance->intercom_rx_stream = quor_stream_buffer_alloc(CliIntercomRxStreamSize, 1);
  // The subscription is edge-triggered, so each callback must move everything it can, and drain
  // does.
  quor_event_loop_subscribe_stream_buffer(instance->event_loop, instance->intercom_rx_stream,
                                          QuorEventLoopEventIn | QuorEventLoopEventFlagEdge, rx_stream_callback,
                                          instance);
  // The semaphore starts unavailable, so the first wait blocks until data arrives or a release.
  instance->tx_data_available = quor_semaphore_alloc(1, 0);
  return instance;
}

int32_t cli_intercom_srv(void* context) {
  (void)context;
  auto* registry = static_cast<CliRegistry*>(quor_record_open(CliRegistryRecordName));
  CliIntercom* instance = cli_intercom_alloc(registry);
  // The registry comes from the record the start-up hook publishes.
  instance->intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  // Everything the receive callback touches exists before the channel opens.
  instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdCli,
                                                cli_intercom_intercom_rx_callback, instance);
  // Subscribed after the channel is open. A sync failure clears host_session and queues the
  // session's end.
  quor_state_subscribe(intercom_get_state(instance->intercom), cli_intercom_intercom_state_callback, instance);
  // The instance is published before the loop runs.
  quor_record_create(CliIntercomRecordName, instance);
  quor_event_loop_run(instance->event_loop);
  // If the event loop ever returns, the service stops the system with quor_crash.
  quor_crash("CliIntercomSrv event loop returned");
}
