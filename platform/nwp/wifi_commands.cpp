// The Wi-Fi station's commands on the WLAN queue: each request's fields
// checked against its layout (a wrong size is SL_STATUS_SI91X_MALFORMED_PACKET),
// then handed to the station (wifi_station.h).
#include <string>

#include "features.h"
#include "sl_status.h"
#include "wifi_station.h"

namespace nwp_sim {
namespace {

// The station, made when the NWP registers its features.
WifiStation* g_station = nullptr;

// Every layout check below answers with this status and an empty payload.
Reply malformed() { return Reply{SL_STATUS_SI91X_MALFORMED_PACKET, {}}; }

// A command whose request is exactly T.
template <typename T, typename Fn>
std::function<Reply(const Request&)> with_fields(Fn fn) {
  // Wraps a handler that takes decoded fields. The payload must be exactly sizeof(T) bytes; a
  // request one byte short or one byte long is answered as malformed.
  return [fn](const Request& request) {
    T fields;
    if (request.payload.size() != sizeof(T) || !request_fields(request, fields)) return malformed();
    return fn(fields);
  };
}

// A command without a request.
template <typename Fn>
std::function<Reply(const Request&)> without_fields(Fn fn) {
  // Wraps a handler for a command that takes no fields; a payload of even one byte makes the
  // request malformed.
  return [fn](const Request& request) { return request.payload.empty() ? fn() : malformed(); };
}

// A credential request is a fixed header followed by `length` bytes of text, so its size is
// checked against the header's own length field. For example, a 10-character passphrase must
// arrive as the header size plus 10 bytes. Only PSK credentials are accepted, and an id of 0, an
// empty text or one longer than 64 bytes is refused.
Reply set_credential(WifiStation& station, const Request& request) {
  NwpWifiCredentialRequest fields;
  if (!request_fields(request, fields) || request.payload.size() != sizeof fields + fields.length) return malformed();
  if (fields.type != NWP_WIFI_CREDENTIAL_PSK) return Reply{SL_STATUS_NOT_SUPPORTED, {}};
  if (fields.id == 0 || fields.length == 0 || fields.length > 64) return Reply{SL_STATUS_INVALID_PARAMETER, {}};
  // The text has no terminator, so the string is built from exactly `length` bytes.
  const char* text = reinterpret_cast<const char*>(request.payload.data() + sizeof fields);
  return station.set_credential(fields.id, std::string(text, fields.length));
}

// A frame's cost grows with its size, charged per started 8-byte unit: a 60-byte frame counts as
// (60 + 7) / 8 = 8 units.
uint64_t frame_latency(const Request& request) {
  return kCommandOverheadCycles + (request.payload.size() + 7) / 8 * kFrameCyclesPer8Bytes;
}

}  // namespace

// Goes through wifi_station(), so the air is attached to the single station registered below.
void set_wifi_air(WifiAir* air) { wifi_station().set_air(air); }

// g_station stays null until register_wifi_commands has run; nwp() is called before the pointer is
// dereferenced.
WifiStation& wifi_station() {
  nwp();
  return *g_station;
}

// The station is a function-local static, so the handler lambdas use it without capturing it. It
// is reset once here and again on every NWP reset, which clears its link, scans and credentials.
// Every command goes on the WLAN queue. Init, disconnect, the two queries and frame sends have
// their own latencies; the rest take the fixed command overhead.
void register_wifi_commands(Nwp& nwp) {
  static WifiStation s(nwp);
  g_station = &s;
  s.reset();
  nwp.on_reset([] { s.reset(); });
  auto fixed = fixed_latency(kCommandOverheadCycles);
  nwp.register_command(NwpCommandWifiInit, {NwpQueueWlan, fixed_latency(kWifiInitCycles),
                                            with_fields<NwpWifiInitRequest>([](const auto& f) { return s.init(f); })});
  nwp.register_command(NwpCommandWifiSetAdvancedClient,
                       {NwpQueueWlan, fixed, with_fields<NwpWifiAdvancedClient>([](const auto& f) {
                          return s.set_advanced(f);
                        })});
  nwp.register_command(NwpCommandWifiScan, {NwpQueueWlan, fixed, with_fields<NwpWifiScanRequest>([](const auto& f) {
                                              return s.start_scan(f);
                                            })});
  nwp.register_command(NwpCommandWifiGetScanResults,
                       {NwpQueueWlan, fixed, with_fields<NwpWifiScanResultsRequest>([](const auto& f) {
                          return s.scan_results(f);
                        })});
  nwp.register_command(NwpCommandWifiFlushScanResults,
                       {NwpQueueWlan, fixed, without_fields([] { return s.flush_scan_results(); })});
  // Credentials have a variable length, so this command skips with_fields and checks its own size.
  nwp.register_command(NwpCommandWifiSetCredential,
                       {NwpQueueWlan, fixed, [](const Request& r) { return set_credential(s, r); }});
  nwp.register_command(NwpCommandWifiJoin, {NwpQueueWlan, fixed, with_fields<NwpWifiJoinRequest>([](const auto& f) {
                                              return s.join(f);
                                            })});
  nwp.register_command(NwpCommandWifiDisconnect,
                       {NwpQueueWlan, fixed_latency(kDisconnectCycles), without_fields([] { return s.disconnect(); })});
  nwp.register_command(NwpCommandWifiGetInterfaceInfo,
                       {NwpQueueWlan, fixed_latency(kQueryCycles), without_fields([] { return s.interface_info(); })});
  nwp.register_command(NwpCommandWifiGetRssi,
                       {NwpQueueWlan, fixed_latency(kQueryCycles), without_fields([] { return s.rssi(); })});
  // The frame is passed through as the raw payload; the station checks its size limits.
  nwp.register_command(NwpCommandWifiSendFrame,
                       {NwpQueueWlan, frame_latency, [](const Request& r) { return s.send_frame(r.payload); }});
}

}  // namespace nwp_sim
