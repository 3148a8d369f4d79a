// The supervisor against the real signing path: the radio's accelerator
// with its fault switch, the key storage on the radio's flash, the clock in
// virtual time.
#include <gtest/gtest.h>

#include <string>

#include "crypto_fixture.h"
#include "nwp/crypto_faults.h"
#include "quor/core/kernel.h"
#include "quor/core/thread.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"
#include "supervisor.h"

namespace {

using hal_test::CryptoTest;

const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// The device's TLS key (ECDSA P-256, id 0x11) in the main partition.
void provision_device_key() {
  const auto bytes = hal_test::pattern(32, 0x21);
  QuorHalCryptoKey* key = nullptr;
  ASSERT_EQ(quor_hal_crypto_key_init_raw(&key, QuorHalCryptoKeyTypeEcdsaPriv256, bytes.data(), bytes.size()),
            QuorHalCryptoStatusOk);
  ASSERT_EQ(quor_hal_crypto_storage_write_ex(key, QuorHalCryptoPartitionMain, 0x11, nullptr), QuorHalCryptoStatusOk);
  quor_hal_crypto_key_free(key);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class SupervisorTest : public CryptoTest {
 protected:
  // Radio and settings up, the key stored if asked, then the supervisor's
  // thread; `script` runs beside it (fault switches, waits).
  void run(bool with_key, std::function<void()> script) {
    static bool key;
    static std::function<void()> body;
    key = with_key;
    body = std::move(script);
    run_in_thread([this] {
      start_radio_and_settings();
      if (key) provision_device_key();
      start_thread("Supervisor", [] { supervisor_srv(nullptr); }, 4096);
      body();
    });
  }
};

TEST_F(SupervisorTest, WithoutADeviceKeyEveryPollIsHealthyAndQuiet) {
  run(false, [] { quor_delay_ms(15500); });
  EXPECT_EQ(count(log_text(), "Health check failed"), 0u) << log_text();
}

TEST_F(SupervisorTest, AHealthyKeySignsEverySecondAndSaysNothing) {
  run(true, [this] {
    const size_t before = answered(NwpCommandEcdsaSign);
    quor_delay_ms(5500);
    EXPECT_EQ(answered(NwpCommandEcdsaSign) - before, 5u) << "one signature a poll";
  });
  EXPECT_EQ(count(log_text(), "Health check failed"), 0u) << log_text();
}

TEST_F(SupervisorTest, TenFailuresAreForgivenAfterTenQuietSeconds) {
  run(true, [] {
    quor_delay_ms(500);
    nwp_sim::crypto_faults().fail = true;  // the polls at 1 s .. 10 s fail
    quor_delay_ms(10000);
    nwp_sim::crypto_faults().fail = false;
    quor_delay_ms(10000);  // the cooldown ends 10 s after the last failing poll
    EXPECT_EQ(count(runtime_test::captured_log(), "Resetting error count"), 1u);
    nwp_sim::crypto_faults().fail = true;  // five more: counted from zero again
    quor_delay_ms(5000);
    nwp_sim::crypto_faults().fail = false;
    quor_delay_ms(1000);
  });
  const std::string log = log_text();
  EXPECT_EQ(count(log, "Health check failed: TlsCrypto"), 15u) << "once per failing poll\n" << log;
  EXPECT_EQ(count(log, "Resetting error count"), 1u);
}

TEST_F(SupervisorTest, ElevenFailuresInARowStopTheSystem) {
  EXPECT_EXIT(run(true,
                  [] {
                    quor_delay_ms(500);
                    nwp_sim::crypto_faults().fail = true;
                    quor_delay_ms(11000);
                    ADD_FAILURE() << "still running after eleven failing polls";
                  }),
              kHalted, "Error threshold exceeded");
}

}  // namespace
