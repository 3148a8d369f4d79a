/* The radio SDK's network layer: interfaces brought up and down by profile,
 * and the credentials the profiles name.
 *
 * sl_net_init, sl_net_up and sl_net_down do no work of their own: they call
 * the station (or access-point) hooks below, which the FIRMWARE supplies
 * (typically: init calls sl_wifi_init, up joins the stored profile with
 * sl_wifi_connect, down calls sl_wifi_disconnect). Profiles live in the
 * SDK's memory on the application core; credentials are handed to the NWP,
 * which forgets them at its reset. */
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SL_NET_WIFI_CLIENT_INTERFACE = 1,
  SL_NET_WIFI_AP_INTERFACE = 2,
} sl_net_interface_t;

/* Profiles per interface, from 0. */
typedef uint32_t sl_net_profile_id_t;
#define SL_NET_DEFAULT_WIFI_CLIENT_PROFILE_ID 0u
#define SL_NET_MAX_PROFILES 2u

/* Credentials: 0 is none; the default client credential is what a client
 * profile's credential_id names. */
typedef sl_wifi_credential_id_t sl_net_credential_id_t;
#define SL_NET_NO_CREDENTIAL_ID 0u
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID 1u
#define SL_NET_MAX_CREDENTIAL_ID 16u

typedef enum {
  SL_NET_WIFI_PSK = 1, /* a passphrase (WPA/WPA2/WPA3) or WEP key, 1..64 bytes */
} sl_net_credential_type_t;
#define SL_NET_MAX_CREDENTIAL_BYTES 64u

/* A station's profile: what sl_wifi_connect joins (ssid with its length,
 * security, credential_id). */
typedef struct {
  sl_wifi_client_configuration_t config;
} sl_net_wifi_client_profile_t;
typedef sl_net_wifi_client_profile_t sl_net_profile_t;

/* Events of the network layer (none are raised by this SDK). */
typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

/* Calls the interface's init hook with the same arguments and returns its
 * status; another interface: SL_STATUS_NOT_SUPPORTED. */
sl_status_t sl_net_init(sl_net_interface_t interface, const sl_wifi_device_configuration_t* configuration,
                        void* network_context, sl_net_event_handler_t event_handler);
/* Calls the interface's up hook (join the profile) and returns its status. */
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
/* Calls the interface's down hook and returns its status. */
sl_status_t sl_net_down(sl_net_interface_t interface);

/* Stores (a copy of) a profile. Refused: a null profile (NULL_POINTER), an
 * id of SL_NET_MAX_PROFILES or more, an SSID length above 32
 * (INVALID_PARAMETER), an AP interface (NOT_SUPPORTED). */
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_profile_t* profile);
/* Copies a stored profile out. Refused: a null profile (NULL_POINTER), an
 * id of SL_NET_MAX_PROFILES or more (INVALID_PARAMETER), one never stored
 * (SL_STATUS_NOT_FOUND), an AP interface (NOT_SUPPORTED). */
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_profile_t* profile);

/* Hands a credential to the NWP (kept until its reset). Refused: null
 * bytes (NULL_POINTER), an id of 0 or above SL_NET_MAX_CREDENTIAL_ID, a
 * length of 0 or above SL_NET_MAX_CREDENTIAL_BYTES (INVALID_PARAMETER),
 * another type (NOT_SUPPORTED). */
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length);

/* ---- Hooks the firmware supplies --------------------------------------
 * Called by sl_net_init/up/down in the caller's thread; what they return is
 * what those return. Access-point mode: the firmware returns
 * SL_STATUS_NOT_SUPPORTED if it offers none. */
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const sl_wifi_device_configuration_t* configuration,
                                    void* network_context, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const sl_wifi_device_configuration_t* configuration,
                                void* network_context, sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
