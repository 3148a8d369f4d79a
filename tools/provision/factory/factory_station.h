// A factory station's work on one device, as command lines for the chip's
// shell (the `crypto` and `device_info` commands), each checked against what
// the chip printed:
//   1. the key store is writable and its main partition empty (a device is
//      provisioned once: a store with keys or locked is refused);
//   2. every key of the batch written as it is;
//   3. the device identity made on the chip: key pair and signing request
//      (the private key never leaves the chip);
//   4. its public key and request read back, the request checked and
//      certified by the batch's issuer, the certificate written;
//   5. the store set read-only;
//   6. `device_info` reports the key enclave valid.
//
// Pure sequencing: the caller runs each line (CliCommandOutput) and hands
// the output back; tests feed canned outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "factory_batch.h"

namespace provision {

// The key data bytes a `crypto read` printed (its "key_data:" lines), or
// nullopt when it printed none or they do not parse.
std::optional<std::vector<uint8_t>> read_key_data(const std::string& output);

class FactoryStation {
 public:
  explicit FactoryStation(FactoryBatch batch);

  // The next command line, or nullopt once finished (succeeded() or not).
  std::optional<std::string> next_line();
  // What the chip printed for the line next_line() gave.
  void took(const std::string& output);

  bool finished() const { return stage_ == Stage::Done || stage_ == Stage::Failed; }
  bool succeeded() const { return stage_ == Stage::Done; }
  // Why the station stopped: what failed, the chip's own words, what to do.
  const std::string& error() const { return error_; }
  // Progress: lines done of all lines, and what the current line does.
  size_t lines_done() const { return lines_done_; }
  size_t lines_total() const { return batch_.keys.size() + 8; }
  std::string doing() const;

 private:
  enum class Stage { CheckMode, CheckEmpty, WriteKeys, MakeIdentity, ReadPublicKey, ReadRequest, WriteCertificate,
                     Protect, Verify, Done, Failed };
  void fail(const std::string& what, const std::string& output = {});
  bool succeeded_line(const std::string& output, uint32_t type, uint32_t id, const char* name) const;

  FactoryBatch batch_;
  Stage stage_ = Stage::CheckMode;
  size_t key_ = 0;
  std::vector<uint8_t> public_key_;
  std::vector<uint8_t> certificate_;
  std::string error_;
  size_t lines_done_ = 0;
};

}  // namespace provision
