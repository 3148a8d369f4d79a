// The SDK's command path and event thread against the NWP's model: boot
// and init, deinit, events, time-outs, concurrent callers, a reset of the
// NWP in the middle of a command, and misuse the NWP reports.
#include <cstring>

#include "FreeRTOS.h"
#include "chip/nwp.h"
#include "nwp/nwp.h"
#include "nwp/wifi_timing.h"
#include "quor/core/kernel.h"
#include "quor/core/thread.h"
#include "rsi_bt_common_apis.h"
#include "sdk_fixture.h"
#include "sl_nwp_host.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_trng.h"
#include "task.h"

namespace sdk_test {
namespace {

using nwp_sim::cycles_from_us;
using nwp_sim::kBootCycles;
using nwp_sim::kFlashSectorEraseCycles;

class CommandPath : public SdkTest {
 protected:
  // Runs `a` and `b` in two threads at once; returns once both returned.
  void concurrently(std::function<void()> a, std::function<void()> b) {
    // Static, so both thread bodies can reach it without a capture. It is zeroed on each call, and
    // the caller polls it every millisecond until both threads have counted in.
    static volatile int finished;
    finished = 0;
    for (auto* body : {&a, &b}) {
      start_thread("caller", [body = *body] {
        body();
        finished = finished + 1;
      });
    }
    while (finished < 2) quor_delay_ms(1);
  }
  // Erases the first sector and notes when that was done.
  static void erase_first_sector(uint64_t* done) {
    // A 1-byte erase at 0 erases the whole first sector, so the call takes at least
    // kFlashSectorEraseCycles; the side-by-side test relies on this.
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 1, 1), SL_STATUS_OK);
    *done = rtos_sim::now_cycles();
  }
};

// A null configuration is refused without starting the NWP. A real configuration returns only
// after the boot and the Wi-Fi init. A second init is refused.
TEST_F(CommandPath, InitWaitsForTheBootAndRefusesTwice) {
  run_in_thread([this] {
    sl_wifi_device_configuration_t config{};
    EXPECT_EQ(sl_wifi_init(nullptr, nullptr, nullptr), SL_STATUS_NULL_POINTER);
    EXPECT_FALSE(NWP_HOST->STATUS & NWP_STATUS_READY);
    ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
    // The earliest init can return is the NWP's boot followed by its Wi-Fi init.
    EXPECT_GE(now_cycles(), kBootCycles + nwp_sim::kWifiInitCycles);
    // Then the event thread starts, the buffers go over and the station
    // starts: its time and tens of µs.
    EXPECT_LT(now_cycles(), kBootCycles + nwp_sim::kWifiInitCycles + cycles_from_us(50));
    EXPECT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_ALREADY_INITIALIZED);
  });
}

// A host start that runs out of time leaves the SDK uninitialized and logs its limit. It does not
// stop a later init from succeeding.
TEST_F(CommandPath, InitGivesUpWhenTheNwpIsNotUpInTime) {
  run_in_thread([] {
    uint32_t start = quor_get_tick();
    EXPECT_EQ(sl_nwp_host_start(10, nullptr), SL_STATUS_TIMEOUT);
    EXPECT_EQ(quor_get_tick() - start, 10u);
    sl_wifi_firmware_version_t version;
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
    sl_wifi_device_configuration_t config{};
    EXPECT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
    // The later init still finishes no earlier than one full boot.
    EXPECT_GE(now_cycles(), kBootCycles);
  });
  EXPECT_NE(log_text().find("did not come up within 10 ms"), std::string::npos);
}

// Deinit must reset the NWP and make calls fail as uninitialized, while leaving it able to boot
// again through init.
TEST_F(CommandPath, DeinitResetsTheNwpAndInitBringsItBack) {
  run_in_thread([this] {
    init();
    ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    sl_wifi_firmware_version_t version;
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
    uint64_t stopped = now_cycles();
    init();
    EXPECT_GE(now_cycles() - stopped, kBootCycles) << "init waited for the reboot";
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
  });
  EXPECT_TRUE(misuses.empty()) << misuses.front();
}

// One entry per event, with the three vectors kept in step: the id, a copy of the payload, and the
// name of the task that ran the callback.
struct Seen {
  std::vector<uint16_t> ids;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<std::string> threads;
};

// Matches the event callback signature, with context pointing at a Seen. pcTaskGetName(nullptr)
// gives the name of the calling task.
void record(uint16_t id, const uint8_t* data, uint16_t length, void* context) {
  auto* seen = static_cast<Seen*>(context);
  rtos_sim::HostScope host;
  seen->ids.push_back(id);
  seen->payloads.emplace_back(data, data + length);
  seen->threads.emplace_back(pcTaskGetName(nullptr));
}

// fallback has no context argument, so it reaches its Seen through this global, which is set
// before init.
Seen* g_fallback_seen = nullptr;
// The handler for events that no callback claimed; it records them the same way record does.
sl_status_t fallback(sl_wifi_event_t event, sl_wifi_buffer_t* buffer) {
  record(static_cast<uint16_t>(event), buffer->data, buffer->length, g_fallback_seen);
  return SL_STATUS_OK;
}

// Registered events must reach their callback on the event thread, in order and whole, even when
// they outnumber the buffers. Other events go to the fallback.
TEST_F(CommandPath, EventThreadRunsTheCallbacks) {
  static Seen seen, unclaimed;
  g_fallback_seen = &unclaimed;
  run_in_thread([this] {
    ASSERT_EQ(sl_nwp_set_event_callback(0x0501, record, &seen), SL_STATUS_OK);
    sl_wifi_device_configuration_t config{};
    ASSERT_EQ(sl_wifi_init(&config, nullptr, fallback), SL_STATUS_OK);
    // More events than the SDK has buffers: each buffer comes back.
    at(now_cycles() + 100, [] {
      // Three times SL_NWP_EVENT_BUFFERS events, so buffers must be handed back and reused for all
      // of them to arrive.
      for (uint8_t i = 0; i < 3 * SL_NWP_EVENT_BUFFERS; i++) nwp_sim::nwp().queue_event(0x0501, {i, 0xEE});
      // An event of exactly one buffer's size still fits; one byte more is dropped, as a later
      // test shows.
      nwp_sim::nwp().queue_event(0x0777, std::vector<uint8_t>(SL_NWP_EVENT_BUFFER_BYTES, 7));
    });
    quor_delay_ms(5);
  });
  ASSERT_EQ(seen.ids.size(), 3 * SL_NWP_EVENT_BUFFERS);
  for (uint8_t i = 0; i < seen.ids.size(); i++) {
    EXPECT_EQ(seen.payloads[i], (std::vector<uint8_t>{i, 0xEE})) << "in order, whole";
    // Callbacks run on the SDK's event thread, named NwpEventSrv, not on the caller's thread.
    EXPECT_EQ(seen.threads[i], "NwpEventSrv");
  }
  ASSERT_EQ(unclaimed.ids, std::vector<uint16_t>{0x0777});
  EXPECT_EQ(unclaimed.payloads[0].size(), SL_NWP_EVENT_BUFFER_BYTES);
  EXPECT_TRUE(misuses.empty()) << misuses.front();
}

// The first event's callback takes 50 ms; meanwhile the NWP resets, boots
// and has four more events. The second event, taken before the reset, must
// still be read from a buffer no one handed out again.
void slow_first(uint16_t id, const uint8_t* data, uint16_t length, void* context) {
  record(id, data, length, context);
  // Only the first event stalls the event thread. It does so for 50 ms, across the reset at 10 ms
  // and the events queued at 45 ms.
  if (data[0] == 1) quor_delay_ms(50);
}

// Timeline from t: events 1 and 2 at 100 cycles, a reset at 10 ms, events 3 to 6 at 45 ms, and the
// end of the test at 60 ms. Event 1's callback holds the event thread for 50 ms of that time.
TEST_F(CommandPath, EventsTakenBeforeAResetAreRunWhole) {
  static Seen seen;
  run_in_thread([this] {
    ASSERT_EQ(sl_nwp_set_event_callback(0x0502, slow_first, &seen), SL_STATUS_OK);
    init();
    uint64_t t = now_cycles();
    at(t + 100, [] {
      nwp_sim::nwp().queue_event(0x0502, {1});
      nwp_sim::nwp().queue_event(0x0502, {2});
    });
    at(t + cycles_from_us(10000), [] { nwp_sim::nwp().power_on_reset(); });
    at(t + cycles_from_us(45000), [] {
      for (uint8_t i = 3; i <= 6; i++) nwp_sim::nwp().queue_event(0x0502, {i});
    });
    quor_delay_ms(60);
  });
  // All six events arrive in order, and event 2, taken before the reset, still carries its own
  // payload.
  EXPECT_EQ(seen.payloads, (std::vector<std::vector<uint8_t>>{{1}, {2}, {3}, {4}, {5}, {6}}));
  EXPECT_TRUE(misuses.empty()) << misuses.front();
}

// An event one byte larger than a receive buffer is dropped with exactly one misuse report, and
// the event queued behind it still arrives.
TEST_F(CommandPath, AnEventLargerThanTheBuffersIsReportedAndDropped) {
  static Seen seen;
  run_in_thread([this] {
    ASSERT_EQ(sl_nwp_set_event_callback(0x0600, record, &seen), SL_STATUS_OK);
    init();
    at(now_cycles() + 100, [] {
      nwp_sim::nwp().queue_event(0x0600, std::vector<uint8_t>(SL_NWP_EVENT_BUFFER_BYTES + 1, 1));
      nwp_sim::nwp().queue_event(0x0600, {2});
    });
    quor_delay_ms(2);
  });
  ASSERT_EQ(seen.payloads, (std::vector<std::vector<uint8_t>>{{2}}));
  ASSERT_EQ(misuses.size(), 1u);
  EXPECT_NE(misuses[0].find("does not fit a receive buffer"), std::string::npos) << misuses[0];
}

// A command the NWP never answers times out. Its queue then stays busy until a reset, while the
// other queues keep working.
TEST_F(CommandPath, ACommandTheNwpNeverAnswersTimesOut) {
  run_in_thread([this] {
    init();
    nwp_sim::nwp().set_answering(false);
    sl_wifi_firmware_version_t version;
    uint32_t start = quor_get_tick();
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_TIMEOUT);
    EXPECT_EQ(quor_get_tick() - start, SL_NWP_QUERY_TIMEOUT_MS);
    // The NWP still holds that command: its queue is busy, the others work.
    nwp_sim::nwp().set_answering(true);
    // Answering is back on, but the unanswered command still occupies the management queue, so the
    // SDK returns SL_STATUS_BUSY without ringing the NWP.
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_BUSY);
    uint8_t address[6];
    EXPECT_EQ(rsi_bt_get_local_device_address(address), 0);
    // A reset frees it.
    nwp_sim::nwp().power_on_reset();
    // Right after the reset the NWP is booting, so calls are not ready yet; 40 ms later it answers
    // again.
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_READY);
    quor_delay_ms(40);
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
  });
  EXPECT_TRUE(misuses.empty()) << "the SDK never rang a busy queue: " << misuses.front();
}

// An erase on one queue must not hold up BT and TRNG calls made from another thread at the same
// time.
TEST_F(CommandPath, CallersOnDifferentQueuesRunSideBySide) {
  run_in_thread([this] {
    init();
    uint64_t start = now_cycles();
    uint64_t erase_done = 0, query_done = 0;
    concurrently([&] { erase_first_sector(&erase_done); },
                 [&] {
                   uint8_t address[6];
                   uint32_t key[4] = {};
                   EXPECT_EQ(rsi_bt_get_local_device_address(address), 0);
                   EXPECT_EQ(sl_si91x_trng_entropy(), SL_STATUS_OK);
                   EXPECT_EQ(sl_si91x_trng_program_key(key, 4), SL_STATUS_OK);
                   query_done = rtos_sim::now_cycles();
                 });
    // The three calls finish within 1 ms, while the erase takes at least kFlashSectorEraseCycles.
    EXPECT_LT(query_done - start, cycles_from_us(1000)) << "the BT and crypto queues did not wait for the erase";
    EXPECT_GE(erase_done - start, kFlashSectorEraseCycles);
  });
}

// Two callers on the same queue take turns: the query is rung only after the erase has been
// answered.
TEST_F(CommandPath, CallersOnOneQueueTakeTurns) {
  run_in_thread([this] {
    init();
    uint64_t erase_done = 0, query_done = 0;
    concurrently([&] { erase_first_sector(&erase_done); },
                 [&] {
                   quor_delay_ms(1);  // the erase is in the NWP by now
                   sl_wifi_firmware_version_t version{};
                   EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
                   EXPECT_EQ(version.chip_id, 0x1B);
                   query_done = rtos_sim::now_cycles();
                 });
    EXPECT_GE(query_done, erase_done + nwp_sim::kQueryCycles) << "the query waited for the erase's answer";
  });
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].id, NwpCommandFlashWrite);
  // The SDK held the second command back: its doorbell came no earlier than the first command's
  // answer.
  EXPECT_GE(answers[1].doorbell_cycles, answers[0].answer_cycles);
  EXPECT_TRUE(misuses.empty()) << misuses.front();
}

// A reset during an erase fails the caller with SL_STATUS_ABORT within 20 µs and leaves the flash
// unerased. The rebooted NWP then takes commands and events again.
TEST_F(CommandPath, AResetOfTheNwpMidCommandFailsTheCallerAtOnce) {
  run_in_thread([this] {
    init();
    uint8_t zero[4] = {};
    // The four zero bytes at 0x10 mark the first sector, so an erase that had gone ahead would
    // show as 0xFF there.
    ASSERT_EQ(sl_si91x_command_to_write_common_flash(0x10, zero, 4, 0), SL_STATUS_OK);
    nwp_sim::nwp().queue_event(0x0900, {1});  // waits for no one: dropped at the reset
    uint64_t reset_at = now_cycles() + cycles_from_us(10000);
    at(reset_at, [] { nwp_sim::nwp().power_on_reset(); });
    // The erase of the first sector is still running at the reset 10 ms in, so it ends in
    // SL_STATUS_ABORT.
    EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 4096, 1), SL_STATUS_ABORT);
    EXPECT_LT(now_cycles() - reset_at, cycles_from_us(20));
    EXPECT_EQ(nwp_sim::nwp().common_flash().data()[0x10], 0x00) << "the erase never happened";
    sl_wifi_firmware_version_t version;
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_READY);
    quor_delay_ms(33);
    EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
    // The event buffers came back to the rebooted NWP.
    static Seen seen;
    ASSERT_EQ(sl_nwp_set_event_callback(0x0901, record, &seen), SL_STATUS_OK);
    // A new event after the reboot still arrives, so the SDK gave its receive buffers to the
    // rebooted NWP.
    at(now_cycles() + 10, [] { nwp_sim::nwp().queue_event(0x0901, {9}); });
    quor_delay_ms(1);
    EXPECT_EQ(seen.ids, std::vector<uint16_t>{0x0901});
  });
  EXPECT_TRUE(misuses.empty()) << misuses.front();
}

// Packets rung by hand are checked by the NWP: a packet sent too early, one of the wrong kind, and
// one at a misaligned address each raise an error code and a misuse report.
TEST_F(CommandPath, MisuseIsReportedLoudly) {
  // Static, so it outlives the thread and can be inspected afterwards. It is 4-byte aligned, so
  // only the +2 case is misaligned.
  alignas(4) static uint8_t packet[sizeof(NwpPacketHeader) + 16];
  run_in_thread([this] {
    auto* h = reinterpret_cast<NwpPacketHeader*>(packet);
    *h = NwpPacketHeader{NWP_PACKET_MAGIC, NWP_PACKET_COMMAND, NwpQueueManagement, NwpCommandGetFirmwareVersion,
                         1, 0, 0, 8};
    NWP_HOST->CMD_DOORBELL = chip_bus_address(packet);  // before READY
    EXPECT_EQ(NWP_HOST->ERROR_CODE, uint32_t{NwpHostErrorNotReady});
    init();
    h->kind = NWP_PACKET_EVENT;
    NWP_HOST->CMD_DOORBELL = chip_bus_address(packet);
    EXPECT_EQ(NWP_HOST->ERROR_CODE, uint32_t{NwpHostErrorMalformed});
    // Two bytes past an aligned address breaks the 4-byte alignment.
    NWP_HOST->CMD_DOORBELL = chip_bus_address(packet) + 2;
    EXPECT_EQ(NWP_HOST->ERROR_CODE, uint32_t{NwpHostErrorBadAddress});
    EXPECT_EQ(NWP_HOST->ERROR_COUNT, 3u);
    // Gives the NWP's answer to the malformed packet time to reach the SDK and its log.
    quor_delay_ms(1);
  });
  ASSERT_EQ(misuses.size(), 3u);
  EXPECT_NE(misuses[0].find("before the NWP is ready"), std::string::npos) << misuses[0];
  EXPECT_NE(misuses[1].find("kind is not a command"), std::string::npos) << misuses[1];
  EXPECT_NE(misuses[2].find("4-byte aligned"), std::string::npos) << misuses[2];
  // The malformed packet was answered with an error; the SDK logs what
  // reached it: the NWP's refusal and a packet it did not send.
  auto* h = reinterpret_cast<NwpPacketHeader*>(packet);
  // The NWP answered in place: the same buffer is now a response carrying the malformed-packet
  // status.
  EXPECT_EQ(h->kind, NWP_PACKET_RESPONSE);
  EXPECT_EQ(h->status, SL_STATUS_SI91X_MALFORMED_PACKET);
  EXPECT_NE(log_text().find("The NWP refused a request of the SDK"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("a packet the SDK did not give it"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace sdk_test
