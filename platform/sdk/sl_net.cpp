// The network layer's init, up and down (sl_net.h): each passes to the
// firmware's hook for the interface. On its own, so that a program that only
// keeps profiles and credentials needs no hooks.
#include "sl_net.h"

sl_status_t sl_net_init(sl_net_interface_t interface, const sl_wifi_device_configuration_t* configuration,
                        void* network_context, sl_net_event_handler_t event_handler) {
  switch (interface) {
    case SL_NET_WIFI_CLIENT_INTERFACE:
      return sl_net_wifi_client_init(interface, configuration, network_context, event_handler);
    case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_init(interface, configuration, network_context, event_handler);
  }
  return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
  switch (interface) {
    case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_up(interface, profile_id);
    case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_up(interface, profile_id);
  }
  return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
  switch (interface) {
    case SL_NET_WIFI_CLIENT_INTERFACE: return sl_net_wifi_client_down(interface);
    case SL_NET_WIFI_AP_INTERFACE: return sl_net_wifi_ap_down(interface);
  }
  return SL_STATUS_NOT_SUPPORTED;
}
