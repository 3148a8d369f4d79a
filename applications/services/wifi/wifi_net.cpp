/*
 * Carries the station's frames between the radio's network processor, the host's data channel and
 * lwIP, and keeps lwIP's interface for the station. The SDK hook sl_si91x_host_process_data_frame
 * checks each received buffer through wifi_net_route, then sends IPv6 to the stack and every other
 * frame to the host. The stack's frames leave through wifi_net_linkoutput and the host's through
 * wifi_net_intercom_rx_callback. Interface changes run in lwIP's thread through
 * wifi_net_tcpip_callback, which blocks on tcpip_lock until they have run. The file-scope instance
 * is set once by wifi_net_tcpip_init and links the SDK hooks to the Wifi object; until then,
 * received frames are ignored.
 */
#include "wifi_net.h"

#include <string.h>

#include "intercom.h"
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "network.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "sl_net.h"
#include "sl_si91x_host_interface.h"
#include "sl_wifi.h"
#include "wifi.h"

namespace {

constexpr const char* kTag = "Wifi";
constexpr size_t kMacLength = 6;
constexpr size_t kEtherTypeAt = 12;
constexpr uint8_t kAddressPreferred = 0x30;  // lwIP's IP6_ADDR_PREFERRED
constexpr uint8_t kAddressValid = 0x10;      // lwIP's IP6_ADDR_VALID bit
constexpr uint8_t kAddressDuplicated = 0x40;  // lwIP's IP6_ADDR_DUPLICATED
static_assert(kAddressPreferred == IP6_ADDR_PREFERRED && kAddressValid == IP6_ADDR_VALID &&
              kAddressDuplicated == IP6_ADDR_DUPLICATED);
// This keeps the header's flag byte, which is written without lwIP's names, equal to lwIP's flags.
static_assert(WifiNetNetifFlags == (NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6));

// The one Wi-Fi object, set once by wifi_net_tcpip_init.
Wifi* instance = nullptr;

// ---- synchronous calls into the stack's thread ----

struct SyncCall {
  Wifi* wifi;
  void (*function)(Wifi* wifi);
};

// Runs in lwIP's thread. The release must be the last step: the SyncCall lives on the caller's
// stack and is gone once the caller's acquire returns.
void run_sync_call(void* context) {
  auto* call = static_cast<SyncCall*>(context);
  call->function(call->wifi);
  quor_check(quor_semaphore_release(call->wifi->tcpip_lock) == QuorStatusOk);
}

// Runs `function` in the stack's thread and returns once it has run.
void wifi_net_tcpip_callback(Wifi* wifi, void (*function)(Wifi* wifi)) {
  SyncCall call{wifi, function};
  // If the post fails, the check stops here; otherwise the acquire below would wait forever for a
  // release that never comes.
  quor_check(tcpip_callback(run_sync_call, &call) == ERR_OK);
  quor_check(quor_semaphore_acquire(wifi->tcpip_lock, QuorWaitForever) == QuorStatusOk);
}

// ---- frames out ----

// The interface's link output, in the stack's thread: one contiguous frame.
err_t wifi_net_linkoutput(struct netif*, struct pbuf* p) {
  quor_check(p->len == p->tot_len);  // the stack is built to send single buffers
  // One raw frame of p->len bytes goes to the radio, and any SDK error becomes ERR_IF for the
  // stack.
  const sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, p->payload, p->len);
  return status == SL_STATUS_OK ? ERR_OK : ERR_IF;
}

// netif_add_noaddr calls this once while adding the interface; it sets the IPv6 output path, link
// output, MTU and flags.
err_t wifi_net_netif_init(struct netif* netif) {
  network_netif_assign_name(netif, NetworkNetifWifi);
  netif->output_ip6 = ethip6_output;
  netif->linkoutput = wifi_net_linkoutput;
  netif->mtu = WifiNetMtu;
  netif->flags = WifiNetNetifFlags;
  return ERR_OK;
}

const uint8_t* g_mac_for_add = nullptr;  // the MAC being added; stack thread only, during the add

// Relies on g_mac_for_add, which wifi_net_tcpip_init sets around this synchronous call. The
// interface gets no address here; the link-local one is made in bring_up. It also becomes the
// stack's default interface.
void add_netif(Wifi* wifi) {
  struct netif* netif = netif_add_noaddr(&wifi->netif, wifi, wifi_net_netif_init, tcpip_input);
  quor_check(netif != nullptr);
  netif_set_default(netif);
  netif->hwaddr_len = kMacLength;
  memcpy(netif->hwaddr, g_mac_for_add, kMacLength);
  // Set last, after the MAC is copied, so wifi_net_tcpip_input drops frames until this point.
  wifi->netif_added = true;
}

// The link-local address is derived from the 48-bit MAC (second argument 1) once the interface and
// link are up, which starts its duplicate check.
void bring_up(Wifi* wifi) {
  netif_set_up(&wifi->netif);
  netif_set_link_up(&wifi->netif);
  netif_set_ip6_autoconfig_enabled(&wifi->netif, 1);
  netif_create_ip6_linklocal_address(&wifi->netif, 1);
}

// The reverse order of bring_up: the link goes down before the interface.
void bring_down(Wifi* wifi) {
  netif_set_link_down(&wifi->netif);
  netif_set_down(&wifi->netif);
}

// In the stack's thread, while the up waits for its address.
void wifi_net_status_callback(struct netif* netif) {
  // Only slot 0, the link-local address, is checked. Any state with the 0x10 bit ends the wait;
  // for example, 0x30 (preferred) does. A duplicate ends it too, so the up does not spend its full
  // 5000 ms. A later change may release again, which the drain in wifi_net_tcpip_netif_up absorbs.
  const uint8_t state = netif_ip6_addr_state(netif, 0);
  QUOR_LOG_D(kTag, "Netif ipv6 addr status changed: 0x%02x", state);
  auto* wifi = static_cast<Wifi*>(netif->state);
  if (state & kAddressValid) {
    QUOR_LOG_D(kTag, "IPv6 address is valid");
    quor_semaphore_release(wifi->ipv6_ready_semaphore);
  } else if (state == kAddressDuplicated) {
    QUOR_LOG_W(kTag, "Duplicate IPv6 address detected (possible false positive)");
    quor_semaphore_release(wifi->ipv6_ready_semaphore);
  }
}

bool have_interface(Wifi* wifi, const char* what) {
  if (wifi->netif_added) return true;
  QUOR_LOG_W(kTag, "No IP interface to bring %s: the driver did not start", what);
  return false;
}

// ---- frames in ----

void wifi_net_tcpip_input(Wifi* wifi, const uint8_t* frame, uint16_t length) {
  struct netif* netif = &wifi->netif;
  // The SDK thread can deliver frames as soon as instance is set, before the add has finished;
  // those frames are dropped.
  if (!wifi->netif_added) return;
  // While the link-local address is still being checked for duplicates,
  // this station's own frames coming back must not count as another's.
  if (netif_ip6_addr_state(netif, 0) != kAddressPreferred) {
    // Bytes 0..5 of an Ethernet frame are the destination and bytes 6..11 the source. A frame from
    // this MAC to another address is dropped, while one addressed to this MAC passes. Once the
    // address is preferred (0x30), no frame is checked.
    const bool from_us = memcmp(frame + kMacLength, netif->hwaddr, kMacLength) == 0;
    const bool to_us = memcmp(frame, netif->hwaddr, kMacLength) == 0;
    if (from_us && !to_us) {
      QUOR_LOG_W(kTag, "Dropping packet");
      return;
    }
  }
  struct pbuf* p = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
  if (p == nullptr) return;  // the pool is empty: the stack's retransmissions cope
  // pbuf_take fills however many pool buffers were chained; it was allocated for exactly `length`
  // bytes.
  quor_check(pbuf_take(p, frame, length) == ERR_OK);
  // When input succeeds the stack owns p; when it refuses, p is freed here.
  if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

void wifi_net_intercom_input(Wifi* wifi, const uint8_t* frame, uint16_t length) {
  // A send that is partial or not done within 200 ms counts as one drop, and the frame is not
  // retried.
  const size_t sent = intercom_tx(wifi->intercom_ch_data, frame, length, WifiHostFrameTimeoutMs);
  if (sent < length) {
    wifi->rx_drop_count = wifi->rx_drop_count + 1;
    QUOR_LOG_W(kTag, "RX: Dropped packet (%lu total)", static_cast<unsigned long>(wifi->rx_drop_count));
  }
}

}  // namespace

void wifi_net_tcpip_init(Wifi* wifi, const uint8_t mac[6]) {
  // A second call fails the check. The MAC only has to live until the synchronous add returns, so
  // g_mac_for_add is cleared straight after.
  quor_check(instance == nullptr);
  instance = wifi;
  g_mac_for_add = mac;
  wifi_net_tcpip_callback(wifi, add_netif);
  g_mac_for_add = nullptr;
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
  if (!have_interface(wifi, "up")) return;
  // A release left over from an earlier up that timed out must not end
  // this wait early.
  while (quor_semaphore_acquire(wifi->ipv6_ready_semaphore, 0) == QuorStatusOk) {
  }
  LOCK_TCPIP_CORE();
  // The callback is set under the core lock from the service thread before bring_up runs, so the
  // first address state change is already seen.
  netif_set_status_callback(&wifi->netif, wifi_net_status_callback);
  UNLOCK_TCPIP_CORE();
  wifi_net_tcpip_callback(wifi, bring_up);
  const QuorStatus waited = quor_semaphore_acquire(wifi->ipv6_ready_semaphore, WifiIpv6ReadyTimeoutMs);
  LOCK_TCPIP_CORE();
  // Cleared whatever the outcome of the wait, so later state changes do not reach the semaphore
  // between ups.
  netif_set_status_callback(&wifi->netif, nullptr);
  UNLOCK_TCPIP_CORE();
  // A time-out is tolerated and the address is logged in whatever state it has. Any other failure
  // of the wait is fatal.
  if (waited == QuorStatusErrorTimeout) {
    QUOR_LOG_W(kTag, "IPv6 configuration failed in %d ms, continuing anyway", static_cast<int>(WifiIpv6ReadyTimeoutMs));
  } else if (waited != QuorStatusOk) {
    quor_crash("Wifi: waiting for the IPv6 address failed");
  }
  QUOR_LOG_I(kTag, "IPv6 link-local addr: %s", ip6addr_ntoa(netif_ip6_addr(&wifi->netif, 0)));
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
  // Only the IP side is skipped here; sl_net_wifi_client_down still disconnects the radio.
  if (!have_interface(wifi, "down")) return;
  wifi_net_tcpip_callback(wifi, bring_down);
}

void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context) {
  auto* wifi = static_cast<Wifi*>(context);
  const sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(data_size));
  // A refusal by the radio is counted and logged; the host is not told.
  if (status != SL_STATUS_OK) {
    wifi->tx_drop_count = wifi->tx_drop_count + 1;
    QUOR_LOG_W(kTag, "TX: Dropped packet (%lu total), reason: 0x%lX", static_cast<unsigned long>(wifi->tx_drop_count),
               static_cast<unsigned long>(status));
  }
}

// ---- the SDK's hooks ----

WifiNetRoute wifi_net_route(const uint8_t* data, uint16_t available, uint8_t (&padded)[WifiNetMinFrame],
                            const uint8_t** frame, uint16_t* length) {
  // The buffer starts with the SDK's descriptor, whose first two bytes, little-endian, give the
  // frame length.
  if (data == nullptr || available < SL_SI91X_RX_DESCRIPTOR_BYTES) {
    QUOR_LOG_W(kTag, "RX: buffer of %u bytes holds no descriptor", static_cast<unsigned>(available));
    return WifiNetRouteDrop;
  }
  const uint16_t claimed = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint16_t held = static_cast<uint16_t>(available - SL_SI91X_RX_DESCRIPTOR_BYTES);
  // The frame must fit in what follows the descriptor and hold at least 14 bytes, enough for the
  // EtherType at bytes 12..13. For example, available 100 gives held 84: a claimed 90 is dropped
  // and a claimed 42 passes.
  if (claimed > held || claimed < kEtherTypeAt + 2) {
    QUOR_LOG_W(kTag, "RX: frame of %u bytes in a buffer of %u ignored", static_cast<unsigned>(claimed),
               static_cast<unsigned>(held));
    return WifiNetRouteDrop;
  }
  *frame = data + SL_SI91X_RX_DESCRIPTOR_BYTES;
  *length = claimed;
  // A runt is padded with zeros to the shortest Ethernet frame.
  if (claimed < WifiNetMinFrame) {
    // Zeroing all 60 bytes first leaves zeros after the data. For example, a 42-byte frame becomes
    // 42 data bytes plus 18 zeros, with length 60.
    memset(padded, 0, sizeof padded);
    memcpy(padded, *frame, claimed);
    *frame = padded;
    *length = WifiNetMinFrame;
  }
  // The 14-byte minimum above means bytes 12 and 13 are always frame bytes, never padding.
  const bool ipv6 = (*frame)[kEtherTypeAt] == 0x86 && (*frame)[kEtherTypeAt + 1] == 0xDD;
  return ipv6 ? WifiNetRouteStack : WifiNetRouteHost;
}

// Called by the SDK on its event thread for each received buffer. It reports OK even when the
// frame is dropped. `padded` lives only until the chosen input call returns.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
  Wifi* wifi = instance;
  if (wifi == nullptr) return SL_STATUS_OK;
  uint16_t available = 0;
  const auto* data = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
  uint8_t padded[WifiNetMinFrame];
  const uint8_t* frame = nullptr;
  uint16_t length = 0;
  switch (wifi_net_route(data, available, padded, &frame, &length)) {
    case WifiNetRouteStack:
      wifi_net_tcpip_input(wifi, frame, length);
      break;
    case WifiNetRouteHost:
      wifi_net_intercom_input(wifi, frame, length);
      break;
    case WifiNetRouteDrop:
      break;
  }
  return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const sl_wifi_device_configuration_t* configuration, void*,
                                    sl_net_event_handler_t) {
  // The SDK's default event handler is used, and the handler passed in is ignored.
  return sl_wifi_init(configuration, nullptr, sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t profile_id) {
  sl_net_wifi_client_profile_t profile{};
  sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
  if (status != SL_STATUS_OK) return status;
  // The join may take up to 120 s. Only after it succeeds is the IP interface brought up, which
  // can add up to 5 s before this returns.
  status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, WifiJoinTimeoutMs);
  if (status != SL_STATUS_OK) return status;
  if (instance != nullptr) wifi_net_tcpip_netif_up(instance);
  return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
  // The IP interface goes down before the radio disconnects, and the disconnect runs even when
  // there is no interface.
  if (instance != nullptr) wifi_net_tcpip_netif_down(instance);
  return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

// Access-point mode is not offered.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const sl_wifi_device_configuration_t*, void*,
                                sl_net_event_handler_t) {
  // All three access-point entry points report SL_STATUS_NOT_SUPPORTED.
  return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
