/* Tasks, notifications, scheduler control and the system-state snapshot. */
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque to callers; the kernel turns a handle back into its task control block. */
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;
typedef void (*TaskFunction_t)(void*);

/* Values run from 0 for eRunning up to eInvalid, in this order. */
typedef enum {
  eRunning = 0,
  eReady,
  eBlocked,
  eSuspended,
  eDeleted,
  eInvalid
} eTaskState;

/* The Give macros below pass eIncrement with a value of 0. */
typedef enum {
  eNoAction = 0,
  eSetBits,
  eIncrement,
  eSetValueWithOverwrite,
  eSetValueWithoutOverwrite
} eNotifyAction;

/* Filled by vTaskSetTimeOutState or vTaskInternalSetTimeOutState and then handed to
   xTaskCheckForTimeOut, together with the remaining wait, across the steps of one blocking call. */
typedef struct {
  BaseType_t xOverflowCount;
  TickType_t xTimeOnEntering;
} TimeOut_t;

/* One entry per task, written by uxTaskGetSystemState. */
typedef struct {
  TaskHandle_t xHandle;
  const char* pcTaskName;
  UBaseType_t xTaskNumber;
  eTaskState eCurrentState;
  UBaseType_t uxCurrentPriority;
  UBaseType_t uxBasePriority;
  configRUN_TIME_COUNTER_TYPE ulRunTimeCounter;
  StackType_t* pxStackBase;  /* lowest address of the stack */
  StackType_t* pxEndOfStack; /* highest word of the stack */
  configSTACK_DEPTH_TYPE usStackHighWaterMark; /* least-ever free stack, words */
} TaskStatus_t;

/* Suspended is 0 and sorts before the other two states; the kernel counts the scheduler as running
   only when it has started and no vTaskSuspendAll is open. */
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

/* The idle task's priority; the port's idle loop yields whenever another task is also ready at
   this level. */
#define tskIDLE_PRIORITY ((UBaseType_t)0)
/* Slot of the per-task notification arrays that the macros without Indexed use. */
#define tskDEFAULT_INDEX_TO_NOTIFY 0

/* Creation and deletion. */
TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth_words,
                               void* parameters, UBaseType_t priority, StackType_t* stack_buffer,
                               StaticTask_t* task_buffer);
/* A task created here takes both its stack and its control block from pvPortMalloc; stack depth
   counts StackType_t words. */
BaseType_t xTaskCreate(TaskFunction_t code, const char* name, configSTACK_DEPTH_TYPE stack_depth_words,
                       void* parameters, UBaseType_t priority, TaskHandle_t* created_task);
/* A task that deletes itself is parked on the terminating list, and the idle task frees its memory
   later, because its stack is in use until it is switched out. */
void vTaskDelete(TaskHandle_t task);

/* Delays and yielding. */
void vTaskDelay(TickType_t ticks);
BaseType_t xTaskDelayUntil(TickType_t* previous_wake_time, TickType_t increment);
void taskYIELD(void);
BaseType_t xTaskAbortDelay(TaskHandle_t task);

/* Suspension. */
void vTaskSuspend(TaskHandle_t task);
void vTaskResume(TaskHandle_t task);
BaseType_t xTaskResumeFromISR(TaskHandle_t task);

/* Scheduler. */
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
/* Calls nest through a depth counter; a switch asked for meanwhile is noted and taken by the
   matching xTaskResumeAll. */
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

/* Queries. */
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
UBaseType_t uxTaskPriorityGet(TaskHandle_t task);
void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority);
eTaskState eTaskGetState(TaskHandle_t task);
char* pcTaskGetName(TaskHandle_t task);
UBaseType_t uxTaskGetNumberOfTasks(void);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task);
configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t task);
/* On the Cortex-M port the tasks are listed in order of creation, from a registry of at most 48
   live tasks. */
UBaseType_t uxTaskGetSystemState(TaskStatus_t* status_array, UBaseType_t array_size,
                                 configRUN_TIME_COUNTER_TYPE* total_run_time);
/* On the Cortex-M port the counter grows by the core cycles between the switches into and out of
   the task. */
configRUN_TIME_COUNTER_TYPE ulTaskGetRunTimeCounter(TaskHandle_t task);

/* Thread-local storage pointers. */
void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value);
/* index must be below configNUM_THREAD_LOCAL_STORAGE_POINTERS, the size of each task's slot array. */
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index);

/* Time-out helpers for calls that block in several steps. */
void vTaskSetTimeOutState(TimeOut_t* timeout);
void vTaskInternalSetTimeOutState(TimeOut_t* timeout);
BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait);

/* Task notifications, indexed. */
BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value,
                                     eNotifyAction action, uint32_t* previous_value,
                                     BaseType_t* higher_priority_task_woken);
/* The ISR form of a Give: eIncrement on the slot at index, reporting through
   higher_priority_task_woken. */
void vTaskGenericNotifyGiveFromISR(TaskHandle_t task, UBaseType_t index, BaseType_t* higher_priority_task_woken);
BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t bits_to_clear_on_entry, uint32_t bits_to_clear_on_exit,
                                  uint32_t* notification_value, TickType_t ticks_to_wait);
uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_count_on_exit, TickType_t ticks_to_wait);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear);

/* Indexed forms pick the array slot; AndQuery forms also return the previous value through the
   pointer; FromISR forms take the woken flag instead of blocking. */
#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotify(t, v, a) xTaskGenericNotify((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL)
#define xTaskNotifyAndQueryIndexed(t, i, v, a, p) xTaskGenericNotify((t), (i), (v), (a), (p))
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyFromISR(t, v, a, w) xTaskGenericNotifyFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (v), (a), NULL, (w))
#define xTaskNotifyAndQueryIndexedFromISR(t, i, v, a, p, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), (p), (w))
#define xTaskNotifyGiveIndexed(t, i) xTaskGenericNotify((t), (i), 0, eIncrement, NULL)
#define xTaskNotifyGive(t) xTaskNotifyGiveIndexed((t), tskDEFAULT_INDEX_TO_NOTIFY)
#define vTaskNotifyGiveIndexedFromISR(t, i, w) vTaskGenericNotifyGiveFromISR((t), (i), (w))
#define vTaskNotifyGiveFromISR(t, w) vTaskGenericNotifyGiveFromISR((t), tskDEFAULT_INDEX_TO_NOTIFY, (w))
#define xTaskNotifyWaitIndexed(i, en, ex, v, w) xTaskGenericNotifyWait((i), (en), (ex), (v), (w))
#define xTaskNotifyWait(en, ex, v, w) xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (en), (ex), (v), (w))
#define ulTaskNotifyTakeIndexed(i, c, w) ulTaskGenericNotifyTake((i), (c), (w))
#define ulTaskNotifyTake(c, w) ulTaskGenericNotifyTake(tskDEFAULT_INDEX_TO_NOTIFY, (c), (w))
#define xTaskNotifyStateClearIndexed(t, i) xTaskGenericNotifyStateClear((t), (i))
#define ulTaskNotifyValueClearIndexed(t, i, b) ulTaskGenericNotifyValueClear((t), (i), (b))

/* Memory for the kernel's own tasks, supplied by the application (the
 * defaults take it from pvPortMalloc). */
void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer, uint32_t* stack_words);
/* The Cortex-M port's weak defaults hand out static buffers of configTIMER_TASK_STACK_DEPTH words
   (configMINIMAL_STACK_SIZE for the idle task). */
void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer, uint32_t* stack_words);

#ifdef __cplusplus
}
#endif
