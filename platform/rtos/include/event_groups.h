/* Event groups: 24 flag bits that tasks wait on, all or any. */
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

struct EventGroupDef_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef TickType_t EventBits_t;

/* The top 8 bits of an event word are the kernel's own. */
#define eventEVENT_BITS_CONTROL_BYTES 0xFF000000u

EventGroupHandle_t xEventGroupCreate(void);
EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer);
void vEventGroupDelete(EventGroupHandle_t group);
EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits_to_wait_for, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all_bits, TickType_t ticks_to_wait);
EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits);
EventBits_t xEventGroupSync(EventGroupHandle_t group, EventBits_t bits_to_set, EventBits_t bits_to_wait_for,
                            TickType_t ticks_to_wait);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group);
/* Deferred to the timer task, as setting bits may wake many tasks. */
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits);

#define xEventGroupGetBits(g) xEventGroupClearBits((g), 0)

#ifdef __cplusplus
}
#endif
