#include "vumo_host/cli_command_output.h"

namespace vumo_host {

namespace {

constexpr std::string_view kPromptAtNewLine = "\r\n917>: ";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

bool CliCommandOutput::feed(std::span<const uint8_t> bytes) {
  if (done_) return true;
  received_.append(bytes.begin(), bytes.end());
  // The shell waits at its prompt for the next line: nothing follows it.
  // The echo comes first, so a prompt inside the typed line itself cannot
  // end the command early.
  const size_t echo_end = received_.find(kLineEnd, received_.find(line_) == 0 ? line_.size() : 0);
  done_ = echo_end != std::string::npos && received_.size() >= echo_end + kPromptAtNewLine.size() &&
          received_.ends_with(kPromptAtNewLine);
  return done_;
}

std::string CliCommandOutput::output() const {
  if (!done_) return {};
  const size_t echo_end = received_.find(kLineEnd, received_.find(line_) == 0 ? line_.size() : 0);
  const size_t start = echo_end + kLineEnd.size();
  const size_t end = received_.size() - kPromptAtNewLine.size();
  return start <= end ? received_.substr(start, end - start) : std::string();
}

}  // namespace vumo_host
