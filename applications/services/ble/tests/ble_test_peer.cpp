/*
 * Supplies the fake worker, the recording host link and the frame builders that ble_test_peer.h
 * declares, all backed by one file-scope Peer. The service calls the fake_* functions through
 * fake_worker; each appends a RadioCall to g_peer.calls, and host_tx appends every frame the
 * service sends to g_peer.sent, both inside an rtos_sim::HostScope. Tests set Peer's flags before
 * run(), so the fakes answer, block or spawn a worker thread to match, and reset_peer() restores
 * the defaults between kernels. Frames are the raw bytes of BleIntercomFrameHeader followed by the
 * data, and header_of, data_of and items_of read them back the same way.
 */
#include "ble_test_peer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "quor/core/kernel.h"
#include "quor/core/thread.h"
#include "rtos_sim.h"

namespace ble_test {
namespace {

Peer g_peer;

// The defaults let most calls record just a name; register passes the service index as its one
// data byte.
void record(const char* what, uint16_t handle = 0, uint8_t cccd = 0, Bytes data = {}) {
  rtos_sim::HostScope host;
  g_peer.calls.push_back(RadioCall{what, handle, cccd, std::move(data)});
}

// Keeps the callback and context so tests and worker_body can report connections later; the delay
// blocks the calling thread before init is recorded.
void fake_init(BleConnectionStateChanged callback, void* context) {
  g_peer.on_connection = callback;
  g_peer.connection_context = context;
  if (g_peer.init_delay_ms != 0) quor_delay_ms(g_peer.init_delay_ms);
  record("init");
}
QuorThread* g_worker_thread = nullptr;
volatile bool g_stop_requested = false;

// Polls the stop flag every millisecond, then reports a disconnection with an empty address before
// returning, which happens while fake_stop is joining it.
int32_t worker_body(void*) {
  while (!g_stop_requested) quor_delay_ms(1);
  g_peer.on_connection(g_peer.connection_context, false, "");
  return 0;
}

void fake_start() {
  record("start");
  // Without report_on_stop no thread is made, and fake_stop then only records.
  if (!g_peer.report_on_stop) return;
  g_stop_requested = false;
  g_worker_thread = quor_thread_alloc_ex("BleWorker", 4096, worker_body, nullptr);
  quor_thread_start(g_worker_thread);
}

void fake_stop() {
  record("stop");
  if (g_worker_thread == nullptr) return;
  g_stop_requested = true;
  // The flag is set before the join so the loop can end; the pointer is cleared after freeing so a
  // later stop only records.
  quor_thread_join(g_worker_thread);
  quor_thread_free(g_worker_thread);
  g_worker_thread = nullptr;
}
bool fake_pairing_exists() { return g_peer.pairing; }
bool fake_forget() {
  record("forget");
  return g_peer.forget_result;
}

// Records the service index even when register_ok makes it fail. Handles follow a fixed scheme:
// service 1 gets 0x30, its characteristic 2 gets value handle 0x38, and only notify or indicate
// characteristics get a configuration handle, here 0x39.
bool fake_register(BleServiceObject* service) {
  record("register", 0, 0, {static_cast<uint8_t>(service->config->index)});
  if (!g_peer.register_ok) return false;
  const uint16_t index = service->config->index;
  service->handle = static_cast<uint16_t>(0x10 + index * 0x20);
  for (uint16_t i = 0; i < service->config->char_count; i++) {
    ble_characteristic_set_handle(&service->chars[i], value_handle(index, i));
    if (service->config->char_descriptors[i].char_properties & (BleGattPropertyNotify | BleGattPropertyIndicate)) {
      ble_characteristic_set_cccd_handle(&service->chars[i], cccd_handle(index, i));
    }
  }
  return true;
}

bool fake_send(uint16_t handle, size_t size, const uint8_t* data, uint8_t cccd_value) {
  rtos_sim::HostScope host;
  g_peer.calls.push_back({"send", handle, cccd_value, Bytes(data, data + size)});
  return true;
}

void fake_confirm(uint16_t handle, uint8_t cccd_value) { record("confirm", handle, cccd_value); }

void fake_name(const char* name) {
  rtos_sim::HostScope host;
  g_peer.calls.push_back({"name", 0, 0, Bytes(name, name + strlen(name))});
}

// Returns size, telling the service the whole frame was taken.
size_t host_tx(void*, const uint8_t* data, size_t size, uint32_t) {
  rtos_sim::HostScope host;
  g_peer.sent.emplace_back(data, data + size);
  return size;
}

}  // namespace

Ble* g_ble = nullptr;

Peer& peer() { return g_peer; }

void reset_peer() {
  rtos_sim::HostScope host;
  // g_stop_requested is left as it is; fake_start sets it false before each worker starts.
  g_peer = Peer{};
  g_worker_thread = nullptr;
}

// Positional aggregate initialization: the order must match the fields of BleWorkerApi and of its
// nested table.
const BleWorkerApi fake_worker = {
    fake_init, fake_start, fake_stop, fake_pairing_exists, fake_forget,
    {fake_register, fake_send, fake_confirm, fake_name},
};

BleHostLink recording_host() { return {host_tx, nullptr}; }

// Services sit 0x20 apart from base 0x10; each characteristic takes 3 handles, starting 2 past its
// service's handle.
uint16_t value_handle(uint16_t service_index, uint16_t index) {
  return static_cast<uint16_t>(0x10 + service_index * 0x20 + 2 + index * 3);
}
uint16_t cccd_handle(uint16_t service_index, uint16_t index) {
  return static_cast<uint16_t>(value_handle(service_index, index) + 1);
}

Bytes system_frame(uint8_t command, uint8_t frame_type, const Bytes& data) {
  // Value-initialized so every header field not set below is zero; the frame is the header's raw
  // bytes, so its layout and byte order are the struct's in memory.
  BleIntercomFrameHeader header{};
  header.result = 1;
  header.command = command;
  header.source = BleIntercomFrameSourceSystem;
  header.frame_type = frame_type;
  header.data_size = static_cast<uint32_t>(data.size());
  Bytes frame(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + sizeof header);
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

Bytes pack(const std::vector<Item>& items) {
  // The count fills the first four bytes in host byte order; each item is a BleCharacteristicData
  // head followed by its value, whose length the cast cuts to 16 bits.
  Bytes out(4);
  const uint32_t count = static_cast<uint32_t>(items.size());
  memcpy(out.data(), &count, 4);
  for (const Item& item : items) {
    BleCharacteristicData head{item.index, static_cast<uint16_t>(item.value.size()), item.frame_type, item.seq_num};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&head), reinterpret_cast<const uint8_t*>(&head) + sizeof head);
    out.insert(out.end(), item.value.begin(), item.value.end());
  }
  return out;
}

Bytes service_frame(uint16_t service_index, uint8_t command, const Bytes& data, uint8_t frame_type, uint8_t result) {
  // Built as a system frame, then the header is rewritten with the service source, the index and
  // the given result.
  Bytes frame = system_frame(command, frame_type, data);
  BleIntercomFrameHeader header = header_of(frame);
  header.result = result;
  header.source = BleIntercomFrameSourceService;
  header.service_index = service_index;
  memcpy(frame.data(), &header, sizeof header);
  return frame;
}

BleIntercomFrameHeader header_of(const Bytes& frame) {
  BleIntercomFrameHeader header{};
  EXPECT_GE(frame.size(), sizeof header);
  // A frame shorter than a header records a failure and yields an all-zero header instead of
  // reading past the end.
  if (frame.size() >= sizeof header) memcpy(&header, frame.data(), sizeof header);
  return header;
}

Bytes data_of(const Bytes& frame) {
  const BleIntercomFrameHeader header = header_of(frame);
  EXPECT_EQ(frame.size(), sizeof header + header.data_size) << "a frame is its header and data_size bytes";
  // Returns everything after the header even when data_size disagrees, so a mismatch shows both as
  // the failed check and as the bytes returned.
  return Bytes(frame.begin() + static_cast<long>(sizeof header), frame.end());
}

std::vector<Item> items_of(const Bytes& frame) {
  const Bytes data = data_of(frame);
  std::vector<Item> items;
  if (data.size() < 4) {
    ADD_FAILURE() << "a pack has a count";
    return items;
  }
  uint32_t count;
  memcpy(&count, data.data(), 4);
  size_t offset = 4;
  for (uint32_t i = 0; i < count; i++) {
    BleCharacteristicData head;
    // Checked before each head is read, so a count larger than the items present fails instead of
    // reading past the pack.
    if (data.size() - offset < sizeof head) {
      ADD_FAILURE() << "item " << i << " runs past the pack";
      return items;
    }
    memcpy(&head, data.data() + offset, sizeof head);
    offset += sizeof head;
    items.push_back({head.index, head.frame_type, head.seq_num,
                     Bytes(data.begin() + static_cast<long>(offset),
                           data.begin() + static_cast<long>(offset + head.data_size))});
    offset += head.data_size;
  }
  EXPECT_EQ(offset, data.size()) << "no bytes after the last item";
  return items;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search restarts one past the last match, so overlaps count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

}  // namespace ble_test
