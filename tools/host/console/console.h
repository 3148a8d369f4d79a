// The console's side of the link: IntercomHost on the RFC 2217 client's
// event thread, reporting what happens as lines on stdout. Commands from
// stdin arrive through execute(), which hands link commands to the event
// thread and control commands to the simulator's control interface.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_words.h"
#include "console_help.h"
#include "control_client.h"
#include "led_view.h"
#include "tap_tunnel.h"
#include "vumo_host/cli_client.h"
#include "vumo_host/crypto_backup_client.h"
#include "vumo_host/input_client.h"
#include "vumo_host/intercom_host.h"
#include "vumo_host/matter_client.h"
#include "vumo_host/rfc2217_transport.h"
#include "vumo_host/sl_info_client.h"
#include "vumo_host/status_lights_client.h"
#include "vumo_host/tls_crypto_client.h"
#include "vumo_host/ble_client.h"
#include "vumo_host/wifi_client.h"

class Console {
 public:
  Console(vumo_host::Rfc2217Client& client, vumo_host::HostOptions options);
  ~Console();

  // Starts the link (presence, handshake) on the event thread.
  void start();
  // Runs one command line; false when it asks to quit. Unknown or malformed
  // commands are explained and ignored.
  bool execute(const std::string& line);

  // What the control commands say while no controls are attached: how to
  // reach them. Any thread.
  void set_controls_hint(const std::string& hint);
  // Connects to the simulator's controls and watches the LED; explains a
  // failure. Any thread but the event thread; ignored after close_controls().
  void connect_controls(const std::string& host, uint16_t port);
  // Lets go of the controls (a waiting control command returns at once).
  void close_controls();
  // Carries channel WifiData over `tunnel` from now on (before or after
  // start; not on the event thread). The console keeps it to its end.
  void set_tunnel(std::unique_ptr<TapTunnel> tunnel);

  // Waits until the link is up (true) or has failed or `timeout_ms` ran out
  // (false). Not on the event thread.
  bool wait_link_up(uint32_t timeout_ms);
  // A session with the chip's command line on this terminal (`cli`,
  // --cli): opens it, puts the terminal in raw mode and passes the keys
  // through until Ctrl-] (the console sends Disconnect) or the chip ends
  // the session; then restores the terminal. Not on the event thread.
  void cli_session();

  // Every command as `help` shows it, in its order: the table that
  // dispatches the lines, so the two cannot drift apart.
  static std::vector<CommandHelp> help_table();

 private:
  enum class Runs : uint8_t {
    Quit,           // ends the console
    OnCaller,       // on the thread that typed it (waits for the simulator)
    OnEventThread,  // on the link's event thread (uses the library)
  };
  struct Command {
    CommandHelp help;
    Runs runs;
    void (*run)(Console& console, const std::string& name, const std::string& args);
  };
  static std::span<const Command> commands();

  void help(const std::string& topic) const;
  // Runs `fn` on the event thread and waits for it.
  void on_event_thread(const std::function<void()>& fn);
  // Says what became of a message: "sent WHAT" with `sent_detail`, held
  // until the chip opens the channel, or why it was refused.
  void report_send(const vumo_host::SendResult& result, uint8_t channel, const std::string& what,
                   const std::string& sent_detail = "");
  void chip_opened(uint8_t channel);  // event thread
  void report_state(vumo_host::LinkState state);
  void watch_heartbeats();
  void status() const;
  void channels() const;
  void info() const;
  void send(const std::string& args, bool hex);
  void light(const std::string& args);
  void brightness(const std::string& args);
  void wifi(const std::string& args);
  void ble(const std::string& args);
  void tls(const std::string& args);
  void backup(const std::string& args);
  void matter(const std::string& args);           // console_matter.cpp
  void matter_event(const vumo_host::MatterEvent& event);  // event thread
  void control(const std::string& line);
  void led_changed(const LedLevels& led);  // event thread
  void show_held_led_when_due();           // event thread
  void show_led(const LedLevels& led);     // event thread
  void redraw_status();                    // event thread: LED swatch and heartbeats

  vumo_host::Rfc2217Client& client_;
  std::vector<uint8_t> ours_;
  std::unique_ptr<vumo_host::IntercomHost> host_;
  uint64_t heartbeats_seen_ = 0;
  // Frames we were told are held, per channel, until the chip opens it.
  std::array<size_t, vumo_host::kChannelCount> held_{};
  bool seen_cts_ = false;
  vumo_host::HostClock::TimerId watch_timer_ = 0;
  std::unique_ptr<vumo_host::InputClient> input_;
  std::unique_ptr<vumo_host::StatusLightsClient> lights_;
  std::unique_ptr<vumo_host::WifiControlClient> wifi_;
  std::unique_ptr<vumo_host::BleClient> ble_;
  std::unique_ptr<vumo_host::CliClient> cli_;
  std::atomic<bool> cli_on_terminal_{false};  // the chip's bytes go to the terminal as they are
  size_t info_during_session_ = 0;  // event thread: radio information held back from a session
  std::atomic<bool> cli_ended_by_chip_{false};
  bool cli_closed_by_us_ = false;  // event thread: the chip's next Disconnect only confirms ours

  std::mutex link_mutex_;  // guards link_state_
  std::condition_variable link_changed_;
  vumo_host::LinkState link_state_ = vumo_host::LinkState::Idle;
  std::unique_ptr<vumo_host::TlsCryptoClient> tls_;
  std::unique_ptr<vumo_host::CryptoBackupClient> backup_;
  std::unique_ptr<vumo_host::SlInfoClient> sl_info_;
  std::unique_ptr<vumo_host::MatterClient> matter_;
  std::unique_ptr<TapTunnel> tunnel_;  // set once; attached on the event thread

  std::mutex controls_mutex_;  // guards the three below
  std::shared_ptr<ControlClient> controls_;
  std::string controls_hint_;
  bool controls_closed_ = false;

  // Event thread only: LED changes shown no faster than a person needs.
  LedThrottle led_throttle_;
  std::optional<vumo_host::HostClock::TimerId> led_timer_;
  // The terminal's status line: the LED swatch and the heartbeat counter.
  std::string led_status_;
  std::string heartbeat_status_;
};

