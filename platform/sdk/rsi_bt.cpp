// The Bluetooth calls common to both controllers.
#include "rsi_bt_common_apis.h"

#include "chip/nwp_commands.h"
#include "sl_nwp_host.h"

int32_t rsi_bt_get_local_device_address(uint8_t* addr) {
  if (addr == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
  // Six bytes is the length of a Bluetooth device address, so addr must have room for six. The
  // query is bounded by SL_NWP_QUERY_TIMEOUT_MS.
  sl_nwp_command_t c{.queue = NwpQueueBt,
                     .command = NwpCommandGetBtAddress,
                     .response = addr,
                     .response_capacity = 6,
                     .timeout_ms = SL_NWP_QUERY_TIMEOUT_MS};
  return static_cast<int32_t>(sl_nwp_command_exact(&c));
}
