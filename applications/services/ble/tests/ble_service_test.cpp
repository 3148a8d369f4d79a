// The BLE service's host protocol on a fake worker: system commands and
// their answers, the status through Init, Enable, Disable and link failure,
// connection reports, the single mailbox, and frames that must not be acted
// on.
#include <gtest/gtest.h>

#include <cstring>

#include "ble.h"
#include "ble_test_peer.h"
#include "quor/core/string.h"
#include "intercom.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "runtime_fixture.h"

namespace {

using namespace ble_test;

// Adds nothing to BleTest; run() and run_both() start the service on its thread and bring the link
// up before each body runs.
class BleServiceTest : public BleTest {};

// status_now() itself sends a GetStatus, so the header checked below is that request's answer: a
// Response from the System source with result 1.
TEST_F(BleServiceTest, GetStatusBeforeAnythingAnswersResetWithNoAddress) {
  run([] {
    const BleStatusRecord record = status_now();
    EXPECT_EQ(record.status, BleServiceStatusReset);
    const char zeros[BleAddressTextSize] = {};
    EXPECT_EQ(memcmp(record.remote_address, zeros, sizeof zeros), 0);
    const BleIntercomFrameHeader header = header_of(last_sent());
    EXPECT_EQ(header.source, BleIntercomFrameSourceSystem);
    EXPECT_EQ(header.frame_type, BleIntercomFrameTypeResponse);
    EXPECT_EQ(header.command, BleCommandGetStatus);
    EXPECT_EQ(header.result, 1);
  });
}

TEST_F(BleServiceTest, ReadyOnlyOnceAllSixServicesCompletedTheirInit) {
  run([] {
    // Init calls the worker's init once, and its two data bytes come back unchanged in the answer.
    host_sends(system_frame(BleCommandInit, BleIntercomFrameTypeRequest, {0xAB, 0xCD}));
    EXPECT_EQ(calls("init"), 1u);
    EXPECT_EQ(data_of(last_sent()), (Bytes{0xAB, 0xCD})) << "Init is answered with the frame as received";
    // Services 0 to 4 report their Init; the status stays Reset until the sixth, index 5, does
    // too, and only then becomes Ready.
    init_services(5);
    EXPECT_EQ(status_now().status, BleServiceStatusReset) << "five services of six";
    host_sends(service_frame(5, BleServiceCommandInit, pack({})));
    EXPECT_EQ(status_now().status, BleServiceStatusReady);
    EXPECT_EQ(calls("register"), 6u);
  });
}

TEST_F(BleServiceTest, EnableAnswersAdvertisingOrConnectableByTheStoredPairing) {
  // Runs twice on fresh kernels, without and then with a stored pairing; the one-byte Enable
  // answer must be Advertising or Connectable to match.
  run_both("paired", [](bool paired) { peer().pairing = paired; }, [](bool paired) {
      host_sends(system_frame(BleCommandInit));
      host_sends(system_frame(BleCommandEnable));
      const Bytes data = data_of(last_sent());
      ASSERT_EQ(data.size(), 1u);
      EXPECT_EQ(data[0], paired ? BleServiceStatusConnectable : BleServiceStatusAdvertising);
      // A second Enable while the worker runs must leave the start count at one.
      host_sends(system_frame(BleCommandEnable));
      EXPECT_EQ(calls("start"), 1u) << "a running worker is not started again";
  });
}

TEST_F(BleServiceTest, DisableAnswersReadyAndStopsTheWorker) {
  run([] {
    host_sends(system_frame(BleCommandInit));
    host_sends(system_frame(BleCommandEnable));
    host_sends(system_frame(BleCommandDisable));
    EXPECT_EQ(calls("stop"), 1u);
    EXPECT_EQ(header_of(last_sent()).data_size, 0u);
    EXPECT_EQ(status_now().status, BleServiceStatusReady);
  });
}

// The worker reports a disconnection while the service thread waits for
// it to stop: neither may wait for the other.
TEST_F(BleServiceTest, DisableWhileTheWorkerReportsADisconnectionEnds) {
  // With report_on_stop the fake start runs a worker thread that calls on_connection from inside
  // fake_stop's join, so the service's Disable handling and the worker's report overlap.
  peer().report_on_stop = true;
  run([] {
    host_sends(system_frame(BleCommandInit));
    host_sends(system_frame(BleCommandEnable));
    const size_t before = peer().sent.size();
    host_sends(system_frame(BleCommandDisable));
    // Disable yields two frames: first the SetStatus report sent while stopping, then the Disable
    // answer.
    ASSERT_EQ(peer().sent.size(), before + 2) << "the report, then the answer";
    EXPECT_EQ(header_of(peer().sent[before]).command, BleCommandSetStatus);
    EXPECT_EQ(header_of(peer().sent[before + 1]).command, BleCommandDisable);
    EXPECT_EQ(status_now().status, BleServiceStatusReady);
  });
}

TEST_F(BleServiceTest, AfterALinkFailureDisableIsNotAnsweredAndTheStatusStaysError) {
  run([this] {
    host_sends(system_frame(BleCommandInit));
    // All six services are initialized so the check below can see that the link failure clears
    // each one's ready state.
    init_services(BleServiceIndexCount);
    host_sends(system_frame(BleCommandEnable));
    // The test thread itself reports a framing error on the link; the 5 ms delay gives the service
    // thread time to stop the worker and set Error.
    ble_intercom_status_changed(g_ble, IntercomStatusErrorFraming);
    quor_delay_ms(5);
    EXPECT_EQ(calls("stop"), 1u) << "the link's failure stops the worker";
    EXPECT_EQ(g_ble->status, BleServiceStatusError);
    EXPECT_STREQ(quor_string_get_cstr(g_ble->error), "Intercom error");
    for (BleServiceObject* service : g_ble->services) EXPECT_FALSE(ble_service_is_ready(service));
    const size_t before = peer().sent.size();
    host_sends(system_frame(BleCommandDisable));
    // Disable is not answered while the status is Error; GetStatus still is, and reports Error.
    EXPECT_EQ(peer().sent.size(), before) << "no answer after a link failure";
    EXPECT_EQ(status_now().status, BleServiceStatusError);
  });
}

TEST_F(BleServiceTest, ConnectionChangesAreReportedAsSetStatus) {
  run_both("paired", [](bool paired) { peer().pairing = paired; }, [](bool paired) {
      host_sends(system_frame(BleCommandInit));
      host_sends(system_frame(BleCommandEnable));
      const size_t before = peer().sent.size();
      // Calls the callback that fake_init stored, first for a connect and then for a disconnect.
      peer().on_connection(peer().connection_context, true, "C0:FF:EE:00:11:22");
      peer().on_connection(peer().connection_context, false, "");
      ASSERT_EQ(peer().sent.size(), before + 2);
      for (size_t i = 0; i < 2; i++) {
        const Bytes& frame = peer().sent[before + i];
        const BleIntercomFrameHeader header = header_of(frame);
        EXPECT_EQ(header.command, BleCommandSetStatus);
        EXPECT_EQ(header.frame_type, BleIntercomFrameTypeRequest);
        EXPECT_EQ(header.source, BleIntercomFrameSourceSystem);
        EXPECT_EQ(header.result, 1);
        ASSERT_EQ(header.data_size, sizeof(BleStatusRecord));
      }
      BleStatusRecord connected, disconnected;
      memcpy(&connected, data_of(peer().sent[before]).data(), sizeof connected);
      memcpy(&disconnected, data_of(peer().sent[before + 1]).data(), sizeof disconnected);
      EXPECT_EQ(connected.status, BleServiceStatusConnected);
      EXPECT_STREQ(connected.remote_address, "C0:FF:EE:00:11:22");
      // After the disconnect the status falls back to what Enable gave, Connectable with a stored
      // pairing and Advertising without, and the address is all zero.
      EXPECT_EQ(disconnected.status, paired ? BleServiceStatusConnectable : BleServiceStatusAdvertising);
      const char zeros[BleAddressTextSize] = {};
      EXPECT_EQ(memcmp(disconnected.remote_address, zeros, sizeof zeros), 0);
  });
}

TEST_F(BleServiceTest, ForgetPairingAnswersWhetherTheBondWasDeleted) {
  // forget_result sets what fake_forget returns; the answer's result is 1 when it returned true
  // and 0 otherwise, and the data byte 7 is echoed.
  run_both("deleted", [](bool deleted) { peer().forget_result = deleted; }, [](bool deleted) {
      host_sends(system_frame(BleCommandForgetPairing));
      EXPECT_TRUE(peer().sent.empty()) << "ForgetPairing before Init is not acted on";
      host_sends(system_frame(BleCommandInit));
      host_sends(system_frame(BleCommandForgetPairing, BleIntercomFrameTypeRequest, {7}));
      EXPECT_EQ(header_of(last_sent()).result, deleted ? 1 : 0);
      EXPECT_EQ(data_of(last_sent()), Bytes{7});
  });
}

TEST_F(BleServiceTest, ASecondSystemFrameWhileTheFirstIsHandledIsLost) {
  // fake_init now blocks the service thread for 300 ms, so the GetStatus frame below finds the
  // single mailbox still taken.
  peer().init_delay_ms = 300;
  run([this] {
    const Bytes init = system_frame(BleCommandInit);
    const Bytes status = system_frame(BleCommandGetStatus);
    ble_intercom_rx_callback(init.data(), init.size(), g_ble);
    ble_intercom_rx_callback(status.data(), status.size(), g_ble);  // waits 100 ms for the mailbox
    // 400 ms covers the 300 ms Init, so its answer has been sent before the counts are read.
    quor_delay_ms(400);
    ASSERT_EQ(peer().sent.size(), 1u) << "only Init is answered";
    EXPECT_EQ(header_of(peer().sent[0]).command, BleCommandInit);
    EXPECT_EQ(count(log_text(), "Packet lost!"), 1u) << log_text();
    // The dropped GetStatus left nothing behind: a new one is answered, and the status is still
    // Reset because no service has reported Init.
    EXPECT_EQ(status_now().status, BleServiceStatusReset) << "the mailbox is free again";
  });
}

// Frames outside the protocol: none is answered or reaches the worker, each is logged.
TEST_F(BleServiceTest, MalformedFramesAreLoggedAndNotActedOn) {
  struct Case {
    const char* name;
    Bytes frame;
    const char* refusal;
  };
  // Takes a copy of the frame and overwrites one byte; the cases below put the command at offset
  // 1, the source at 8 and the frame type at 9.
  auto with = [](Bytes frame, size_t offset, uint8_t value) {
    frame[offset] = value;
    return frame;
  };
  const Bytes init = system_frame(BleCommandInit);
  Bytes long_frame = system_frame(BleCommandInit, BleIntercomFrameTypeRequest, Bytes(BleFrameMaxDataSize + 1));
  Bytes lying_size = system_frame(BleCommandInit, BleIntercomFrameTypeRequest, {1, 2, 3});
  // Overwrites a header byte at offset 10 so the header's data size no longer matches the three
  // bytes carried, as the expected refusal states.
  lying_size[10] = 9;
  // Each case names a fragment its refusal text must contain; the short frame keeps only 13 bytes
  // of the Init frame, fewer than a header.
  const std::vector<Case> cases = {
      {"short", Bytes(init.begin(), init.begin() + 13), "shorter than its header"},
      {"long", long_frame, "longer than 1004 bytes"},
      {"data size", lying_size, "data size differs from the message"},
      {"unknown source", with(init, 8, BleIntercomFrameSourceUnknown), "unknown source"},
      {"source 3", with(init, 8, 3), "unknown source"},
      {"unknown type", with(init, 9, BleIntercomFrameTypeUnknown), "unknown frame type"},
      {"command 0", with(init, 1, BleCommandUnknown), "no handler"},
      {"command 8", with(init, 1, BleCommandCount), "no handler"},
      {"SetStatus request", with(init, 1, BleCommandSetStatus), "no handler"},
      {"Deinit response", with(with(init, 1, BleCommandDeinit), 9, BleIntercomFrameTypeResponse), "no handler"},
      {"service 6", service_frame(BleServiceIndexCount, BleServiceCommandInit, pack({})), "unknown service"},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // ble_frame_refusal is checked directly first, then the same frame goes through the receive
      // path, whose log must hold "dropped: " followed by that same text.
      const char* refusal = ble_frame_refusal(c.frame.data(), c.frame.size());
      ASSERT_NE(refusal, nullptr);
      EXPECT_NE(std::string(refusal).find(c.refusal), std::string::npos) << refusal;
      host_sends(c.frame);
      EXPECT_NE(log_text().find(std::string("dropped: ") + refusal), std::string::npos) << log_text();
    }
    // None of the altered frames led to a frame for the host or a call on the worker.
    EXPECT_TRUE(peer().sent.empty());
    EXPECT_TRUE(peer().calls.empty());
    // The unaltered Init frame gets a null refusal, so each case's refusal comes from its one
    // altered byte or length.
    EXPECT_EQ(ble_frame_refusal(init.data(), init.size()), nullptr) << "the unaltered frame is accepted";
  });
}

TEST_F(BleServiceTest, AddressesReadMostSignificantByteFirst) {
  // The bytes are stored least significant first and the text reverses them, so the last byte,
  // 0xC0, leads.
  const uint8_t address[6] = {0x22, 0x11, 0x00, 0xEE, 0xFF, 0xC0};
  char text[BleAddressTextSize];
  ble_address_to_text(address, text);
  EXPECT_STREQ(text, "C0:FF:EE:00:11:22");
}

}  // namespace
