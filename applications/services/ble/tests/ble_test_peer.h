// The BLE service's surroundings in unit tests: a fake worker that records
// what the service asks of the radio, a host link that records the frames
// the service sends, and builders of the host's frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ble.h"
#include "intercom.h"
#include "quor/core/event_loop.h"
#include "quor/core/kernel.h"
#include "runtime_fixture.h"

namespace ble_test {

using Bytes = std::vector<uint8_t>;

struct RadioCall {
  std::string what;  // "init", "start", "stop", "forget", "register", "send", "confirm", "name"
  uint16_t handle = 0;
  uint8_t cccd = 0;
  Bytes data;
};

// What the fake worker does and has seen. Reset by reset_peer().
struct Peer {
  bool pairing = false;      // what pairing_exists answers
  bool forget_result = true;
  bool register_ok = true;
  uint32_t init_delay_ms = 0;  // Init blocks the service thread this long
  // start() runs a worker thread that, asked to stop, reports a
  // disconnection before it ends (as the real worker may, with an event
  // handled just before its Exit).
  bool report_on_stop = false;
  std::vector<RadioCall> calls;
  std::vector<Bytes> sent;  // frames to the host
  BleConnectionStateChanged on_connection = nullptr;
  void* connection_context = nullptr;
};

Peer& peer();
void reset_peer();
extern const BleWorkerApi fake_worker;
BleHostLink recording_host();

// The value handle the fake radio gives characteristic `index` of service
// `service_index`, and its client configuration handle.
uint16_t value_handle(uint16_t service_index, uint16_t index);
uint16_t cccd_handle(uint16_t service_index, uint16_t index);

// ---- frames ----

Bytes system_frame(uint8_t command, uint8_t frame_type = BleIntercomFrameTypeRequest, const Bytes& data = {});
struct Item {
  uint16_t index;
  uint8_t frame_type;
  uint32_t seq_num;
  Bytes value;
};
Bytes pack(const std::vector<Item>& items);
Bytes service_frame(uint16_t service_index, uint8_t command, const Bytes& data,
                    uint8_t frame_type = BleIntercomFrameTypeRequest, uint8_t result = 1);

BleIntercomFrameHeader header_of(const Bytes& frame);
Bytes data_of(const Bytes& frame);
// The items of a service frame's pack (checked whole).
std::vector<Item> items_of(const Bytes& frame);

// Counts of `what` in `text`.
size_t count(const std::string& text, const std::string& what);

// The service under test (detached from the host link), once run() started it.
extern Ble* g_ble;


class BleTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    reset_peer();
    g_ble = nullptr;
  }

  // The service on its thread with the link up, then `body`.
  void run(std::function<void()> body) {
    static std::function<void()> script;
    script = std::move(body);
    run_in_thread([this] {
      start_thread("BleSrv", [] {
        g_ble = ble_alloc_detached(&fake_worker, recording_host());
        quor_event_loop_run(g_ble->event_loop);
      }, 4096);
      quor_delay_ms(1);
      ble_intercom_status_changed(g_ble, IntercomStatusOk);
      quor_delay_ms(1);
      script();
    });
  }

  // run() once for `flag` false and once for true, each on a fresh kernel;
  // `prepare` sets the peer up before the service starts.
  void run_both(const char* what, std::function<void(bool)> prepare, std::function<void(bool)> body) {
    for (const bool flag : {false, true}) {
      SCOPED_TRACE(std::string(what) + (flag ? ": yes" : ": no"));
      if (flag) {
        TearDown();
        SetUp();
      }
      prepare(flag);
      run([&] { body(flag); });
    }
  }

  // The host's frame, as the link's receive thread hands it over; then
  // time for the service to handle it.
  static void host_sends(const Bytes& frame) {
    ble_intercom_rx_callback(frame.data(), frame.size(), g_ble);
    quor_delay_ms(5);
  }

  static Bytes last_sent() {
    EXPECT_FALSE(peer().sent.empty()) << "the service sent nothing";
    return peer().sent.empty() ? Bytes{} : peer().sent.back();
  }

  static BleStatusRecord status_now() {
    const size_t before = peer().sent.size();
    host_sends(system_frame(BleCommandGetStatus));
    EXPECT_EQ(peer().sent.size(), before + 1) << "GetStatus is answered once";
    const Bytes data = data_of(last_sent());
    BleStatusRecord record{};
    EXPECT_EQ(data.size(), sizeof record);
    if (data.size() == sizeof record) memcpy(&record, data.data(), sizeof record);
    return record;
  }

  static void init_services(size_t how_many) {
    for (uint16_t i = 0; i < how_many; i++) host_sends(service_frame(i, BleServiceCommandInit, pack({})));
  }

  static size_t calls(const std::string& what) {
    size_t n = 0;
    for (const RadioCall& call : peer().calls) n += call.what == what;
    return n;
  }
};

}  // namespace ble_test
