// vumo-sim started by the console: real time, USART0 served on a free port,
// the boot held until we are present. Its log (stdout) is ours as is; its
// stderr is passed through to our stdout, and the port read from it.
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
  SimProcess(std::vector<std::string> emulator, std::string sim_path);
  ~SimProcess();  // terminates the simulator

  // Starts it and waits for the port; nullopt with `error` on failure.
  std::optional<uint16_t> start(std::string& error);

 private:
  void pump(int fd);

  std::vector<std::string> emulator_;
  std::string path_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<uint16_t> port_;
  bool eof_ = false;
};
