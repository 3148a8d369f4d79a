/*
 * Encodes requests and decodes responses for the TLS crypto channel, and runs requests one at a
 * time. A request is a fixed-size record: type at byte 0, a little-endian id at 2, the key at 4,
 * and for signing the message at 8 with its 32-bit length at 808. A response has type, status and
 * id in its first four bytes, a body at 4, and a length at 804 for certificates or at 84 for
 * signatures. TlsCryptoClient queues requests and keeps only the front one in flight, guarded by a
 * timeout. A matching response or the timeout finishes it, and then the next request is sent.
 */
#include "vumo_host/tls_crypto_client.h"

#include <cstring>
#include <strings.h>
#include <string>

#include "vumo_host/frame.h"

namespace vumo_host {
namespace {

constexpr uint8_t kChannel = static_cast<uint8_t>(Channel::TlsCrypto);
constexpr size_t kMessageAt = 8, kMessageLengthAt = 808;
constexpr size_t kBodyAt = 4, kCertificateLengthAt = 804, kSignatureLengthAt = 84;

// All multi-byte fields are little-endian.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

TlsRequestBytes header(TlsRequestType type, uint16_t id, TlsKeyId key) {
  // Value-initialised, so byte 1 and every unused field are zero.
  TlsRequestBytes r{};
  r[0] = static_cast<uint8_t>(type);
  put16(&r[2], id);
  r[4] = static_cast<uint8_t>(key);
  return r;
}

}  // namespace

TlsRequestBytes encode_tls_get_certificate(uint16_t id, TlsKeyId key) {
  return header(TlsRequestType::GetCertificate, id, key);
}

std::optional<TlsRequestBytes> encode_tls_sign(uint16_t id, TlsKeyId key, std::span<const uint8_t> message) {
  // Messages longer than kTlsMaxMessage are refused. An empty message skips the memcpy, whose
  // source pointer may be null.
  if (message.size() > kTlsMaxMessage) return std::nullopt;
  TlsRequestBytes r = header(TlsRequestType::SignMessage, id, key);
  if (!message.empty()) std::memcpy(&r[kMessageAt], message.data(), message.size());
  put32(&r[kMessageLengthAt], static_cast<uint32_t>(message.size()));
  return r;
}

std::optional<TlsResponse> decode_tls_response(std::span<const uint8_t> record) {
  if (record.size() != kTlsResponseSize) return std::nullopt;
  // Type and status must lie within their enum ranges, up to SignMessage and ErrorInternal.
  if (record[0] > static_cast<uint8_t>(TlsRequestType::SignMessage)) return std::nullopt;
  if (record[1] > static_cast<uint8_t>(TlsStatus::ErrorInternal)) return std::nullopt;
  TlsResponse response;
  response.type = static_cast<TlsRequestType>(record[0]);
  response.status = static_cast<TlsStatus>(record[1]);
  response.id = static_cast<uint16_t>(record[2] | record[3] << 8);
  // Error responses carry no body.
  if (response.status != TlsStatus::Ok) return response;
  const bool certificate = response.type == TlsRequestType::GetCertificate;
  const uint32_t length = get32(&record[certificate ? kCertificateLengthAt : kSignatureLengthAt]);
  // A length above the maximum for its kind rejects the whole record.
  if (length > (certificate ? kTlsMaxCertificate : kTlsMaxSignature)) return std::nullopt;
  response.bytes.assign(record.begin() + kBodyAt, record.begin() + kBodyAt + length);
  return response;
}

const char* tls_status_name(TlsStatus status) {
  switch (status) {
    case TlsStatus::Ok:
      return "Ok";
    case TlsStatus::ErrorTimeout:
      return "ErrorTimeout";
    case TlsStatus::ErrorInternal:
      return "ErrorInternal";
  }
  return "?";
}

const char* tls_request_name(TlsRequestType type) {
  return type == TlsRequestType::GetCertificate ? "GetCertificate" : "SignMessage";
}

std::optional<TlsKeyId> parse_tls_key(std::string_view word) {
  const std::string w(word);
  if (strcasecmp(w.c_str(), "intermediate") == 0) return TlsKeyId::Intermediate;
  if (strcasecmp(w.c_str(), "device") == 0) return TlsKeyId::Device;
  return std::nullopt;
}

TlsCryptoClient::TlsCryptoClient(IntercomHost& host, HostClock& clock, uint32_t timeout_ms,
                                 BadRecordHandler on_bad_record)
    : host_(host), clock_(clock), timeout_ms_(timeout_ms), on_bad_record_(std::move(on_bad_record)) {
  host_.on_receive(kChannel, [this](std::span<const uint8_t> record) { arrived(record); });
}

TlsCryptoClient::~TlsCryptoClient() {
  host_.on_receive(kChannel, nullptr);
  if (in_flight_) clock_.cancel(timer_);
}

uint16_t TlsCryptoClient::get_certificate(TlsKeyId key, Handler done) {
  // The id is read before enqueue advances the counter. In sign, a refused message returns before
  // enqueue, so no id is used up.
  const uint16_t id = next_id_;
  return enqueue(encode_tls_get_certificate(id, key), TlsRequestType::GetCertificate, id, std::move(done));
}

std::optional<uint16_t> TlsCryptoClient::sign(TlsKeyId key, std::span<const uint8_t> message, Handler done) {
  const uint16_t id = next_id_;
  const auto bytes = encode_tls_sign(id, key, message);
  if (!bytes) return std::nullopt;
  return enqueue(*bytes, TlsRequestType::SignMessage, id, std::move(done));
}

uint16_t TlsCryptoClient::enqueue(TlsRequestBytes bytes, TlsRequestType type, uint16_t id, Handler done) {
  // Ids wrap and skip zero, so 65535 is followed by 1.
  next_id_ = static_cast<uint16_t>(next_id_ + 1);
  if (next_id_ == 0) next_id_ = 1;
  queue_.push_back({bytes, type, id, std::move(done)});
  if (!in_flight_) send_next();
  return id;
}

void TlsCryptoClient::send_next() {
  while (!in_flight_ && !queue_.empty()) {
    Pending& p = queue_.front();
    const SendOutcome outcome = host_.send(kChannel, p.bytes).outcome;
    // Sent and Held both count as in flight and start the timeout. Any other outcome fails the
    // request at once with ErrorTimeout, and the loop moves on to the next.
    if (outcome == SendOutcome::Sent || outcome == SendOutcome::Held) {
      in_flight_ = true;
      timer_ = clock_.call_after(uint64_t{timeout_ms_} * 1000, [this] {
        timeouts_++;
        // On timeout, the front request is finished with ErrorTimeout and an empty body.
        finish({queue_.front().type, TlsStatus::ErrorTimeout, queue_.front().id, {}});
      });
      return;
    }
    Pending refused = std::move(p);
    queue_.pop_front();
    if (refused.done) refused.done({refused.type, TlsStatus::ErrorTimeout, refused.id, {}});
  }
}

void TlsCryptoClient::finish(const TlsResponse& response) {
  Pending done = std::move(queue_.front());
  queue_.pop_front();
  // Cleared before the callback runs. If the callback enqueues, enqueue sends at once, and the
  // send_next below then finds a request in flight and returns.
  in_flight_ = false;
  if (done.done) done.done(response);
  send_next();
}

void TlsCryptoClient::arrived(std::span<const uint8_t> record) {
  const std::optional<TlsResponse> response = decode_tls_response(record);
  if (!response) {
    bad_records_++;
    if (on_bad_record_) on_bad_record_(record);
    return;
  }
  // A response that does not match the front request's id and type is counted as stray, and the
  // timeout keeps running.
  if (!in_flight_ || response->id != queue_.front().id || response->type != queue_.front().type) {
    stray_++;
    return;
  }
  clock_.cancel(timer_);
  finish(*response);
}

}  // namespace vumo_host
