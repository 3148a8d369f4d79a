// vumo-sim started by the console: real time, USART0 and the controls served
// on free ports, the boot held until we are present. Its log (stdout) and its
// stderr reach our stdout line by line through say(), so that they keep clear
// of the LED's status line; the ports are read from its stderr.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SimProcess {
 public:
  // `emulator`: words to run the program under (e.g. qemu-i386), may be empty.
  // `extra`: further options for vumo-sim (e.g. --lan tap:NAME).
  SimProcess(std::vector<std::string> emulator, std::string sim_path, std::vector<std::string> extra = {});
  ~SimProcess();  // terminates the simulator

  // Starts it and waits for the port; nullopt with `error` on failure.
  std::optional<uint16_t> start(std::string& error);
  // The port of its controls, once it said it; nullopt when it ended without
  // saying so or stop_waiting() was called. Any thread.
  std::optional<uint16_t> wait_control_port();
  void stop_waiting();

 private:
  void pump(int fd);      // stderr: messages and ports
  void pass_log(int fd);  // stdout: the log port, as it is

  std::vector<std::string> emulator_;
  std::string path_;
  std::vector<std::string> extra_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::thread log_reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<uint16_t> port_;
  std::optional<uint16_t> control_port_;
  bool eof_ = false;
  bool stop_waiting_ = false;
};
