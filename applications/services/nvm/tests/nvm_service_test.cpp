// The settings store on the simulated chip: its start waits for the radio
// ("wifi"), a user that opens "nvm" early waits for it, every call is one
// operation of the store under the service's mutex, and what it stores
// survives a reopen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvm.h"
#include "nvm3.h"
#include "quor/core/kernel.h"
#include "quor/core/mutex.h"
#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"
#include "runtime_fixture.h"
#include "world/world.h"

namespace {

class NvmService : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    world::reset();
  }
};

TEST_F(NvmService, StartsOnceTheRadioIsUpAndEarlyUsersWait) {
  run_in_thread([this] {
    static Nvm* seen_by_user = nullptr;
    static uint64_t user_got_it_at = 0;
    static uint64_t wifi_at = 0;
    start_thread("EarlyUser", [] {
      seen_by_user = static_cast<Nvm*>(quor_record_open("nvm"));
      user_got_it_at = rtos_sim::now_cycles();
      quor_record_close("nvm");
    });
    QuorThread* hook = start_thread("Hook thread", [] { nvm_on_system_start(); });
    quor_delay_ms(50);  // the hook waits for the radio, the user for the hook
    EXPECT_EQ(seen_by_user, nullptr) << "\"nvm\" appeared before the radio was up";
    EXPECT_EQ(log_text().find("Init OK"), std::string::npos);
    static int radio = 0;
    wifi_at = rtos_sim::now_cycles();
    quor_record_create("wifi", &radio);
    quor_thread_join(hook);
    quor_delay_ms(10);
    ASSERT_NE(seen_by_user, nullptr) << "the early user never got \"nvm\"";
    EXPECT_GT(user_got_it_at, wifi_at);
    EXPECT_NE(log_text().find("[I][Nvm] Init OK"), std::string::npos) << log_text();
  });
}

TEST_F(NvmService, ObjectsAndCountersRoundTripAndSurviveAReopen) {
  run_in_thread([this] {
    static int radio = 0;
    quor_record_create("wifi", &radio);
    QuorThread* hook = start_thread("Hook thread", [] { nvm_on_system_start(); });
    quor_thread_join(hook);
    auto* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
    std::vector<uint8_t> bond(118);
    for (size_t i = 0; i < bond.size(); i++) bond[i] = static_cast<uint8_t>(i ^ 0x5A);
    size_t len = 0;
    EXPECT_FALSE(nvm_exists(nvm, NvmKeyBlePairingData, &len)) << "a fresh store holds no bond";
    ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, bond.data(), bond.size()));
    ASSERT_TRUE(nvm_write_counter(nvm, NvmKeyCryptoAccessMode, 1));
    EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, &len));
    EXPECT_EQ(len, 118u);
    EXPECT_TRUE(nvm_exists(nvm, NvmKeyBlePairingData, nullptr)) << "the length is optional";

    // Reopened, as after a restart: the same bytes.
    ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    std::vector<uint8_t> back(118);
    ASSERT_TRUE(nvm_read(nvm, NvmKeyBlePairingData, back.data(), back.size()));
    EXPECT_EQ(back, bond);
    uint8_t middle[10] = {};
    ASSERT_TRUE(nvm_read_partial(nvm, NvmKeyBlePairingData, middle, 50, sizeof middle));
    EXPECT_EQ(0, std::memcmp(middle, bond.data() + 50, sizeof middle));
    uint32_t mode = 0;
    ASSERT_TRUE(nvm_read_counter(nvm, NvmKeyCryptoAccessMode, &mode));
    EXPECT_EQ(mode, 1u);

    // What the store refuses comes back false, not a crash.
    EXPECT_FALSE(nvm_read(nvm, NvmKeyBlePairingData, back.data(), 117)) << "a whole read takes the exact size";
    EXPECT_FALSE(nvm_read_counter(nvm, NvmKeyBlePairingData, &mode)) << "a bond is no counter";
    EXPECT_FALSE(nvm_write(nvm, NvmKeyRangeMax, bond.data(), 1)) << "keys are 20 bits";
    ASSERT_TRUE(nvm_delete(nvm, NvmKeyBlePairingData));
    EXPECT_FALSE(nvm_exists(nvm, NvmKeyBlePairingData, &len));
    EXPECT_FALSE(nvm_delete(nvm, NvmKeyBlePairingData)) << "deleting what is gone";
    // Every call ran under the service's mutex, and left it free.
    EXPECT_EQ(quor_mutex_get_owner(nvm->lock), nullptr);
    quor_record_close("nvm");
  });
}

TEST_F(NvmService, MissingArgumentsAreFailedChecks) {
  EXPECT_DEATH(run_in_thread([] { nvm_write(nullptr, 1, "x", 1); }), runtime_test::failed_check("nvm != nullptr && data != nullptr"));
  EXPECT_DEATH(run_in_thread([] {
                 Nvm nvm{};
                 nvm_read_counter(&nvm, 1, nullptr);
               }),
               runtime_test::failed_check("nvm != nullptr && value != nullptr"));
}

}  // namespace
