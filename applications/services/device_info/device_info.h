// The device information registry: providers ("segments") of key/value
// properties, queried in registration order as one list. Its start-up hook
// registers the chip's own list (quor_hal_info_get) and publishes the
// registry as record "device_info".
#pragma once

#include <stddef.h>

#include "quor/core/mutex.h"
#include "toolbox/property.h"

// Emits a segment's properties to `print_callback` (with `print_context`),
// key parts joined by `separator`; `info_context` is the segment's own.
typedef void (*DeviceInfoCallback)(PropertyValueCallback print_callback, char separator, void* info_context,
                                   void* print_context);

struct DeviceInfoSegment {
  DeviceInfoCallback callback;
  void* context;
};

struct DeviceInfo {
  QuorMutex* mutex;  // guards the segments
  DeviceInfoSegment* segments;
  size_t segment_count;
  size_t segment_capacity;
};

// What sits between a segment and the caller's receiver.
struct DeviceInfoFilterContext {
  PropertyValueCallback print_callback;
  void* print_context;
  bool is_last_segment;
};

// Start-up hook (1024 bytes of stack).
void device_info_on_system_start();
// Appends a segment under the mutex; `device_info` and `callback` non-null
// (a failed check otherwise).
void device_info_register_segment(DeviceInfo* device_info, DeviceInfoCallback callback, void* context);
// Every segment in registration order, under the mutex; only the last
// property of the last segment carries `last` = true.
void device_info_query(DeviceInfo* device_info, PropertyValueCallback print_callback, char separator,
                       void* print_context);
