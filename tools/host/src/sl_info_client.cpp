/*
 * Encodes and decodes fixed-size property frames on the SlInfo channel, and collects them into a
 * listing. A frame is two NUL-terminated text fields of kSlInfoTextField bytes, a key and a value,
 * followed by a last-flag byte. SlInfoClient registers for the channel on construction and
 * unregisters on destruction. Each valid frame is appended and passed on, and invalid ones are
 * counted. A frame with the flag set completes the list, and the next frame after it starts a new
 * one.
 */
#include "vumo_host/sl_info_client.h"

#include <algorithm>
#include <cstring>

#include "vumo_host/frame.h"
#include "vumo_host/intercom_host.h"

namespace vumo_host {

namespace {

constexpr uint8_t kSlInfoChannel = static_cast<uint8_t>(Channel::SlInfo);

// A field with no NUL is rejected. Otherwise the text ends at the first NUL, and any bytes after
// it are ignored.
std::optional<std::string> text_field(std::span<const uint8_t> field) {
  const auto nul = std::find(field.begin(), field.end(), uint8_t{0});
  if (nul == field.end()) return std::nullopt;
  return std::string(field.begin(), nul);
}

void put_text(std::vector<uint8_t>& frame, size_t offset, const std::string& text) {
  // Copies at most one byte less than the field, so the zero-filled frame always keeps a
  // terminating NUL. Longer texts are cut silently.
  const size_t n = std::min(text.size(), kSlInfoTextField - 1);
  std::memcpy(frame.data() + offset, text.data(), n);
}

}  // namespace

std::optional<SlInfoProperty> decode_sl_info_frame(std::span<const uint8_t> frame) {
  if (frame.size() != kSlInfoFrameSize) return std::nullopt;
  auto key = text_field(frame.subspan(0, kSlInfoTextField));
  auto value = text_field(frame.subspan(kSlInfoTextField, kSlInfoTextField));
  // The flag byte must be 0 or 1; any other value rejects the frame.
  const uint8_t last = frame[2 * kSlInfoTextField];
  if (!key || !value || last > 1) return std::nullopt;
  return SlInfoProperty{std::move(*key), std::move(*value), last == 1};
}

std::vector<uint8_t> encode_sl_info_frame(const SlInfoProperty& property) {
  std::vector<uint8_t> frame(kSlInfoFrameSize, 0);
  put_text(frame, 0, property.key);
  put_text(frame, kSlInfoTextField, property.value);
  frame[2 * kSlInfoTextField] = property.is_last ? 1 : 0;
  return frame;
}

SlInfoClient::SlInfoClient(IntercomHost& host, PropertyHandler on_property, BadFrameHandler on_bad_frame)
    : host_(host), on_property_(std::move(on_property)), on_bad_frame_(std::move(on_bad_frame)) {
  host_.on_receive(kSlInfoChannel, [this](std::span<const uint8_t> frame) { arrived(frame); });
}

SlInfoClient::~SlInfoClient() { host_.on_receive(kSlInfoChannel, nullptr); }

void SlInfoClient::arrived(std::span<const uint8_t> frame) {
  std::optional<SlInfoProperty> property = decode_sl_info_frame(frame);
  if (!property) {
    bad_frames_++;
    if (on_bad_frame_) on_bad_frame_(frame);
    return;
  }
  if (complete_) {
    // The previous listing was finished, so this frame begins a fresh one.
    properties_.clear();
    complete_ = false;
  }
  properties_.push_back(*property);
  complete_ = property->is_last;
  if (on_property_) on_property_(*property);
}

}  // namespace vumo_host
