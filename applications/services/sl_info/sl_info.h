// The radio information hook: once the host link is up, sends the chip's
// property list (quor_hal_info_get) to the host on channel SlInfo, one
// property a frame, the last one flagged. Once per boot.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t SlInfoTextMax = 128;  // characters of a key or value that reach the host

// One property on the channel, exactly 259 bytes.
struct __attribute__((packed)) SlInfoIntercomFrame {
  char key[SlInfoTextMax + 1];    // NUL-terminated
  char value[SlInfoTextMax + 1];  // NUL-terminated
  bool is_last;
};
static_assert(sizeof(SlInfoIntercomFrame) == 259, "a radio information frame is 259 bytes on the wire");
static_assert(offsetof(SlInfoIntercomFrame, value) == 129 && offsetof(SlInfoIntercomFrame, is_last) == 258);

// Fills `frame` with one property: key and value cut to 128 characters,
// NUL-terminated, the rest zero.
void sl_info_fill_frame(SlInfoIntercomFrame* frame, const char* key, const char* value, bool last);

// Start-up hook (1024 bytes of stack).
void sl_info_on_system_start();
