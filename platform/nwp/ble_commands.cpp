// The BLE commands on the BT queue: each request's layout checked (a wrong
// size is SL_STATUS_SI91X_MALFORMED_PACKET and changes nothing), then handed
// to the radio (ble_radio.h).
#include <cstring>

#include "chip/nwp_commands.h"
#include "features.h"
#include "nwp/ble_radio.h"
#include "rsi_ble_config.h"
#include "sl_status.h"

namespace nwp_sim {
namespace {

// Points at the function-local radio once register_ble_commands has run; null before that.
BleRadio* g_radio = nullptr;

// Both helpers build a reply with a status and an empty payload.
Reply malformed() { return Reply{SL_STATUS_SI91X_MALFORMED_PACKET, {}}; }
Reply status(uint32_t s) { return Reply{s, {}}; }

// The caller guarantees at least 6 readable bytes here, and at least 16 for block_of.
BleAddress address_of(const uint8_t* p) {
  BleAddress a;
  std::memcpy(a.data(), p, 6);
  return a;
}
smp::Block block_of(const uint8_t* p) {
  smp::Block b;
  std::memcpy(b.data(), p, 16);
  return b;
}

// A command whose request is exactly T.
template <typename T, typename Fn>
std::function<Reply(const Request&)> with(Fn fn) {
  // The payload must be exactly sizeof(T) and parse through request_fields; otherwise the reply is
  // MALFORMED_PACKET and fn never runs.
  return [fn](const Request& request) {
    T fields;
    if (request.payload.size() != sizeof(T) || !request_fields(request, fields)) return malformed();
    return fn(fields);
  };
}

// A command of T followed by exactly the `length` bytes T names.
template <typename T, typename Fn>
std::function<Reply(const Request&)> with_data(uint16_t T::*length, Fn fn) {
  // `length` is a pointer to the field of T holding the data length. request_fields must run first
  // because the size check reads that field. Example: an NwpBleValue whose length is 5 must arrive
  // as sizeof(NwpBleValue)+5 bytes, and those 5 trailing bytes become data.
  return [length, fn](const Request& request) {
    T fields;
    if (!request_fields(request, fields) || request.payload.size() != sizeof(T) + fields.*length) return malformed();
    return fn(fields, std::vector<uint8_t>(request.payload.begin() + sizeof(T), request.payload.end()));
  };
}

template <typename Fn>
std::function<Reply(const Request&)> without(Fn fn) {
  // Accepts only an empty payload; fn's return value becomes the reply status.
  return [fn](const Request& request) { return request.payload.empty() ? status(fn()) : malformed(); };
}

}  // namespace

// Dereferences g_radio, which is null until register_ble_commands has run. nwp() is called before
// that.
BleRadio& ble_radio() {
  nwp();
  return *g_radio;
}

void set_ble_air(BleAir* air) { ble_radio().set_air(air); }

void register_ble_commands(Nwp& nwp) {
  // Function-local static: built on the first call and kept. A second registration reuses the same
  // radio and re-points g_radio at it.
  static BleRadio radio(nwp);
  g_radio = &radio;
  nwp.on_reset([] { radio.reset(); });
  // Every BLE command runs on the BT queue with the same fixed latency, kBleCommandCycles.
  auto add = [&nwp](uint16_t id, std::function<Reply(const Request&)> run) {
    nwp.register_command(id, {NwpQueueBt, fixed_latency(kBleCommandCycles), std::move(run)});
  };
  // These two pass the raw payload through. Their checks live in BleRadio: oversized advertise
  // data is INVALID_PARAMETER, and start parameters of the wrong size are MALFORMED_PACKET.
  add(NwpCommandBleSetAdvertiseData, [](const Request& q) { return status(radio.set_advertise_data(q.payload)); });
  add(NwpCommandBleStartAdvertising,
      [](const Request& q) { return status(radio.start_advertising(q.payload.data(), q.payload.size())); });
  add(NwpCommandBleStopAdvertising, without([] { return radio.stop_advertising(); }));
  // The payload must be exactly the 6 address bytes.
  add(NwpCommandBleSetRandomAddress, [](const Request& q) {
    return q.payload.size() == 6 ? status(radio.set_random_address(address_of(q.payload.data()))) : malformed();
  });
  add(NwpCommandBleClearAcceptList, without([] { return radio.clear_accept_list(); }));
  add(NwpCommandBleAddToAcceptList, with<NwpBlePeerByte>([](const NwpBlePeerByte& f) {
        return status(radio.add_to_accept_list(address_of(f.address), f.value));
      }));
  add(NwpCommandBleDisconnect,
      with<NwpBlePeerByte>([](const NwpBlePeerByte& f) { return status(radio.disconnect(address_of(f.address))); }));
  add(NwpCommandBleSetPhy, with<NwpBlePhyRequest>([](const NwpBlePhyRequest& f) {
        return status(radio.set_phy(address_of(f.address), f.tx_phy, f.rx_phy));
      }));
  add(NwpCommandBleSetDataLength, with<NwpBleDataLengthRequest>([](const NwpBleDataLengthRequest& f) {
        return status(radio.set_data_length(address_of(f.address), f.tx_octets, f.tx_time_us));
      }));
  add(NwpCommandBleSetNotifyBuffers, with<NwpBleNotifyBuffers>([](const NwpBleNotifyBuffers& f) {
        return status(radio.set_notify_buffers(address_of(f.address), f.mode, f.count));
      }));
  // On success the reply carries the answer record with the service token and start handle; on
  // failure only the status.
  add(NwpCommandBleAddService, with<NwpBleUuid>([](const NwpBleUuid& f) {
        NwpBleServiceAnswer answer{};
        const uint32_t s = radio.add_service(f.size, f.value, answer.service, answer.start_handle);
        return s == SL_STATUS_OK ? Reply{s, bytes_of(answer)} : status(s);
      }));
  // The attribute's initial value is the data_len bytes that follow the record.
  add(NwpCommandBleAddAttribute,
      with_data(&NwpBleAttribute::data_len, [](const NwpBleAttribute& f, std::vector<uint8_t> data) {
        return status(
            radio.add_attribute(f.service, f.handle, f.uuid.size, f.uuid.value, f.property, f.config_bitmap, data));
      }));
  add(NwpCommandBleReadResponse,
      with_data(&NwpBleReadResponse::length, [](const NwpBleReadResponse& f, std::vector<uint8_t> data) {
        return status(radio.read_response(address_of(f.address), f.read_type, f.handle, f.offset, data));
      }));
  add(NwpCommandBleWriteResponse,
      with<NwpBlePeerByte>([](const NwpBlePeerByte& f) { return status(radio.write_response(address_of(f.address))); }));
  add(NwpCommandBleIndicateConfirm,
      with<NwpBlePeerByte>([](const NwpBlePeerByte& f) { return status(radio.write_response(address_of(f.address))); }));
  add(NwpCommandBleNotify, with_data(&NwpBleValue::length, [](const NwpBleValue& f, std::vector<uint8_t> data) {
        return status(radio.notify(address_of(f.address), f.handle, data));
      }));
  add(NwpCommandBleIndicate, with_data(&NwpBleValue::length, [](const NwpBleValue& f, std::vector<uint8_t> data) {
        return status(radio.indicate(address_of(f.address), f.handle, data));
      }));
  add(NwpCommandBlePairResponse, with<NwpBlePairing>([](const NwpBlePairing& f) {
        return status(radio.pair_response(address_of(f.address), f.io_capability, f.mitm));
      }));
  add(NwpCommandBlePairRequest, with<NwpBlePairing>([](const NwpBlePairing& f) {
        return status(radio.pair_request(address_of(f.address), f.io_capability, f.mitm));
      }));
  add(NwpCommandBleLtkReply, with<NwpBleLtkReply>([](const NwpBleLtkReply& f) {
        return status(radio.ltk_reply(address_of(f.address), f.reply_type, block_of(f.ltk)));
      }));
  // The payload must be exactly the 16 IRK bytes.
  add(NwpCommandBleSetLocalIrk, [](const Request& q) {
    return q.payload.size() == 16 ? status(radio.set_local_irk(block_of(q.payload.data()))) : malformed();
  });
  // Answered from the configured list size as a one-byte payload; the radio is not consulted.
  add(NwpCommandBleGetResolvingListSize, [](const Request& q) {
    return q.payload.empty() ? Reply{SL_STATUS_OK, {uint8_t{RSI_BLE_RESOLVING_LIST_SIZE}}} : malformed();
  });
  add(NwpCommandBleResolvingList, with<NwpBleResolvingList>([](const NwpBleResolvingList& f) {
        return status(radio.change_resolving_list(f.process, f.address_type, address_of(f.address), block_of(f.peer_irk),
                                              block_of(f.local_irk)));
      }));
  // Any nonzero enable byte turns resolution on.
  add(NwpCommandBleSetAddressResolution, with<NwpBleAddressResolution>([](const NwpBleAddressResolution& f) {
        return status(radio.set_address_resolution(f.enable != 0, f.rpa_timeout_s));
      }));
  add(NwpCommandBleSetPrivacyMode, with<NwpBlePrivacyMode>([](const NwpBlePrivacyMode& f) {
        return status(radio.set_privacy_mode(f.address_type, address_of(f.address), f.mode));
      }));
}

}  // namespace nwp_sim
