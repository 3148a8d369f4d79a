/*
 * Sends one command on the NWP's crypto queue by handing every argument to sl_nwp_queue_command
 * with NwpQueueCrypto. The two functions differ only in the response-length pointer:
 * sl_crypto_command passes null, sl_crypto_command_upto passes the caller's, which receives the
 * answer's length.
 */
#include "crypto_command.h"

#include "chip/nwp_commands.h"
#include "sl_nwp_host.h"

sl_status_t sl_crypto_command(uint16_t command, const void* request, uint16_t request_length, const void* data,
                              uint16_t data_length, void* response, uint16_t response_capacity, uint32_t timeout_ms) {
  // A null response_length here is what makes this the exact-length form.
  return sl_nwp_queue_command(NwpQueueCrypto, command, request, request_length, data, data_length, response,
                              response_capacity, nullptr, timeout_ms);
}

sl_status_t sl_crypto_command_upto(uint16_t command, const void* request, uint16_t request_length, const void* data,
                                   uint16_t data_length, void* response, uint16_t response_capacity,
                                   uint16_t* response_length, uint32_t timeout_ms) {
  return sl_nwp_queue_command(NwpQueueCrypto, command, request, request_length, data, data_length, response,
                              response_capacity, response_length, timeout_ms);
}
