/* The SDK's data path for received frames.
 *
 * Every Ethernet frame the NWP receives for the station lands in one of the
 * SDK's data buffers (SL_NWP_DATA_BUFFERS of SL_NWP_DATA_BUFFER_BYTES, see
 * sl_nwp_host.h; larger than the event buffers, as a frame of 1514 bytes and
 * its descriptor must fit). The SDK's event thread ("NwpEventSrv") checks
 * the packet and calls sl_si91x_host_process_data_frame for it, then hands
 * the buffer back to the NWP. While the hook holds the thread, further
 * frames wait in the remaining buffers and then in the NWP, which drops
 * what it cannot hold (and counts it). */
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A data buffer's bytes: a 16-byte descriptor whose first 16-bit
 * little-endian word is the frame's length, then the frame (destination,
 * source, EtherType, payload; no check sequence). */
#define SL_SI91X_RX_DESCRIPTOR_BYTES 16u

/* The buffer's bytes from `offset`; *data_length (may be null) gets how
 * many there are from there (0 and a pointer to the end when `offset` is
 * beyond them). */
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

/* THE FIRMWARE SUPPLIES THIS: called on the SDK's event thread for every
 * received frame, `buffer` valid during the call only (copy what is kept).
 * `interface` is SL_WIFI_CLIENT_INTERFACE. The return value is not used. A
 * program without a data path (tests of other parts) gets the SDK's own,
 * which counts and drops the frame. */
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif
