// The radio information (channel SlInfo): once per boot, as soon as the
// host has opened the channel, the chip sends its device information list
// one property per frame, the last one flagged. The host sends nothing back.
//
// Frame layout, 259 bytes: key (129, NUL-terminated text of at most 128
// characters) | value (129, the same) | is_last (1, 0 or 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vumo_host {

class IntercomHost;

constexpr size_t kSlInfoTextField = 129;
constexpr size_t kSlInfoFrameSize = 2 * kSlInfoTextField + 1;
static_assert(kSlInfoFrameSize == 259);

struct SlInfoProperty {
  std::string key;
  std::string value;
  bool is_last = false;
  bool operator==(const SlInfoProperty&) const = default;
};

// nullopt for a frame that is not 259 bytes, a text field without its NUL,
// or an is_last other than 0 and 1. Bytes after a text's NUL are ignored.
std::optional<SlInfoProperty> decode_sl_info_frame(std::span<const uint8_t> frame);
// The frame the chip sends for `property` (key and value cut to 128
// characters), for tests.
std::vector<uint8_t> encode_sl_info_frame(const SlInfoProperty& property);

// Collects the list as it arrives. Registers itself on `host` (which must
// outlive it) and unregisters when destroyed. Runs on the host's thread.
class SlInfoClient {
 public:
  using PropertyHandler = std::function<void(const SlInfoProperty& property)>;
  // A frame that does not decode, as it arrived.
  using BadFrameHandler = std::function<void(std::span<const uint8_t> frame)>;

  SlInfoClient(IntercomHost& host, PropertyHandler on_property, BadFrameHandler on_bad_frame = nullptr);
  ~SlInfoClient();
  SlInfoClient(const SlInfoClient&) = delete;
  SlInfoClient& operator=(const SlInfoClient&) = delete;

  // The list of the chip's current boot: it starts again with the first
  // property after a flagged one (the chip sends it once per boot).
  const std::vector<SlInfoProperty>& properties() const { return properties_; }
  // Whether the flagged last property of the list has come.
  bool complete() const { return complete_; }
  uint64_t bad_frames() const { return bad_frames_; }

 private:
  void arrived(std::span<const uint8_t> frame);

  IntercomHost& host_;
  PropertyHandler on_property_;
  BadFrameHandler on_bad_frame_;
  std::vector<SlInfoProperty> properties_;
  bool complete_ = false;
  uint64_t bad_frames_ = 0;
};

}  // namespace vumo_host
