// The Matter stack's view of the network: the Wi-Fi service publishes its
// state on record "wifi"; each change becomes the device events that make
// DNS-SD and sessions follow the link (connectivity, IPv6 address, DNS-SD
// restart). Matter never configures Wi-Fi itself.
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

struct QuorPubSub;
struct QuorPubSubSubscription;

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl {
 public:
  // On the Matter thread, from the stack's start: registers the thread with
  // the network service, opens record "wifi" (waiting for it) and
  // subscribes to the state changes.
  CHIP_ERROR _Init();
  // Every device event, on the Matter thread: logged, nothing else.
  void _OnPlatformEvent(const ChipDeviceEvent* event);
  // The state last reported (Connected; Reconnecting counts as not).
  bool IsConnected() const { return mIsConnected; }

  // The subscription's callback, on the Wi-Fi service's thread: `message`
  // is one WifiBackendState byte. Takes the stack lock to post, in order,
  // kWiFiConnectivityChange, kInternetConnectivityChange (IPv4 unchanged),
  // kInterfaceIpAddressChanged (IPv6 assigned or lost) and
  // kDnssdRestartNeeded.
  static void WifiEvent(const void* message, void* context);

 private:
  QuorPubSub* mWifiPubSub = nullptr;
  QuorPubSubSubscription* mPubSubSub = nullptr;
  bool mIsConnected = false;
};

ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
