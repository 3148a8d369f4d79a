// `device_info`: every property the device information registry knows.
#include <stdio.h>

#include "cli_commands.h"
#include "device_info.h"
#include "quor/core/record.h"

namespace {

// Prints each key padded to 30 columns, then its value; the bool and context arguments are
// ignored.
void print_property(const char* key, const char* value, bool, void*) { printf("%-30s: %s\r\n", key, value); }

}  // namespace

void cli_command_device_info(PipeSide*, QuorString*, void*) {
  // The record opened here is closed only after the query and the flush.
  auto* device_info = static_cast<DeviceInfo*>(quor_record_open("device_info"));
  device_info_query(device_info, print_property, '_', nullptr);
  fflush(stdout);
  quor_record_close("device_info");
}
