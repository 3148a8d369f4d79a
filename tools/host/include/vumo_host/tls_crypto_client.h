// TLS signing (channel TlsCrypto), as the host speaks it: the chip lends
// its two identities' private keys without giving them out. The host asks
// for an identity's DER certificate, or for an ECDSA P-256 signature over a
// message (the chip hashes it with SHA-256).
//
// Request, 812 bytes, one frame:
//   type (1: 0 GetCertificate, 1 SignMessage) | zero (1) | id (u16)
//   | key (1: 0 intermediate, 1 device) | zero (3) | message (800)
//   | message length (u32, 0..800)
// Response, 808 bytes:
//   type (1) | status (1: 0 Ok, 2 ErrorInternal) | id (u16) | body (804)
// Body: GetCertificate, certificate (800) | length (u32) at body offset
// 800; SignMessage, DER signature (80) | length (u32, at most 72) at body
// offset 80. Only type, status and id carry meaning when status is not Ok.
// Multi-byte fields are little-endian.
//
// The chip serves one request at a time and a second one sent before the
// first is answered may overwrite it, so the client keeps one outstanding
// and queues the rest; an answer that does not come within the time-out
// ends that request with status ErrorTimeout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vumo_host/intercom_host.h"
#include "vumo_host/transport.h"

namespace vumo_host {

constexpr size_t kTlsRequestSize = 812;
constexpr size_t kTlsResponseSize = 808;
constexpr size_t kTlsMaxMessage = 800;
constexpr size_t kTlsMaxCertificate = 800;
constexpr size_t kTlsMaxSignature = 72;
using TlsRequestBytes = std::array<uint8_t, kTlsRequestSize>;

enum class TlsRequestType : uint8_t { GetCertificate = 0, SignMessage = 1 };
enum class TlsKeyId : uint8_t { Intermediate = 0, Device = 1 };
enum class TlsStatus : uint8_t { Ok = 0, ErrorTimeout = 1, ErrorInternal = 2 };

struct TlsResponse {
  TlsRequestType type = TlsRequestType::GetCertificate;
  TlsStatus status = TlsStatus::Ok;
  uint16_t id = 0;
  std::vector<uint8_t> bytes;  // Ok: the DER certificate or signature
};

TlsRequestBytes encode_tls_get_certificate(uint16_t id, TlsKeyId key);
// nullopt for a message longer than 800 bytes.
std::optional<TlsRequestBytes> encode_tls_sign(uint16_t id, TlsKeyId key, std::span<const uint8_t> message);
// nullopt for a record that is not 808 bytes, or whose type or status is
// out of range, or whose Ok length passes its field (800 for a
// certificate, 72 for a signature).
std::optional<TlsResponse> decode_tls_response(std::span<const uint8_t> record);

const char* tls_status_name(TlsStatus status);
const char* tls_request_name(TlsRequestType type);
// "intermediate" or "device" (case-insensitive); nullopt otherwise.
std::optional<TlsKeyId> parse_tls_key(std::string_view word);
constexpr const char* kTlsKeyWords = "intermediate, device";

// Sends requests one at a time, with ids 1, 2, ... (wrapping past 65535),
// and hands each its answer or its time-out. Registers itself on `host`
// (which, like `clock`, must outlive it). Handlers run on the host's thread.
class TlsCryptoClient {
 public:
  using Handler = std::function<void(const TlsResponse& response)>;
  using BadRecordHandler = std::function<void(std::span<const uint8_t> record)>;
  static constexpr uint32_t kDefaultTimeoutMs = 2000;

  TlsCryptoClient(IntercomHost& host, HostClock& clock, uint32_t timeout_ms = kDefaultTimeoutMs,
                  BadRecordHandler on_bad_record = nullptr);
  ~TlsCryptoClient();
  TlsCryptoClient(const TlsCryptoClient&) = delete;
  TlsCryptoClient& operator=(const TlsCryptoClient&) = delete;

  // The request's id; it goes out now or after those before it. A send the
  // link refuses ends the request at once with ErrorTimeout.
  uint16_t get_certificate(TlsKeyId key, Handler done);
  // nullopt (nothing queued) for a message longer than 800 bytes.
  std::optional<uint16_t> sign(TlsKeyId key, std::span<const uint8_t> message, Handler done);

  size_t pending() const { return queue_.size(); }
  uint64_t bad_records() const { return bad_records_; }
  uint64_t stray_responses() const { return stray_; }  // no request of theirs outstanding
  uint64_t timeouts() const { return timeouts_; }

 private:
  struct Pending {
    TlsRequestBytes bytes;
    TlsRequestType type;
    uint16_t id;
    Handler done;
  };
  uint16_t enqueue(TlsRequestBytes bytes, TlsRequestType type, uint16_t id, Handler done);
  void send_next();
  void finish(const TlsResponse& response);
  void arrived(std::span<const uint8_t> record);

  IntercomHost& host_;
  HostClock& clock_;
  uint32_t timeout_ms_;
  BadRecordHandler on_bad_record_;
  std::deque<Pending> queue_;  // the front one is outstanding while in_flight_
  bool in_flight_ = false;
  HostClock::TimerId timer_ = 0;
  uint16_t next_id_ = 1;
  uint64_t bad_records_ = 0;
  uint64_t stray_ = 0;
  uint64_t timeouts_ = 0;
};

}  // namespace vumo_host
