/*
 * Runs once at start-up: opens the SlInfo channel and lets quor_hal_info_get call send_property
 * for each property, with the channel as context; each call builds one frame and transmits it
 * whole.
 */
#include "sl_info.h"

#include <string.h>

#include "intercom.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor_hal/info.h"

namespace {

constexpr const char* kTag = "SlInfo";

void send_property(const char* key, const char* value, bool last, void* context) {
  auto* channel = static_cast<IntercomChannel*>(context);
  SlInfoIntercomFrame frame;
  sl_info_fill_frame(&frame, key, value, last);
  const size_t sent = intercom_tx(channel, reinterpret_cast<const uint8_t*>(&frame), sizeof frame, QuorWaitForever);
  // A short transmission is a crash, never half a frame the host would misread.
  quor_check(sent == sizeof frame);
}

}  // namespace

void sl_info_fill_frame(SlInfoIntercomFrame* frame, const char* key, const char* value, bool last) {
  // Zeroing first keeps byte 128 of each field a terminator, since strncpy writes at most 128
  // characters.
  memset(frame, 0, sizeof *frame);
  strncpy(frame->key, key, SlInfoTextMax);  // the 129th byte stays the terminator
  strncpy(frame->value, value, SlInfoTextMax);
  frame->is_last = last;
}

void sl_info_on_system_start() {
  auto* intercom = static_cast<Intercom*>(quor_record_open("intercom"));
  IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
  QUOR_LOG_D(kTag, "Sending info ...");
  quor_hal_info_get(send_property, '_', channel);
  QUOR_LOG_I(kTag, "Info sent");
  quor_record_close("intercom");
}
