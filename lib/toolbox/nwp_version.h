// The radio processor's (NWP) firmware version as the vendor SDK reports it,
// and its text form, e.g. "1be.2.14.0.5.0.1".
#pragma once

#include <stdint.h>

struct QuorString;

struct SlRpsNwpVersion {
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
  uint8_t build;
  uint8_t security;
  uint8_t rom_id;
  uint8_t chip_id;
  uint8_t customer_id;
};
static_assert(sizeof(SlRpsNwpVersion) == 8);

// Replaces the string's text with chip and ROM id in hexadecimal, then
// major, minor, security, patch, customer id and build, dot-separated.
void sl_rps_format_nwp_version(QuorString* string, const SlRpsNwpVersion* data);
