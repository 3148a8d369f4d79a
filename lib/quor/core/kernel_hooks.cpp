// What the kernel asks of the runtime: dynamic memory from the firmware
// heap, and the memory of its own idle and timer tasks from the pool.
#include <stdlib.h>

#include "FreeRTOS.h"
#include "quor/core/memmgr.h"
#include "task.h"

extern "C" {

void* pvPortMalloc(size_t size) { return malloc(size); }
void vPortFree(void* p) { free(p); }

void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer, uint32_t* stack_words) {
  *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
  *stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
  *stack_words = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer, uint32_t* stack_words) {
  *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
  *stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
  *stack_words = configTIMER_TASK_STACK_DEPTH;
}

}  // extern "C"
