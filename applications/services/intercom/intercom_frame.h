// The host link's frame: every message of every channel crosses the wire in
// one fixed 1024-byte frame with a CRC-16 over its header and used payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t IntercomFrameSize = 1024;
constexpr size_t IntercomFrameDataSizeMax = 1019;

// Little-endian on the wire, as on the chip; packed so that the layout is
// the wire's byte for byte.
struct __attribute__((packed)) IntercomFrame {
  uint8_t channel_id;                      // IntercomChannelId, or IntercomChannelIdMax for a meta frame
  uint16_t data_size;                      // payload bytes used, 0..1019
  uint8_t data[IntercomFrameDataSizeMax];  // bytes behind data_size are ignored
  uint16_t check;                          // CRC-16 over channel_id .. data[data_size - 1]
};
static_assert(sizeof(IntercomFrame) == IntercomFrameSize, "a frame is exactly 1024 bytes");
static_assert(offsetof(IntercomFrame, channel_id) == 0);
static_assert(offsetof(IntercomFrame, data_size) == 1);
static_assert(offsetof(IntercomFrame, data) == 3);
static_assert(offsetof(IntercomFrame, check) == 1022);

// CRC-16, polynomial 0x0007, initial 0, MSB first, no reflection, no final
// XOR, over `size` bytes.
uint16_t intercom_checksum_calc(const uint8_t* data, size_t size);
// The checksum the frame should carry: over its three header bytes and its
// used payload (data_size clamped to the payload's capacity).
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
// data_size within the payload and the checksum matches.
bool intercom_frame_is_valid(const IntercomFrame* frame);
// Fills the frame with up to 1019 bytes of `data` for `channel_id` and its
// checksum; returns the bytes taken. Bytes behind them are left as they were.
size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const uint8_t* data, size_t data_size);
// Writes the whole frame to the log output, without level or tag: the
// diagnostic of a corrupt frame.
void intercom_dump_frame(const IntercomFrame* frame);
