#include "kernel_fixture.h"

#include <memory>

namespace kernel_test {
namespace {

struct Body {
  std::function<void()> fn;
};

void task_main(void* p) {
  static_cast<Body*>(p)->fn();
  vTaskDelete(nullptr);
}

// Owned by the test, not the task: a run may end while tasks still live.
struct TaskMemory {
  StaticTask_t tcb;
  std::vector<StackType_t> stack;
  Body body;
};
std::vector<std::unique_ptr<TaskMemory>>& task_memory() {
  static std::vector<std::unique_ptr<TaskMemory>> m;
  return m;
}

}  // namespace

void KernelTest::SetUp() { rtos_sim::reset(); }

void KernelTest::TearDown() {
  rtos_sim::reset();
  task_memory().clear();
}

TaskHandle_t KernelTest::spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                               uint32_t stack_words) {
  auto mem = std::make_unique<TaskMemory>();
  mem->stack.resize(stack_words);
  mem->body.fn = std::move(body);
  TaskHandle_t h =
      xTaskCreateStatic(task_main, name, stack_words, &mem->body, priority, mem->stack.data(), &mem->tcb);
  task_memory().push_back(std::move(mem));
  return h;
}

rtos_sim::StopReason KernelTest::run(uint64_t tick_limit) {
  rtos_sim::set_time_limit(tick_limit);
  vTaskStartScheduler();
  return rtos_sim::stop_reason();
}

}  // namespace kernel_test

// The kernel's own tasks take their memory from this hook; the tests check
// that the scheduler start asks for it.
int g_idle_memory_requests = 0;
int g_timer_memory_requests = 0;

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
  static StaticTask_t t;
  static StackType_t s[512];
  g_idle_memory_requests++;
  *tcb = &t;
  *stack = s;
  *words = 512;
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* words) {
  static StaticTask_t t;
  static StackType_t s[512];
  g_timer_memory_requests++;
  *tcb = &t;
  *stack = s;
  *words = 512;
}
