/*
 * Runs the simulator as a child process with two pipes, each read on its own thread. The stderr
 * thread (pump) echoes each line and picks the USART0 and control ports out of it. It wakes
 * start() and wait_control_port() through one mutex and condition variable. start() blocks until
 * the serial port is seen or stderr closes. The destructor sends SIGTERM, reaps the child, and
 * joins both readers once their pipes close.
 */
#include "sim_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "output.h"

SimProcess::SimProcess(std::vector<std::string> emulator, std::string sim_path, std::vector<std::string> extra)
    : emulator_(std::move(emulator)), path_(std::move(sim_path)), extra_(std::move(extra)) {}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();  // the pipes end with the process
  if (log_reader_.joinable()) log_reader_.join();
}

std::optional<uint16_t> SimProcess::start(std::string& error) {
  std::vector<std::string> words = emulator_;
  // Every tcp:0 lets the simulator pick a free port, which it then reports on stderr.
  for (const char* w : {"--time", "real", "--serial", "tcp:0", "--serial-wait", "--control", "tcp:0"}) {
    words.emplace_back(w);
  }
  words.insert(words.end(), extra_.begin(), extra_.end());
  // The path goes right after the emulator words: with emulator {qemu-i386} the command is
  // "qemu-i386 PATH --time real ...".
  words.insert(words.begin() + static_cast<long>(emulator_.size()), path_);
  int fds[2], log_fds[2];
  if (pipe(fds) != 0 || pipe(log_fds) != 0) {
    error = std::string("cannot create a pipe for vumo-sim's messages: ") + std::strerror(errno);
    return std::nullopt;
  }
  pid_ = fork();
  if (pid_ < 0) {
    error = std::string("cannot start vumo-sim: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (pid_ == 0) {
    dup2(fds[1], STDERR_FILENO);
    dup2(log_fds[1], STDOUT_FILENO);
    for (int fd : {fds[0], fds[1], log_fds[0], log_fds[1]}) close(fd);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
    // buffers; 127 marks a failed exec.
    _exit(127);
  }
  // Closing the parent's write ends lets the readers see end of file once the child and its
  // inherited descriptors are gone.
  close(fds[1]);
  close(log_fds[1]);
  reader_ = std::thread([this, fd = fds[0]] { pump(fd); });
  log_reader_ = std::thread([this, fd = log_fds[0]] { pass_log(fd); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return port_.has_value() || eof_; });
  if (port_) return port_;
  int status = 0;
  waitpid(pid_, &status, 0);
  // Reset so the destructor neither signals nor waits on a child that has already been reaped.
  pid_ = -1;
  error = "vumo-sim (" + path_ + ") ended with status " +
          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
          " before serving USART0 — check the path and its messages above";
  return std::nullopt;
}

std::optional<uint16_t> SimProcess::wait_control_port() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return control_port_.has_value() || eof_ || stop_waiting_; });
  // stop_waiting() takes precedence even when a control port has already arrived.
  return stop_waiting_ ? std::nullopt : control_port_;
}

void SimProcess::stop_waiting() {
  std::lock_guard lock(mutex_);
  stop_waiting_ = true;
  changed_.notify_all();
}

void SimProcess::pass_log(int fd) {
  FILE* in = fdopen(fd, "r");
  char* line = nullptr;
  size_t capacity = 0;
  for (ssize_t n; (n = getline(&line, &capacity, in)) > 0;) {
    // Strips the trailing newline; a last line without one is kept whole.
    say(std::string(line, static_cast<size_t>(line[n - 1] == '\n' ? n - 1 : n)));
  }
  std::free(line);
  std::fclose(in);
}

void SimProcess::pump(int fd) {
  static const std::regex served(R"(rfc2217://127\.0\.0\.1:(\d+))");
  static const std::regex controls(R"(controls served at tcp://127\.0\.0\.1:(\d+))");
  FILE* in = fdopen(fd, "r");
  char line[1024];
  // A line longer than 1023 bytes arrives in pieces, and each piece is echoed and searched on its
  // own.
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Lines that already start with "vumo-sim" are not prefixed a second time.
    say(text.rfind("vumo-sim", 0) == 0 ? text : "vumo-sim: " + text);
    std::smatch m;
    if (std::regex_search(text, m, served)) {
      std::lock_guard lock(mutex_);
      port_ = static_cast<uint16_t>(std::stoul(m[1].str()));
      changed_.notify_all();
    }
    if (std::regex_search(text, m, controls)) {
      std::lock_guard lock(mutex_);
      control_port_ = static_cast<uint16_t>(std::stoul(m[1].str()));
      changed_.notify_all();
    }
  }
  std::fclose(in);
  std::lock_guard lock(mutex_);
  eof_ = true;
  changed_.notify_all();
}
