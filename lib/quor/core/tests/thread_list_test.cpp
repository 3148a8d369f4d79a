// The thread list behind `top`: items, CPU shares, ended threads, time in
// interrupt handlers.
#include <cstring>

#include "quor/core/kernel.h"
#include "quor/core/thread.h"
#include "quor_hal/cortex.h"
#include "quor_hal/interrupt.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

class ThreadList : public RuntimeTest {};

QuorThreadListItem* find(QuorThreadList* list, const char* name) {
  for (size_t i = 0; i < quor_thread_list_size(list); i++) {
    QuorThreadListItem* item = quor_thread_list_get_at(list, i);
    if (std::strcmp(item->name, name) == 0) return item;
  }
  return nullptr;
}

void busy_isr(void*) { rtos_sim::consume_cycles(18000); }  // 0.1 ms of handler work

TEST_F(ThreadList, SharesComeFromTwoEnumerationsAndEndedThreadsLeave) {
  run_in_thread([this] {
    QuorThreadList* list = quor_thread_list_alloc();
    volatile bool stop = false;
    QuorThread* worker = start_thread("worker", [&] {
      while (!stop) {
        rtos_sim::consume_cycles(rtos_sim::kCyclesPerTick / 2);  // half a tick of work
        quor_delay_tick(1);
      }
    });
    quor_delay_tick(2);  // the worker has run: its counter is no longer 0
    ASSERT_TRUE(quor_thread_enumerate(list));
    for (const char* name : {"test", "Init", "(-_-)", "TimersSrv", "worker"}) {
      QuorThreadListItem* item = find(list, name);
      ASSERT_NE(item, nullptr) << name;
      EXPECT_EQ(item->cpu, 0.0f) << name << " is new: no share yet";
    }
    EXPECT_EQ(find(list, "Init")->stack_size, 2048u);
    EXPECT_STREQ(find(list, "test")->state, "Running");
    EXPECT_STREQ(find(list, "TimersSrv")->state, "Blocked");
    EXPECT_STREQ(find(list, "test")->app_id, "driver");
    EXPECT_STREQ(find(list, "(-_-)")->app_id, "system");

    quor_hal_cortex_init_early();  // the cycle counter the handler time is measured with
    quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer3, busy_isr, nullptr);
    for (int i = 0; i < 10; i++) {
      quor_delay_tick(10);
      port_irq_set_pending(quor_hal_interrupt_irqn(QuorHalInterruptIdTimer3));
    }
    ASSERT_TRUE(quor_thread_enumerate(list));
    float worker_cpu = find(list, "worker")->cpu;
    EXPECT_GT(worker_cpu, 30.0f);  // about half of every tick
    EXPECT_LT(worker_cpu, 70.0f);
    float isr = quor_thread_list_get_isr_time(list);
    EXPECT_GT(isr, 0.0f);  // ten handlers of 0.1 ms in about 110 ms
    EXPECT_LT(isr, 0.05f);

    stop = true;
    quor_thread_join(worker);
    quor_delay_tick(5);  // the reaper deletes it
    ASSERT_TRUE(quor_thread_enumerate(list));
    EXPECT_EQ(find(list, "worker"), nullptr);
    EXPECT_NE(find(list, "test"), nullptr);
    quor_hal_interrupt_set_isr(QuorHalInterruptIdTimer3, nullptr, nullptr);
    quor_thread_list_free(list);
  });
}

}  // namespace
}  // namespace runtime_test
