// One command to the crypto queue of the NWP (TRNG and crypto accelerator),
// answered with exactly `response_capacity` bytes on success.
#pragma once

#include <stdint.h>

#include "sl_status.h"

sl_status_t sl_crypto_command(uint16_t command, const void* request, uint16_t request_length, const void* data,
                              uint16_t data_length, void* response, uint16_t response_capacity, uint32_t timeout_ms);

// The same, taking a response of any length up to `response_capacity`
// (stored in `*response_length`).
sl_status_t sl_crypto_command_upto(uint16_t command, const void* request, uint16_t request_length, const void* data,
                                   uint16_t data_length, void* response, uint16_t response_capacity,
                                   uint16_t* response_length, uint32_t timeout_ms);
