// The monitors: top, free, free_blocks, uptime, echo.
#include <stdio.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "cli_commands.h"
#include "quor/core/kernel.h"
#include "quor/core/memmgr.h"
#include "quor/core/string.h"
#include "quor/core/thread.h"

namespace {

constexpr int kTopDefaultIntervalMs = 1000;

// Whole seconds since start: the tick count divided by the tick frequency, or 0 when the frequency
// is 0, which avoids a division by zero.
unsigned long uptime_seconds() {
  const uint32_t frequency = quor_kernel_get_tick_frequency();
  return frequency == 0 ? 0 : static_cast<unsigned long>(quor_get_tick() / frequency);
}

// Thread list fields may be null, and printf's %s must not get a null pointer.
const char* or_empty(const char* text) { return text ? text : ""; }

// With home the cursor first returns to the top-left so each frame overwrites the last; \033[0K
// clears the rest of each line and \033[0J everything below, so a shorter frame leaves nothing
// behind. Uptime is split up: 3725 seconds prints 1h2m5s.
void print_top_frame(QuorThreadList* list, bool home) {
  quor_thread_enumerate(list);
  const unsigned long seconds = uptime_seconds();
  if (home) printf("\033[1;1H");
  printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n", quor_thread_list_size(list),
         static_cast<double>(quor_thread_list_get_isr_time(list)) * 100.0, seconds / 3600, seconds / 60 % 60,
         seconds % 60);
  printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
         memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
  printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio", "Stack start",
         "Stack", "Stack Min", "Heap", "%CPU");
  for (size_t i = 0; i < quor_thread_list_size(list); i++) {
    const QuorThreadListItem* item = quor_thread_list_get_at(list, i);
    printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", or_empty(item->app_id),
           or_empty(item->name), or_empty(item->state), static_cast<int>(item->priority),
           static_cast<unsigned long>(item->stack_address), static_cast<unsigned long>(item->stack_size),
           static_cast<unsigned long>(item->stack_min_free), item->heap, static_cast<double>(item->cpu));
  }
  printf("\033[0J");
  fflush(stdout);
}

}  // namespace

// An interval of 0 prints one frame without moving the cursor home and stops; a negative interval
// moves home, prints once and stops; a positive one repeats until Ctrl+C or the pipe breaks.
void cli_command_top(PipeSide* pipe, QuorString* args, void*) {
  int interval = kTopDefaultIntervalMs;
  if (!quor_string_empty(args) && !args_read_int_and_trim(args, &interval)) {
    cli_print_usage("top", "[interval in ms]", quor_string_get_cstr(args));
    printf("\r\n");
    return;
  }
  // Allocated once, refilled by every frame and freed when the loop ends.
  QuorThreadList* list = quor_thread_list_alloc();
  while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
    print_top_frame(list, interval != 0);
    if (interval <= 0) break;
    quor_delay_ms(static_cast<uint32_t>(interval));
  }
  quor_thread_list_free(list);
}

void cli_command_free(PipeSide*, QuorString*, void*) {
  printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
  printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
  printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
  printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
  printf("Pool free: %zu\r\n", memmgr_pool_get_free());
  printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, QuorString*, void*) { memmgr_heap_printf_free_blocks(); }

void cli_command_echo(PipeSide*, QuorString* args, void*) { printf("%s\r\n", quor_string_get_cstr(args)); }

void cli_command_uptime(PipeSide*, QuorString*, void*) {
  const unsigned long seconds = uptime_seconds();
  // Days first, then hours within the day: 90061 seconds prints 01d 01h 01m 01s.
  printf("Uptime: %02lud %02luh %02lum %02lus", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
         seconds % 60);
}
