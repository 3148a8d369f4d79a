/*
 * Keeps a growable array of segments under the registry's mutex. A query walks the segments in
 * registration order and passes each one the `filter` function with a fresh
 * DeviceInfoFilterContext, so that only the last property of the last segment reaches the caller
 * with `last` set. The start-up hook builds the registry, registers the chip's segment first and
 * then publishes the registry as record "device_info".
 */
#include "device_info.h"

#include <stdlib.h>
#include <string.h>

#include "quor/core/check.h"
#include "quor/core/record.h"
#include "quor_hal/info.h"

namespace {

// Keeps a segment's `last` only for the final segment, so a segment that is not last ends with
// `last` false.
void filter(const char* key, const char* value, bool last, void* context) {
  auto* f = static_cast<DeviceInfoFilterContext*>(context);
  f->print_callback(key, value, last && f->is_last_segment, f->print_context);
}

void chip_segment(PropertyValueCallback print_callback, char separator, void*, void* print_context) {
  quor_hal_info_get(print_callback, separator, print_context);
}

}  // namespace

void device_info_register_segment(DeviceInfo* device_info, DeviceInfoCallback callback, void* context) {
  quor_check(device_info != nullptr && callback != nullptr);
  quor_check(quor_mutex_acquire(device_info->mutex, QuorWaitForever) == QuorStatusOk);
  if (device_info->segment_count == device_info->segment_capacity) {
    // The capacity goes 0 to 4, then doubles: 4 to 8, 8 to 16; the old entries are copied over
    // before the old array is freed.
    const size_t capacity = device_info->segment_capacity == 0 ? 4 : device_info->segment_capacity * 2;
    auto* grown = static_cast<DeviceInfoSegment*>(malloc(capacity * sizeof(DeviceInfoSegment)));
    if (device_info->segment_count > 0) {
      memcpy(grown, device_info->segments, device_info->segment_count * sizeof(DeviceInfoSegment));
    }
    free(device_info->segments);
    device_info->segments = grown;
    device_info->segment_capacity = capacity;
  }
  device_info->segments[device_info->segment_count++] = {callback, context};
  quor_check(quor_mutex_release(device_info->mutex) == QuorStatusOk);
}

void device_info_query(DeviceInfo* device_info, PropertyValueCallback print_callback, char separator,
                       void* print_context) {
  quor_check(device_info != nullptr && print_callback != nullptr);
  quor_check(quor_mutex_acquire(device_info->mutex, QuorWaitForever) == QuorStatusOk);
  for (size_t i = 0; i < device_info->segment_count; i++) {
    // With three segments, only i = 2 gives true.
    DeviceInfoFilterContext f{print_callback, print_context, i + 1 == device_info->segment_count};
    device_info->segments[i].callback(filter, separator, device_info->segments[i].context, &f);
  }
  quor_check(quor_mutex_release(device_info->mutex) == QuorStatusOk);
}

void device_info_on_system_start() {
  auto* device_info = static_cast<DeviceInfo*>(malloc(sizeof(DeviceInfo)));  // zero-filled
  device_info->mutex = quor_mutex_alloc(QuorMutexTypeNormal);
  // Registered first, so the chip's properties lead every query.
  device_info_register_segment(device_info, chip_segment, nullptr);
  quor_record_create("device_info", device_info);
}
