// The network hook: a user that opens "network" early waits until the stack
// runs, then uses it; the interfaces get their two-character names, and a
// name outside the table is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "network.h"
#include "quor/core/kernel.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "runtime_fixture.h"

namespace {

using runtime_test::failed_check;

class NetworkService : public runtime_test::RuntimeTest {};

// Runs in the stack's thread: proof that the thread serves callbacks.
void mark_served(void* flag) { *static_cast<bool*>(flag) = true; }

TEST_F(NetworkService, AnEarlyUserWaitsForTheStackThenUsesIt) {
  run_in_thread([this] {
    static bool record_seen = false;
    static bool served = false;
    QuorThread* user = start_thread("EarlyUser", [] {
      quor_record_open("network");
      record_seen = true;
      network_init_current_thread(nullptr);
      EXPECT_EQ(tcpip_callback(mark_served, &served), ERR_OK);
      quor_record_close("network");
    });
    quor_delay_ms(20);
    EXPECT_FALSE(record_seen) << "\"network\" exists before the hook ran";
    QuorThread* hook = start_thread("Hook thread", [] { network_on_system_start(); }, 512);
    quor_thread_join(hook);
    quor_thread_join(user);
    EXPECT_TRUE(record_seen);
    quor_delay_ms(1);
    EXPECT_TRUE(served) << "the stack's thread did not run a callback after the record appeared";
  });
}

TEST_F(NetworkService, InterfacesAreNamedFromTheTable) {
  struct Case {
    uint8_t id;
    const char* name;
  };
  for (const Case& c : {Case{NetworkNetifWifi, "WL"}, Case{NetworkNetifUsb, "EX"}}) {
    struct netif netif;
    std::memset(&netif, 0, sizeof netif);
    network_netif_assign_name(&netif, c.id);
    EXPECT_EQ(std::string(netif.name, 2), c.name) << "interface " << int{c.id};
  }
}

TEST_F(NetworkService, NamingOutsideTheTableStopsTheSystem) {
  EXPECT_DEATH(run_in_thread([] {
                 struct netif netif;
                 network_netif_assign_name(&netif, NetworkNetifCount);
               }),
               failed_check("id < NetworkNetifCount"));
  EXPECT_DEATH(run_in_thread([] { network_netif_assign_name(nullptr, NetworkNetifWifi); }),
               failed_check("netif != nullptr"));
}

}  // namespace
