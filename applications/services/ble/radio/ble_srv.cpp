// Service table entry "BleSrv": the BLE service on the firmware's worker.
#include "ble.h"
#include "ble_worker.h"
#include "quor/core/check.h"
#include "quor/core/event_loop.h"

int32_t ble_srv(void*) {
  Ble* ble = ble_alloc(&ble_worker_api);
  quor_event_loop_run(ble->event_loop);
  quor_crash("BleSrv event loop returned");
}
