// The connectivity manager in virtual time: the Wi-Fi service's state
// changes, published on record "wifi", reach the Matter thread as four
// device events each, in order, with the link's direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConnectivityManagerImpl.h"
#include "PlatformManagerImpl.h"
#include "quor/core/kernel.h"
#include "quor/core/pubsub.h"
#include "quor/core/record.h"
#include "nvm.h"
#include "runtime_fixture.h"
#include "settings_store_fixture.h"
#include "wifi.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using runtime_test::RuntimeTest;

class MatterConnectivity : public RuntimeTest {};

std::vector<std::string> g_events;

void note_event(const ChipDeviceEvent* e, intptr_t) {
  switch (e->Type) {
    case DeviceEventType::kWiFiConnectivityChange:
      g_events.push_back("wifi " + std::to_string(e->WiFiConnectivityChange.Result));
      return;
    case DeviceEventType::kInternetConnectivityChange:
      g_events.push_back("internet v4 " + std::to_string(e->InternetConnectivityChange.IPv4) + " v6 " +
                         std::to_string(e->InternetConnectivityChange.IPv6));
      return;
    case DeviceEventType::kInterfaceIpAddressChanged:
      g_events.push_back("ip " + std::to_string(static_cast<int>(e->InterfaceIpAddressChanged.Type)));
      return;
    case DeviceEventType::kDnssdRestartNeeded:
      g_events.push_back("dnssd");
      return;
    default:
      return;
  }
}

TEST_F(MatterConnectivity, EachWifiStateBecomesFourEventsInOrder) {
  run_in_thread([this] {
    QuorPubSub* wifi = quor_pubsub_alloc();
    quor_record_create("network", nullptr);
    quor_record_create("wifi", wifi);  // the Wi-Fi service's record, and the radio up for the settings store
    nvm_on_system_start();            // the stack's start opens its storage first
    matter_test::start_matter_thread(this);
    quor_delay_ms(5);
    // The manager starts on the Matter thread, as the stack's start runs it.
    ASSERT_TRUE(PlatformMgr()
                    .ScheduleWork([](intptr_t) {
                      EXPECT_TRUE(ConnectivityMgrImpl()._Init().IsSuccess());
                      EXPECT_TRUE(PlatformMgr().AddEventHandler(note_event).IsSuccess());
                    })
                    .IsSuccess());
    quor_delay_ms(10);
    for (uint8_t state : {WifiBackendStateConnected, WifiBackendStateReconnecting, WifiBackendStateConnected}) {
      quor_pubsub_publish(wifi, &state);
      quor_delay_ms(5);
      EXPECT_EQ(ConnectivityMgrImpl().IsConnected(), state == WifiBackendStateConnected);
    }
    const std::vector<std::string> up = {"wifi 1", "internet v4 0 v6 1", "ip 2", "dnssd"};
    const std::vector<std::string> down = {"wifi -1", "internet v4 0 v6 -1", "ip 3", "dnssd"};
    std::vector<std::string> expected = up;
    expected.insert(expected.end(), down.begin(), down.end());
    expected.insert(expected.end(), up.begin(), up.end());
    EXPECT_EQ(g_events, expected);
    EXPECT_NE(log_text().find("ConnectivityManagerImpl::WifiEvent(2)"), std::string::npos);
  });
}

}  // namespace
