/*
 * Turns the Wi-Fi service's published state into Matter device events. _Init ties the current
 * thread to the "network" record, opens the "wifi" pub-sub record and subscribes WifiEvent with
 * this instance as context. Each published state byte sets mIsConnected and, under the stack lock,
 * posts four events in a fixed order describing the link as established or lost.
 */
#include "ConnectivityManagerImpl.h"

#include "PlatformManagerImpl.h"
#include "lib/support/logging.h"
#include "network.h"
#include "quor/core/pubsub.h"
#include "quor/core/record.h"
#include "wifi.h"

namespace chip {
namespace DeviceLayer {

ConnectivityManagerImpl& ConnectivityMgrImpl() {
  static ConnectivityManagerImpl instance;
  return instance;
}

CHIP_ERROR ConnectivityManagerImpl::_Init() {
  network_init_current_thread(static_cast<Network*>(quor_record_open("network")));
  mIsConnected = false;
  mWifiPubSub = static_cast<QuorPubSub*>(quor_record_open("wifi"));
  // The context is this instance, a function-local static, so it outlives the subscription.
  mPubSubSub = quor_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
  return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::_OnPlatformEvent(const ChipDeviceEvent* event) {
  ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

void ConnectivityManagerImpl::WifiEvent(const void* message, void* context) {
  auto* self = static_cast<ConnectivityManagerImpl*>(context);
  const uint8_t state = *static_cast<const uint8_t*>(message);
  ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", state);

  // The lock is held across all four posts and the write of mIsConnected, since the callback runs
  // outside the Matter thread.
  PlatformMgr().LockChipStack();
  // Any state other than Connected counts as a lost link.
  const bool connected = state == WifiBackendStateConnected;
  self->mIsConnected = connected;
  const ConnectivityChange change = connected ? kConnectivity_Established : kConnectivity_Lost;

  ChipDeviceEvent event;
  event.Type = DeviceEventType::kWiFiConnectivityChange;
  event.WiFiConnectivityChange.Result = change;
  PlatformMgr().PostEventOrDie(&event);

  // The event is reset before each reuse, so fields of the previous type do not carry into the
  // next.
  event = ChipDeviceEvent();
  event.Type = DeviceEventType::kInternetConnectivityChange;
  event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
  event.InternetConnectivityChange.IPv6 = change;
  PlatformMgr().PostEventOrDie(&event);

  event = ChipDeviceEvent();
  event.Type = DeviceEventType::kInterfaceIpAddressChanged;
  event.InterfaceIpAddressChanged.Type =
      connected ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost;
  PlatformMgr().PostEventOrDie(&event);

  event = ChipDeviceEvent();
  event.Type = DeviceEventType::kDnssdRestartNeeded;
  PlatformMgr().PostEventOrDie(&event);
  PlatformMgr().UnlockChipStack();
}

}  // namespace DeviceLayer
}  // namespace chip
