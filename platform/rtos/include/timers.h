/* Software timers, run by the kernel's timer task ("TimersSrv"). Calls post a
 * command to that task; callbacks run in it, one at a time. */
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque to callers; the only access is through the functions below. */
struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
/* The callback gets its own timer, so several timers can share one callback and tell themselves
   apart by their ID. */
typedef void (*TimerCallbackFunction_t)(TimerHandle_t timer);
/* Runs in the timer task; event groups use it to take bit changes out of interrupts. */
typedef void (*PendedFunction_t)(void* parameter1, uint32_t parameter2);

/* Command codes for xTimerGenericCommand and its FromISR form. */
#define tmrCOMMAND_START 1
#define tmrCOMMAND_RESET 2
#define tmrCOMMAND_STOP 3
#define tmrCOMMAND_CHANGE_PERIOD 4
#define tmrCOMMAND_DELETE 5

TimerHandle_t xTimerCreate(const char* name, TickType_t period, BaseType_t auto_reload, void* timer_id,
                           TimerCallbackFunction_t callback);
TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, BaseType_t auto_reload, void* timer_id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* buffer);
/* Posts a command; command_value is the tick it was issued at (start, reset)
 * or the new period. From an interrupt use the ...FromISR forms. */
BaseType_t xTimerGenericCommand(TimerHandle_t timer, BaseType_t command, TickType_t command_value,
                                BaseType_t* higher_priority_task_woken, TickType_t ticks_to_wait);
/* From an interrupt no wait is possible, so there is no ticks_to_wait. */
BaseType_t xTimerGenericCommandFromISR(TimerHandle_t timer, BaseType_t command, TickType_t command_value,
                                       BaseType_t* higher_priority_task_woken);
BaseType_t xTimerIsTimerActive(TimerHandle_t timer);
void* pvTimerGetTimerID(TimerHandle_t timer);
void vTimerSetTimerID(TimerHandle_t timer, void* timer_id);
const char* pcTimerGetName(TimerHandle_t timer);
TickType_t xTimerGetPeriod(TimerHandle_t timer);
TickType_t xTimerGetExpiryTime(TimerHandle_t timer);
void vTimerSetReloadMode(TimerHandle_t timer, BaseType_t auto_reload);
UBaseType_t uxTimerGetReloadMode(TimerHandle_t timer);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);
BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks_to_wait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken);

/* Start and reset pass the tick at the time of the call, so the period counts from then, not from
   when the timer task takes the command; stop and delete pass an unused 0. */
#define xTimerStart(t, w) xTimerGenericCommand((t), tmrCOMMAND_START, xTaskGetTickCount(), NULL, (w))
#define xTimerStop(t, w) xTimerGenericCommand((t), tmrCOMMAND_STOP, 0U, NULL, (w))
#define xTimerReset(t, w) xTimerGenericCommand((t), tmrCOMMAND_RESET, xTaskGetTickCount(), NULL, (w))
/* Here command_value is the new period in ticks. */
#define xTimerChangePeriod(t, p, w) xTimerGenericCommand((t), tmrCOMMAND_CHANGE_PERIOD, (p), NULL, (w))
#define xTimerDelete(t, w) xTimerGenericCommand((t), tmrCOMMAND_DELETE, 0U, NULL, (w))
/* The ISR forms read the tick with xTaskGetTickCountFromISR and report a woken task through pw. */
#define xTimerStartFromISR(t, pw) xTimerGenericCommandFromISR((t), tmrCOMMAND_START, xTaskGetTickCountFromISR(), (pw))
#define xTimerStopFromISR(t, pw) xTimerGenericCommandFromISR((t), tmrCOMMAND_STOP, 0, (pw))
#define xTimerResetFromISR(t, pw) xTimerGenericCommandFromISR((t), tmrCOMMAND_RESET, xTaskGetTickCountFromISR(), (pw))
#define xTimerChangePeriodFromISR(t, p, pw) xTimerGenericCommandFromISR((t), tmrCOMMAND_CHANGE_PERIOD, (p), (pw))

#ifdef __cplusplus
}
#endif
