// The record registry: publishing, waiting openers, timed opens, misuse.
#include "quor/core/record.h"

#include "quor/core/kernel.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

class Records : public RuntimeTest {};

// Two openers block on a record that does not exist yet. One create at tick 100 releases both, and
// both report the same tick.
TEST_F(Records, OpenBeforeCreateBlocksAndOneCreateReleasesEveryOpener) {
  // Static, so the pointer handed to the registry stays valid for the openers' threads.
  static int object = 7;
  std::vector<std::string> seen;
  run_in_thread([&] {
    for (const char* name : {"opener-a", "opener-b"}) {
      start_thread(name, [&seen, name] {
        void* data = quor_record_open("early");
        seen.push_back(std::string(name) + (data == &object ? " got it at " : " got junk at ") +
                       std::to_string(quor_get_tick()));
        // Each successful open is balanced by a close.
        quor_record_close("early");
      });
    }
    quor_delay_ms(100);
    // Neither opener has returned during the 100 ms before the record exists.
    EXPECT_TRUE(seen.empty());
    quor_record_create("early", &object);
    quor_delay_ms(1);
    // A timeout of 0 is enough once the record exists: the open does not wait.
    EXPECT_EQ(quor_record_open_ex("early", 0), &object);  // later opens return at once
    quor_record_close("early");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"opener-a got it at 101", "opener-b got it at 101"}));
}

TEST_F(Records, TimedOpenOfAMissingRecordReturnsNullAfterItsTimeoutAndUndoesTheOpen) {
  run_in_thread([&] {
    uint32_t start = quor_get_tick();
    EXPECT_EQ(quor_record_open_ex("never", 250), nullptr);
    // The timed open waited exactly its 250 ticks before giving up.
    EXPECT_EQ(quor_get_tick() - start, 250u);
    // The undone open left no holder: creating and one open/close balance.
    static int object;
    quor_record_create("never", &object);
    EXPECT_EQ(quor_record_open("never"), &object);
    quor_record_close("never");
  });
}

using RecordsDeathTest = Records;

// Three separate runs, each halted by its misuse: creating a name twice, closing more often than
// opening, and closing a name never created.
TEST_F(RecordsDeathTest, MisuseStopsTheChip) {
  static int object;
  EXPECT_EXIT(run_in_thread([] {
                quor_record_create("twice", &object);
                quor_record_create("twice", &object);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), failed_check("entry.data == nullptr"));
  EXPECT_EXIT(run_in_thread([] {
                quor_record_create("closed", &object);
                quor_record_open("closed");
                quor_record_close("closed");
                quor_record_close("closed");
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS), "Closed more times than opened");
  EXPECT_EXIT(run_in_thread([] { quor_record_close("unknown"); }), ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS),
              failed_check("found != g_record->records.end()"));
}

}  // namespace
}  // namespace runtime_test
