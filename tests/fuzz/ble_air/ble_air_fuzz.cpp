// Every PDU the NWP's BLE radio accepts from the air (ATT, SMP and
// link-layer control on a connection) against its model: the input is a
// sequence of PDUs, each [LLID][length][bytes], from a connected phone to
// a radio with a small database (values the radio answers and values the
// firmware answers, with notify and indicate). The firmware's side answers
// nothing.
//
// Checked, for every PDU the radio sends back:
// - an L2CAP frame's length field is its payload's, on channel 4 or 6;
// - an ATT PDU fits the link's MTU;
// - a request (not a command) gets at most one ATT answer, a command none.
// The sanitizers watch every read of the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "nwp/ble_radio.h"
#include "rsi_ble_config.h"

namespace {

// The air as the radio sees it: what it sends, kept for the checks.
class CapturingAir final : public nwp_sim::BleAir {
 public:
  void advertise(const std::optional<nwp_sim::BleAdvertisement>&, nwp_sim::BlePeripheralPort*) override {}
  void send(uint8_t llid, std::vector<uint8_t> payload) override { sent.push_back({llid, std::move(payload)}); }
  void terminate(uint8_t) override {}
  void vanish() override {}
  void set_link_key(const std::array<uint8_t, 16>&) override {}
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sent;
};

void build(nwp_sim::BleRadio& radio) {
  uint32_t service = 0;
  uint16_t start = 0;
  const uint8_t battery[2] = {0x0F, 0x18};
  radio.add_service(2, battery, service, start);
  const uint8_t decl[2] = {0x03, 0x28}, level[2] = {0x19, 0x2A}, cccd[2] = {0x02, 0x29};
  radio.add_attribute(service, start + 1, 2, decl, RSI_BLE_ATT_PROPERTY_READ, 0,
                      {0x12, static_cast<uint8_t>(start + 2), 0, 0x19, 0x2A});
  radio.add_attribute(service, start + 2, 2, level, 0x12, 0x11, {87});
  radio.add_attribute(service, start + 3, 2, cccd, 0x0A, 0x11, {0, 0});
  radio.add_attribute(service, start + 4, 2, decl, RSI_BLE_ATT_PROPERTY_READ, 0,
                      {0x2E, static_cast<uint8_t>(start + 5), 0, 0x00, 0x2B});
  const uint8_t note[2] = {0x00, 0x2B};
  radio.add_attribute(service, start + 5, 2, note, 0x2E, 0x00, {1, 2, 3});  // the radio answers itself
  radio.add_attribute(service, start + 6, 2, cccd, 0x0A, 0x00, {0, 0});
  radio.set_advertise_data({2, 1, 6});
  const uint8_t params[16] = {1, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01, 0, 7};
  radio.start_advertising(params, sizeof params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CapturingAir air;
  nwp_sim::nwp().set_misuse_reporter([](const std::string&) {});
  nwp_sim::BleRadio& radio = nwp_sim::ble_radio();
  radio.set_air(&air);
  radio.reset();
  build(radio);
  nwp_sim::BleConnectRequest request;
  request.central = {1, 2, 3, 4, 5, 6};
  bool random = false;
  (void)random;
  request.advertiser = {};
  {
    const auto& msb = nwp_sim::nwp().identity().ble_address;
    request.advertiser = {msb[5], msb[4], msb[3], msb[2], msb[1], msb[0]};
  }
  FUZZ_CHECK(radio.accept_connection(request));
  for (size_t at = 0; at + 2 <= size && radio.connected();) {
    const uint8_t llid = data[at] & 3;
    const size_t length = data[at + 1];
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    const std::vector<uint8_t> pdu(data + at, data + at + take);
    at += take;
    air.sent.clear();
    radio.link_pdu(llid, pdu);
    const bool att_request = llid == nwp_sim::kLlidStart && pdu.size() >= 5 && nwp_sim::le16(pdu.data()) == pdu.size() - 4 &&
                             nwp_sim::le16(pdu.data() + 2) == 4 && (pdu[4] & 0x40) == 0;
    const bool att_command = llid == nwp_sim::kLlidStart && pdu.size() >= 5 && nwp_sim::le16(pdu.data() + 2) == 4 &&
                             (pdu[4] & 0x40) != 0;
    size_t att_answers = 0;
    for (const auto& [sent_llid, frame] : air.sent) {
      if (sent_llid != nwp_sim::kLlidStart) continue;
      FUZZ_CHECK(frame.size() >= 4 && nwp_sim::le16(frame.data()) == frame.size() - 4);
      const uint16_t cid = nwp_sim::le16(frame.data() + 2);
      FUZZ_CHECK(cid == 4 || cid == 6);
      if (cid == 4) {
        FUZZ_CHECK(frame.size() - 4 <= radio.mtu() || radio.mtu() == 0);
        ++att_answers;
      }
    }
    if (att_request) FUZZ_CHECK(att_answers <= 1);
    if (att_command) FUZZ_CHECK(att_answers == 0);
  }
  radio.reset();
  return 0;
}
