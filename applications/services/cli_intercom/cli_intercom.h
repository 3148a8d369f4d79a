// The command line over the host link: the host opens a session on channel
// Cli, exchanges terminal bytes both ways and closes it. Each session is a
// shell (prompt "917", the welcome text of cli_main_motd) whose pipe this
// service bridges to the channel: the host's bytes go into the pipe, the
// shell's output comes back cut into Data messages of at most 63 bytes. One
// session at a time; the service thread "CliIntercomSrv" never ends and
// publishes itself as record "cli_intercom".
//
// Threads: the host link's receive thread checks each message, fills the
// receive stream buffer and posts control events; the service thread makes
// and ends sessions and moves bytes from the stream buffer into the pipe;
// the session's transmit thread "CliIntercomTx" reads the pipe and sends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

struct CliRegistry;
struct CliShell;
struct Intercom;
struct IntercomChannel;
struct PipeSide;
struct QuorEventLoop;
struct QuorMessageQueue;
struct QuorSemaphore;
struct QuorStreamBuffer;
struct QuorThread;

// ---- the channel's messages: one header byte, then the payload ----

enum CliIntercomMessageType : uint8_t {
  CliIntercomMessageTypeSpawn = 0,       // host to chip: open a session (no payload)
  CliIntercomMessageTypeDisconnect = 1,  // either way: the session is over (no payload)
  CliIntercomMessageTypeData = 2,        // either way: terminal bytes
  CliIntercomMessageTypeInvalid = 3,
};

constexpr size_t CliIntercomPayloadMax = 63;  // the header's six length bits
constexpr uint8_t CliIntercomHeaderTypeShift = 6;
constexpr uint8_t CliIntercomHeaderLengthMask = 0x3F;

// A message as it crosses the link: header (type in bits 7..6, payload
// length in bits 5..0) and up to 63 payload bytes; it is sent as exactly
// 1 + length bytes.
struct __attribute__((packed)) CliIntercomMessage {
  uint8_t header;
  uint8_t payload[CliIntercomPayloadMax];
};
static_assert(sizeof(CliIntercomMessage) == 64, "a header byte and 63 payload bytes at most");
static_assert(offsetof(CliIntercomMessage, payload) == 1, "the payload follows the header byte");

constexpr uint8_t cli_intercom_header(CliIntercomMessageType type, size_t length) {
  return static_cast<uint8_t>((type << CliIntercomHeaderTypeShift) | (length & CliIntercomHeaderLengthMask));
}
static_assert(cli_intercom_header(CliIntercomMessageTypeSpawn, 0) == 0x00);
static_assert(cli_intercom_header(CliIntercomMessageTypeDisconnect, 0) == 0x40);
static_assert(cli_intercom_header(CliIntercomMessageTypeData, 63) == 0xBF);

// What a received message is. Every verdict but Spawn, Disconnect and Data
// is a protocol violation: logged and not acted on.
enum CliIntercomVerdict : uint8_t {
  CliIntercomVerdictSpawn = 0,
  CliIntercomVerdictDisconnect = 1,
  CliIntercomVerdictData = 2,
  CliIntercomVerdictEmpty = 3,           // no header byte
  CliIntercomVerdictSizeMismatch = 4,    // not 1 + the header's length
  CliIntercomVerdictInvalidType = 5,     // type 3
  CliIntercomVerdictControlPayload = 6,  // Spawn or Disconnect with a payload
};

// The verdict on `size` bytes from the host; pure.
CliIntercomVerdict cli_intercom_check_message(const uint8_t* data, size_t size);
// "size mismatch" and the like, for logs.
const char* cli_intercom_verdict_name(CliIntercomVerdict verdict);

// ---- the service ----

enum CliIntercomInternalEventType : uint8_t {
  CliIntercomInternalEventTypeProtocolSpawn = 0,
  CliIntercomInternalEventTypeProtocolDisconnect = 1,
  CliIntercomInternalEventTypeIntercomDesync = 2,
};

struct CliIntercomInternalEvent {
  CliIntercomInternalEventType type;
};

constexpr uint32_t CliIntercomEventQueueLength = 4;
constexpr size_t CliIntercomRxStreamSize = 4096;
constexpr size_t CliIntercomPipeCapacity = 1024;  // each way
constexpr size_t CliIntercomDrainChunk = 126;     // bytes moved into the pipe per step
constexpr uint32_t CliIntercomTxStackSize = 1024;
constexpr uint32_t CliIntercomTxPollTicks = 100;
constexpr uint32_t CliIntercomDataTimeoutMs = 2000;
constexpr uint32_t CliIntercomDisconnectTimeoutMs = 100;
constexpr const char* CliIntercomPrompt = "917";
constexpr const char* CliIntercomRecordName = "cli_intercom";

struct CliIntercom {
  IntercomChannel* intercom_ch;
  CliRegistry* registry;              // record "cli"
  QuorMessageQueue* msg_queue;        // CliIntercomInternalEvent, from the receive thread
  QuorStreamBuffer* intercom_rx_stream;  // host bytes not yet in the pipe
  QuorEventLoop* event_loop;
  CliShell* cli_shell;    // the session's shell, or null
  PipeSide* own_pipe;     // the service's (Alice) side of the session pipe, or null
  QuorThread* tx_thread;  // "CliIntercomTx" while a session runs, or null
  QuorSemaphore* tx_data_available;  // max 1: wakes the transmit thread
  volatile bool tx_shutdown;         // asks the transmit thread to send Disconnect and end
  // Set when the shell ended by itself: the transmit thread sends what the
  // shell wrote before it ended, then the Disconnect.
  volatile bool tx_flush_before_disconnect;
  Intercom* intercom;
  // Whether the host has a session from the receive thread's point of view:
  // set by its Spawn, cleared by its Disconnect and whenever a session ends,
  // so that Data outside a session is refused where it arrives.
  std::atomic<bool> host_session;
  std::atomic<uint32_t> events_dropped;  // control events the full queue refused
};

// Service table entry "CliIntercomSrv": never returns.
int32_t cli_intercom_srv(void* context);

// ---- the service's parts, shared with its tests ----

// The queues, the stream buffer, the semaphore and the event loop (on the
// calling thread, which becomes the service thread); no channel yet.
CliIntercom* cli_intercom_alloc(CliRegistry* registry);
// The channel's receive callback, on the host link's receive thread
// (`context` the service): checks the message, posts Spawn and Disconnect
// events without waiting, and puts Data into the receive stream buffer,
// waiting until all of it fits. Anything refused is logged.
void cli_intercom_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);
// The host link's published status (in the thread that changed it).
void cli_intercom_intercom_state_callback(const void* message, void* context);
// Takes one control event from the queue and handles it (service thread).
void cli_intercom_message_queue_callback(void* queue, void* context);
// Ends the running session, if any (service thread).
void cli_intercom_end_session(CliIntercom* instance);
