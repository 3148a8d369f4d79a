// The host's packet tunnel on a Linux TAP device (vumo-console --tunnel
// tap:NAME): the frames Linux sends on the TAP go to the chip on channel
// WifiData, and the chip's frames come out of the TAP, so the host's IPv4
// networking over the chip's station is Linux's own stack.
//
// The TAP's MTU is set to 1005 bytes: a host frame must fit one channel
// frame (1019 bytes with its 14-byte header). A reader thread waits on the
// TAP and hands each frame to the link's event thread; everything else runs
// on the event thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tap/tap_device.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/rfc2217_transport.h"
#include "vumo_host/wifi_client.h"

class TapTunnel {
 public:
  static constexpr unsigned kMtu = 1005;

  // Opens TAP `name`, sets its MTU and brings it up. Null with `error`
  // saying why otherwise.
  static std::unique_ptr<TapTunnel> open(const std::string& name, vumo_host::Rfc2217Client& client,
                                         std::string& error);
  ~TapTunnel();  // not on the event thread: joins the reader

  // Event thread: from now on frames flow through `host` (which must
  // outlive the attachment); detach() ends that before the host goes.
  void attach(vumo_host::IntercomHost& host);
  void detach();
  // Ends the reader (not on the event thread). Frames it posted before run
  // on the event thread ahead of anything posted after this returns.
  void stop_reading();

  const std::string& name() const { return device_->name(); }
  // The host's networking uses the chip's station MAC: the TAP takes it.
  bool set_mac(const std::array<uint8_t, 6>& mac, std::string& error) { return device_->set_mac(mac.data(), error); }
  // "tunnel tap:NAME: N frame(s) to the chip, M from it, K refused".
  std::string describe() const;

 private:
  TapTunnel(std::unique_ptr<tap::TapDevice> device, vumo_host::Rfc2217Client& client, int stop_read, int stop_write);
  void read_loop();
  void frame_from_linux(std::vector<uint8_t> frame);  // event thread

  std::unique_ptr<tap::TapDevice> device_;
  vumo_host::Rfc2217Client& client_;
  int stop_[2];
  std::thread reader_;
  std::unique_ptr<vumo_host::WifiDataClient> data_;  // event thread
  std::atomic<uint64_t> to_chip_{0}, from_chip_{0}, refused_{0}, not_written_{0};
};
