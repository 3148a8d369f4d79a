// The network layer's profiles, kept in the SDK's memory, and credentials,
// handed to the NWP (sl_net.h).
#include <string.h>

#include "chip/nwp_commands.h"
#include "sl_net.h"
#include "sl_nwp_host.h"
#include "sl_wifi.h"

namespace {

// `stored` tells a never-set slot apart from one set to an all-zero profile. The array starts
// zeroed, so every slot begins unset.
struct StoredProfile {
  bool stored;
  sl_net_profile_t profile;
};
// Indexed by profile id, with one slot per id below SL_NET_MAX_PROFILES.
StoredProfile profiles[SL_NET_MAX_PROFILES];

// Why a profile id or interface cannot be used, or SL_STATUS_OK.
sl_status_t profile_refusal(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
  // The AP interface is refused first, so AP with an out-of-range id still reports NOT_SUPPORTED
  // rather than INVALID_PARAMETER.
  if (interface == SL_NET_WIFI_AP_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
  if (interface != SL_NET_WIFI_CLIENT_INTERFACE || profile_id >= SL_NET_MAX_PROFILES) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  return SL_STATUS_OK;
}

}  // namespace

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_profile_t* profile) {
  if (profile == nullptr) return SL_STATUS_NULL_POINTER;
  sl_status_t refusal = profile_refusal(interface, profile_id);
  if (refusal != SL_STATUS_OK) return refusal;
  // A stored profile never claims more SSID bytes than its value field holds.
  if (profile->config.ssid.length > sizeof profile->config.ssid.value) return SL_STATUS_INVALID_PARAMETER;
  // The whole profile is copied in, and setting the same id again replaces it.
  profiles[profile_id] = StoredProfile{true, *profile};
  return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id, sl_net_profile_t* profile) {
  if (profile == nullptr) return SL_STATUS_NULL_POINTER;
  sl_status_t refusal = profile_refusal(interface, profile_id);
  if (refusal != SL_STATUS_OK) return refusal;
  // A never-set slot answers NOT_FOUND and leaves *profile untouched.
  if (!profiles[profile_id].stored) return SL_STATUS_NOT_FOUND;
  *profile = profiles[profile_id].profile;
  return SL_STATUS_OK;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length) {
  if (credential == nullptr) return SL_STATUS_NULL_POINTER;
  if (type != SL_NET_WIFI_PSK) return SL_STATUS_NOT_SUPPORTED;
  // The no-credential id and ids above SL_NET_MAX_CREDENTIAL_ID are refused, as are empty keys and
  // keys longer than SL_NET_MAX_CREDENTIAL_BYTES.
  if (id == SL_NET_NO_CREDENTIAL_ID || id > SL_NET_MAX_CREDENTIAL_ID || credential_length == 0 ||
      credential_length > SL_NET_MAX_CREDENTIAL_BYTES) {
    return SL_STATUS_INVALID_PARAMETER;
  }
  // The key is not kept in SDK memory. The record carries only its id, type and length, and the
  // key bytes follow as the command's data.
  NwpWifiCredentialRequest request{id, NWP_WIFI_CREDENTIAL_PSK, static_cast<uint8_t>(credential_length), {}};
  sl_nwp_command_t c{.queue = NwpQueueWlan,
                     .command = NwpCommandWifiSetCredential,
                     .request = &request,
                     .request_length = sizeof request,
                     .data = credential,
                     .data_length = static_cast<uint16_t>(credential_length),
                     .timeout_ms = SL_WIFI_COMMAND_TIMEOUT_MS};
  return sl_nwp_command(&c);
}
