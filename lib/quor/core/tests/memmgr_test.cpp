// The firmware heap, reached the way firmware code reaches it: through the
// C library's entry points from runtime threads. Block sizes, merging,
// zero-filling, crashes instead of null results, per-thread accounting, the
// free-block listing, and which allocator the simulator picks for whom.
#include "quor/core/memmgr.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "memmgr_fixture.h"
#include "quor/core/check.h"
#include "quor/core/heap_libc.h"
#include "quor/core/kernel.h"
#include "quor/core/thread.h"
#include "quor_hal/memory.h"
#include "runtime_fixture.h"
#include "task.h"

namespace runtime_test {
namespace {

// Every crash test below expects the process to end with the port's halt status, not a signal or a
// normal exit.
const auto kHalted = ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS);

// HeapDeathTest is the same fixture under a name ending in DeathTest, which googletest uses to run
// those suites before the others.
class Heap : public RuntimeTest {};
using HeapDeathTest = Heap;

uintptr_t address(const void* ptr) { return reinterpret_cast<uintptr_t>(ptr); }

// Starts a runtime thread running `body`. Unlike the fixture's start_thread
// it allocates nothing on the caller's behalf that outlives the thread.
QuorThread* start_worker(const char* name, void (*body)()) {
  // The captureless lambda converts to the thread entry pointer. `body` travels through the
  // context pointer and is cast back inside it. The caller joins and frees the returned thread.
  QuorThread* thread = quor_thread_alloc_ex(
      name, 4096,
      [](void* context) -> int32_t {
        reinterpret_cast<void (*)()>(context)();
        return 0;
      },
      reinterpret_cast<void*>(body));
  quor_thread_start(thread);
  return thread;
}

// ---- block sizes ------------------------------------------------------------------------------

struct BlockCase {
  size_t request;
  size_t chip_block;  // what the chip's heap gives for it, header included
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.request; }

class HeapBlockSize : public RuntimeTest, public ::testing::WithParamInterface<BlockCase> {};

// Each case is the request plus the chip's 8-byte header, rounded up to a multiple of 8. For
// example, 9 needs 17 bytes and so takes 24, and 1 needs 9 and so takes 16. On the host the
// header's extra bytes come on top.
TEST_P(HeapBlockSize, ARequestTakesItsSizeAndHeaderRoundedUpToEight) {
  const BlockCase c = GetParam();
  run_in_thread([c] {
    Unfragmented unfragmented;
    // Unfragmented makes the new block come from the top area, so the drop in free bytes is
    // exactly the block's size.
    size_t before = memmgr_get_free_heap();
    void* block = opaque(malloc(c.request));
    // If the host's header were 16 bytes, request 100 would take 112 + 8 = 120 free bytes.
    EXPECT_EQ(before - memmgr_get_free_heap(), c.chip_block + kHostHeaderExtra);
    EXPECT_TRUE(in_firmware_heap(block));
    EXPECT_EQ(address(block) % 8, 0u);
    // Only the requested bytes are checked, and they must all come zeroed.
    EXPECT_EQ(count_nonzero(block, c.request), 0u);
    free(block);
    // Freeing gives the whole block back, where it merges with the top area again.
    EXPECT_EQ(memmgr_get_free_heap(), before);
  });
}

INSTANTIATE_TEST_SUITE_P(Runtime, HeapBlockSize,
                         ::testing::Values(BlockCase{1, 16}, BlockCase{8, 16}, BlockCase{9, 24}, BlockCase{16, 24},
                                           BlockCase{100, 112}, BlockCase{1000, 1008}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           // Names each instance after its request, such as request_100.
                           return "request_" + std::to_string(info.param.request);
                         });

// A free block more than 16 bytes larger than a request is split; one at
// most 16 bytes larger is handed out whole.
struct SplitCase {
  size_t spare;  // free block size less the request with its header
  size_t taken;  // how much of the block the request takes
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.spare; }

class HeapSplit : public RuntimeTest, public ::testing::WithParamInterface<SplitCase> {};

// With the fence after it, the freed hole is the first free block that fits. The request lands
// there, and the split rule alone decides how much is taken.
TEST_P(HeapSplit, OnlyARestOfMoreThanSixteenBytesIsSplitOff) {
  const SplitCase c = GetParam();
  run_in_thread([c] {
    Unfragmented unfragmented;
    // The block that malloc(96) occupies, header included.
    const size_t hole_size = 96 + MemmgrHeapHeaderSize;
    void* hole = opaque(malloc(96));
    // The fence sits between the hole and the top area, so freeing the hole leaves a separate free
    // block instead of merging it back.
    void* fence = opaque(malloc(8));
    free(hole);
    size_t before = memmgr_get_free_heap();
    // Asks for 96 - spare bytes, so the hole would have `spare` bytes left over.
    void* block = opaque(malloc(hole_size - c.spare - MemmgrHeapHeaderSize));
    EXPECT_EQ(block, hole);  // the first fit
    // Only the taken part leaves the free total; a split-off rest stays free.
    EXPECT_EQ(before - memmgr_get_free_heap(), c.taken);
    free(block);
    free(fence);
  });
}

// Spare 0, 8 and 16 take the whole hole. Spare 24 leaves 24 bytes, more than 16, so a free block
// of 24 is split off and 96 + header - 24 is taken.
INSTANTIATE_TEST_SUITE_P(
    Runtime, HeapSplit,
    ::testing::Values(SplitCase{0, 96 + MemmgrHeapHeaderSize}, SplitCase{8, 96 + MemmgrHeapHeaderSize},
                      SplitCase{16, 96 + MemmgrHeapHeaderSize}, SplitCase{24, 96 + MemmgrHeapHeaderSize - 24},
                      SplitCase{40, 96 + MemmgrHeapHeaderSize - 40}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return "spare_" + std::to_string(info.param.spare); });

TEST_F(Heap, TheTotalIsTheBoardsHeapSection) {
  // The board's 205,172 bytes on the 32-bit build; twice that on 64-bit hosts.
  EXPECT_EQ(memmgr_get_total_heap(), sizeof(void*) == 4 ? 205172u : 2 * 205172u);
  run_in_thread([] { EXPECT_LT(memmgr_get_free_heap(), memmgr_get_total_heap()); });
}

// ---- merging -------------------------------------------------------------------------------------

// Three neighbouring blocks a, b, c (with a fence after them) freed in every
// order: once two neighbours are free they are one block, and at the end the
// three are a single block at a's address.
struct FreeOrder {
  const char* order;
  size_t free_blocks_after_two;  // below the fence
};

void PrintTo(const FreeOrder& c, std::ostream* os) { *os << c.order; }

class HeapMerge : public RuntimeTest, public ::testing::WithParamInterface<FreeOrder> {};

// Each instance frees the three blocks in the order its parameter string names, and counts the
// free blocks below the fence after the first two frees.
TEST_P(HeapMerge, FreedNeighboursBecomeOneBlock) {
  const FreeOrder c = GetParam();
  run_in_thread([c] {
    Unfragmented unfragmented;
    // malloc(40) takes a chip block of 48 (40 plus the 8-byte header), plus the host's extra
    // header bytes.
    const size_t block_size = 48 + kHostHeaderExtra;
    void* blocks[3];
    // While Unfragmented is alive, these blocks are carved one after another from the top area;
    // the asserts below confirm it.
    for (void*& block : blocks) block = opaque(malloc(40));
    // The fence keeps c, once freed, from merging with the top area, so all the merging happens
    // below it.
    void* fence = opaque(malloc(40));
    ASSERT_EQ(address(blocks[1]) - address(blocks[0]), block_size);
    ASSERT_EQ(address(blocks[2]) - address(blocks[1]), block_size);

    // Reads the free list and keeps only the blocks before the fence, dropping the top area. The
    // filtered vector is built under HostScope, so it does not draw on the firmware heap.
    auto below_fence = [fence] {
      std::vector<MemmgrHeapBlock> all = heap_free_blocks();
      rtos_sim::HostScope host;
      std::vector<MemmgrHeapBlock> below;
      for (const auto& b : all) {
        if (address(b.address) < address(fence)) below.push_back(b);
      }
      return below;
    };
    // A letter of the order string minus 'a' picks the block: "cab" frees blocks[2], then
    // blocks[0], then blocks[1].
    free(blocks[c.order[0] - 'a']);
    free(blocks[c.order[1] - 'a']);
    // Freeing two neighbours leaves one free block. Freeing a and c while b is still held leaves
    // two.
    EXPECT_EQ(below_fence().size(), c.free_blocks_after_two);
    free(blocks[c.order[2] - 'a']);
    std::vector<MemmgrHeapBlock> merged = below_fence();
    ASSERT_EQ(merged.size(), 1u);
    // Listed addresses are block headers, so the merged block starts at a's header.
    EXPECT_EQ(merged[0].address, header_address(blocks[0]));
    EXPECT_EQ(merged[0].size, 3 * block_size);

    // The merged space serves a request as large as itself.
    void* large = opaque(malloc(3 * block_size - MemmgrHeapHeaderSize));
    // A request of 3 * block_size minus the header fills the merged block exactly, so it is handed
    // out at a's address.
    EXPECT_EQ(large, blocks[0]);
    free(large);
    free(fence);
    // Freeing the large block and the fence lets everything merge with the top area. The
    // Unfragmented fillers still hold the older holes, so one free block remains.
    EXPECT_EQ(heap_free_blocks().size(), 1u);  // all back in the top block
  });
}

// "acb" and "cab" free a and c first, which are not neighbours, so two free blocks remain after
// two frees. Every other order frees two neighbours first.
INSTANTIATE_TEST_SUITE_P(Runtime, HeapMerge,
                         ::testing::Values(FreeOrder{"abc", 1}, FreeOrder{"acb", 2}, FreeOrder{"bac", 1},
                                           FreeOrder{"bca", 1}, FreeOrder{"cab", 2}, FreeOrder{"cba", 1}),
                         [](const ::testing::TestParamInfo<FreeOrder>& info) { return std::string(info.param.order); });

// ---- zero-filling --------------------------------------------------------------------------------

TEST_F(Heap, FreedDataDoesNotReachTheNextOwner) {
  run_in_thread([] {
    Unfragmented unfragmented;
    void* first = opaque(malloc(64));
    // fill's volatile writes keep the pattern from being dropped as dead stores before the free.
    fill(first, 0xAB, 64);
    free(first);
    // Smaller request, same block: bytes 60..63 are not part of the request,
    // so only the zeroing on free can have cleared them.
    void* second = opaque(malloc(60));
    // 64 bytes need a chip block of 72, and 60 need 68, which also rounds up to 72, so the same
    // block is reused.
    ASSERT_EQ(second, first);
    size_t usable = malloc_usable_size(second);
    // The usable size is the block less its header: 72 - 8 = 64.
    EXPECT_EQ(usable, 64u);
    EXPECT_EQ(count_nonzero(second, usable), 0u);
    free(second);
  });
}

TEST_F(Heap, CallocIsTheZeroedProduct) {
  run_in_thread([] {
    Unfragmented unfragmented;
    size_t before = memmgr_get_free_heap();
    // 10 * 12 = 120 bytes; with the 8-byte header that is 128, already a multiple of 8.
    void* block = opaque(calloc(10, 12));
    EXPECT_EQ(before - memmgr_get_free_heap(), 128 + kHostHeaderExtra);
    EXPECT_EQ(count_nonzero(block, 120), 0u);
    free(block);
  });
}

// ---- realloc --------------------------------------------------------------------------------------

struct ResizeCase {
  const char* name;
  size_t from;
  size_t to;
  ptrdiff_t growth;  // of the block, once the old one is back
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class HeapRealloc : public RuntimeTest, public ::testing::WithParamInterface<ResizeCase> {};

// Fills the old block with 1, 2, 3, ... so moved bytes can be recognised by position. The free
// total is read while the old block exists, so the measured growth is the new block's size minus
// the old one's.
TEST_P(HeapRealloc, KeepsTheCommonPartAndZeroesTheRest) {
  const ResizeCase c = GetParam();
  run_in_thread([c] {
    Unfragmented unfragmented;
    auto* old_block = static_cast<uint8_t*>(opaque(malloc(c.from)));
    for (size_t i = 0; i < c.from; i++) old_block[i] = static_cast<uint8_t>(i + 1);
    size_t before = memmgr_get_free_heap();
    auto* resized = static_cast<uint8_t*>(opaque(realloc(old_block, c.to)));
    ASSERT_TRUE(in_firmware_heap(resized));
    // `kept` is the smaller of the two sizes. For a shrink, c.to - kept is 0, so the zero check
    // below covers nothing.
    size_t kept = c.from < c.to ? c.from : c.to;
    for (size_t i = 0; i < kept; i++) EXPECT_EQ(resized[i], i + 1) << "byte " << i;
    EXPECT_EQ(count_nonzero(resized + kept, c.to - kept), 0u);
    // The old block went back: only the size difference is taken.
    EXPECT_EQ(static_cast<ptrdiff_t>(before - memmgr_get_free_heap()), c.growth);
    free(resized);
  });
}

// The growths are differences of chip blocks: 16 bytes use a block of 24, 64 use 72, 5 use 16 and
// 300 use 312. The host's extra header bytes cancel out because both blocks carry them.
INSTANTIATE_TEST_SUITE_P(Runtime, HeapRealloc,
                         ::testing::Values(ResizeCase{"grow_16_to_64", 16, 64, 72 - 24},
                                           ResizeCase{"shrink_64_to_16", 64, 16, 24 - 72},
                                           ResizeCase{"same_size", 24, 24, 0},
                                           ResizeCase{"grow_odd_5_to_300", 5, 300, 312 - 16}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// No Unfragmented is needed here: the test only compares free totals, and freeing the block
// returns its bytes wherever it was placed.
TEST_F(Heap, ReallocToZeroFreesAndReturnsNull) {
  run_in_thread([] {
    size_t before = memmgr_get_free_heap();
    void* block = opaque(malloc(200));
    EXPECT_EQ(realloc(block, 0), nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), before);
  });
}

TEST_F(Heap, ReallocOfNullAllocates) {
  run_in_thread([] {
    Unfragmented unfragmented;
    size_t before = memmgr_get_free_heap();
    void* block = opaque(realloc(nullptr, 32));
    EXPECT_TRUE(in_firmware_heap(block));
    // realloc(nullptr, 32) acts as malloc(32), taking a 40-byte chip block.
    EXPECT_EQ(before - memmgr_get_free_heap(), 40 + kHostHeaderExtra);
    EXPECT_EQ(count_nonzero(block, 32), 0u);
    free(block);
  });
}

TEST_F(Heap, StrdupCopiesIntoTheHeap) {
  run_in_thread([] {
    const char* text = "free_blocks";
    // Called from a firmware thread, so the copy lands in the firmware heap, as in_firmware_heap
    // checks.
    char* copy = strdup(text);
    EXPECT_TRUE(in_firmware_heap(copy));
    EXPECT_STREQ(copy, text);
    EXPECT_NE(copy, text);
    free(copy);
    // strndup copies at most 4 characters and terminates the copy, giving "free".
    char* prefix = strndup(text, 4);
    EXPECT_TRUE(in_firmware_heap(prefix));
    EXPECT_STREQ(prefix, "free");
    free(prefix);
  });
}

// ---- figures --------------------------------------------------------------------------------------

TEST_F(Heap, TheMinimumEverFreeOnlyGoesDown) {
  // Reads the low-water mark, then checks after every allocation and free that it never rises and
  // never exceeds the current free total.
  run_in_thread([] {
    size_t lowest = memmgr_get_minimum_free_heap();
    std::vector<void*> held;
    {
      // The vector's storage is reserved under HostScope, in host memory. The four push_backs
      // below then neither reallocate nor touch the firmware heap while the mark is being
      // measured.
      rtos_sim::HostScope host;
      held.reserve(8);
    }
    auto check = [&lowest] {
      size_t now = memmgr_get_minimum_free_heap();
      EXPECT_LE(now, lowest);
      EXPECT_LE(now, memmgr_get_free_heap());
      lowest = now;
    };
    for (size_t size : {64, 4096, 16, 2048}) {
      held.push_back(malloc(size));
      check();
    }
    for (void* block : held) {
      free(block);
      check();
    }
    // Going below the mark moves it to exactly where the free bytes are.
    size_t below = memmgr_get_free_heap() - memmgr_get_minimum_free_heap() + 1024;
    // A request that no block can hold crashes rather than returning null, so the test first makes
    // sure one free block is large enough.
    ASSERT_LT(below + MemmgrHeapHeaderSize, memmgr_heap_get_max_free_block());
    void* deep = opaque(malloc(below));
    EXPECT_EQ(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    free(deep);
    check();
    // After the free, the mark stays at the low point while the free bytes rise again.
    EXPECT_LT(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
  });
}

TEST_F(Heap, TheLargestFreeBlockCanBeTakenWhole) {
  run_in_thread([] {
    Unfragmented unfragmented;
    size_t largest = memmgr_heap_get_max_free_block();
    // With every lower hole filled, the top area is the only free block, so it is both the largest
    // block and the whole free total.
    EXPECT_EQ(largest, memmgr_get_free_heap());  // only the top block is free
    // Asking for the block less its header takes the whole block, so nothing is left free and the
    // low-water mark reaches zero.
    void* everything = opaque(malloc(largest - MemmgrHeapHeaderSize));
    EXPECT_EQ(memmgr_get_free_heap(), 0u);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), 0u);
    EXPECT_EQ(memmgr_get_minimum_free_heap(), 0u);
    free(everything);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), largest);
  });
}

// The pool reports no free bytes and no largest block, so a pool request is served from the heap
// instead: 100 bytes take a zeroed chip block of 112.
TEST_F(Heap, PoolRequestsFallThroughToTheHeapOnThisBoard) {
  EXPECT_EQ(memmgr_pool_get_free(), 0u);
  EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
  run_in_thread([] {
    Unfragmented unfragmented;
    size_t before = memmgr_get_free_heap();
    void* block = memmgr_alloc_from_pool(100);
    EXPECT_TRUE(in_firmware_heap(block));
    EXPECT_EQ(before - memmgr_get_free_heap(), 112 + kHostHeaderExtra);
    EXPECT_EQ(count_nonzero(block, 100), 0u);
    free(block);  // never done on the device; keeps the tests' heap tidy
  });
}

// ---- the free-block listing --------------------------------------------------------------------

struct Lines {
  std::string text;
};

// Appends the thread's output to the Lines passed as context. The string grows under HostScope, so
// its memory comes from the host and not from the heap being listed.
void collect_output(const char* data, size_t size, void* context) {
  rtos_sim::HostScope host;
  static_cast<Lines*>(context)->text.append(data, size);
}

// Two 1-byte holes, each kept apart by a 64-byte fence, give three free blocks: the two holes and
// the top area.
TEST_F(Heap, TheListingPrintsEveryFreeBlockInAddressOrder) {
  static Lines output;
  std::vector<void*> holes(2);
  std::vector<MemmgrHeapBlock> listed_before;
  run_in_thread([&] {
    Unfragmented unfragmented;
    // Two holes too small for the listing's own copy, which comes from the top.
    holes[0] = malloc(1);
    void* fence1 = opaque(malloc(64));
    holes[1] = malloc(1);
    void* fence2 = opaque(malloc(64));
    // Freeing the holes only after the fences exist keeps each one a separate free block.
    free(holes[0]);
    free(holes[1]);
    // The list is read before printing, so the top block's earlier extent can be compared with
    // what the listing prints.
    listed_before = heap_free_blocks();
    // Sends this thread's standard output to collect_output. The flush then pushes any buffered
    // text through it before the fences are freed.
    quor_thread_set_stdout_callback(collect_output, &output);
    memmgr_heap_printf_free_blocks();
    quor_thread_stdout_flush();
    free(fence1);
    free(fence2);
  });

  // One line per free block: "A", the address in hex with or without 0x, "S", the size in decimal,
  // ended by CR LF.
  std::regex line("A (0x)?([0-9a-fA-F]+) S ([0-9]+)\r\n");
  std::vector<std::pair<uintptr_t, size_t>> printed;
  for (std::sregex_iterator it(output.text.begin(), output.text.end(), line), end; it != end; ++it) {
    // Group 2 is parsed as hex and group 3 as decimal.
    printed.emplace_back(std::stoull((*it)[2].str(), nullptr, 16), std::stoull((*it)[3].str()));
  }
  // Removing every matching line must leave nothing, so the output contains no other text.
  ASSERT_EQ(std::regex_replace(output.text, line, ""), "") << output.text;
  ASSERT_EQ(listed_before.size(), 3u);
  ASSERT_EQ(printed.size(), 3u) << output.text;
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(printed[i].first, address(header_address(holes[i])));
    // Each hole is listed at its header with its block size: 16 on the chip, plus the host's extra
    // header bytes.
    EXPECT_EQ(printed[i].second, 16 + kHostHeaderExtra);
  }
  // The top block, less the listing's copy taken from its start.
  EXPECT_GT(printed[2].first, address(listed_before[2].address));
  // The printed top block ends where the listed one did.
  EXPECT_EQ(printed[2].first + printed[2].second, address(listed_before[2].address) + listed_before[2].size);
}

// ---- per-thread accounting -------------------------------------------------------------------

TEST_F(Heap, AThreadWithoutTracingHasNoFigure) {
  // Tracing is off unless enabled, so a thread's figure is MemmgrThreadMemoryUnknown.
  run_in_thread(
      [] { EXPECT_EQ(memmgr_heap_get_thread_memory(quor_thread_get_current_id()), MemmgrThreadMemoryUnknown); });
}

TEST_F(Heap, ATracedThreadCountsTheBytesItAskedForAndStillHolds) {
  run_in_thread([] {
    QuorThreadId self = quor_thread_get_current_id();
    // Tracing counts requested bytes, not block sizes: after the 1- and 24-byte requests the
    // figure is 25, not 16 + 24.
    memmgr_heap_enable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);  // the accounting's own memory is not counted
    const size_t sizes[] = {1, 24, 100, 1000};
    void* blocks[4];
    size_t total = 0;
    for (size_t i = 0; i < 4; i++) {
      blocks[i] = opaque(malloc(sizes[i]));
      total += sizes[i];
      EXPECT_EQ(memmgr_heap_get_thread_memory(self), total);
    }
    free(blocks[1]);
    free(blocks[3]);
    // Freeing blocks 1 and 3 leaves 1 + 100 = 101.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), sizes[0] + sizes[2]);
    blocks[0] = opaque(realloc(blocks[0], 50));
    // Resizing the 1-byte block to 50 replaces its 1 in the figure with 50, giving 150.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 50 + sizes[2]);
    free(blocks[0]);
    free(blocks[2]);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    // Once tracing ends, the figure goes back to unknown.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), MemmgrThreadMemoryUnknown);
  });
}

TEST_F(Heap, ABlockFreedByAnotherThreadNoLongerCounts) {
  run_in_thread([] {
    // Static, so the captureless worker lambda can reach it.
    static void* handed_over;
    // Started before tracing, so that its set-up is not ours to count.
    QuorThread* other = start_worker("other", [] {
      // The worker waits for flag 1, which is set only after the main thread has made its two
      // allocations.
      quor_thread_flags_wait(1, QuorFlagWaitAny, QuorWaitForever);
      QuorThreadId other_id = quor_thread_get_current_id();
      memmgr_heap_enable_thread_trace(other_id);
      // This block was allocated by the main thread, so it comes off the main thread's figure. It
      // does not enter this thread's figure, which is 7 after its own request.
      free(handed_over);
      void* own = opaque(malloc(7));
      EXPECT_EQ(memmgr_heap_get_thread_memory(other_id), 7u);
      free(own);
      memmgr_heap_disable_thread_trace(other_id);
    });
    QuorThreadId self = quor_thread_get_current_id();
    memmgr_heap_enable_thread_trace(self);
    handed_over = malloc(100);
    void* kept = opaque(malloc(30));
    // 100 + 30 requested bytes.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 130u);
    quor_thread_flags_set(quor_thread_get_id(other), 1);
    // Joining before the next read ensures the worker's free has happened.
    quor_thread_join(other);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 30u);
    free(kept);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    // The thread object is freed only after the join.
    quor_thread_free(other);
  });
}

TEST_F(HeapDeathTest, TracingAThreadTwiceIsACheckFailure) {
  EXPECT_EXIT(run_in_thread([] {
                // The second enable of the same thread fails the check that the thread is not
                // already in the tracing table.
                memmgr_heap_enable_thread_trace(quor_thread_get_current_id());
                memmgr_heap_enable_thread_trace(quor_thread_get_current_id());
              }),
              kHalted, failed_check("memmgr_heap_thread_dict->find(thread_id) == memmgr_heap_thread_dict->end()"));
}

TEST_F(HeapDeathTest, EndingTracingThatNeverStartedIsACheckFailure) {
  // Disabling tracing that was never enabled fails the lookup check.
  EXPECT_EXIT(run_in_thread([] { memmgr_heap_disable_thread_trace(quor_thread_get_current_id()); }), kHalted,
              failed_check("thread != memmgr_heap_thread_dict->end()"));
}

// ---- sharing -----------------------------------------------------------------------------------

// Threads allocate, fill, yield to each other and check their blocks: no
// block is ever handed out twice, and each thread ends holding nothing.
TEST_F(Heap, ThreadsShareTheHeap) {
  run_in_thread([] {
    constexpr int kThreads = 4;
    QuorThread* threads[kThreads];
    // Static, because the worker lambdas capture nothing. Each worker takes the next id, from 1 to
    // 4, and fills its blocks with that byte.
    static int next_id;
    next_id = 0;
    for (QuorThread*& thread : threads) {
      thread = start_worker("worker", [] {
        const auto id = static_cast<uint8_t>(++next_id);
        QuorThreadId self = quor_thread_get_current_id();
        memmgr_heap_enable_thread_trace(self);
        void* held[8] = {};
        size_t sizes[8] = {};
        for (size_t round = 0; round < 64; round++) {
          // 5 and 8 share no factor, so every 8 rounds visit each slot once. Over 64 rounds each
          // slot is visited 8 times, alternately allocated and freed, so every slot ends empty.
          size_t slot = (round * 5 + id) % 8;
          if (held[slot] != nullptr) {
            free(held[slot]);
            held[slot] = nullptr;
          } else {
            // Sizes range from 8 to 307; in round 0, worker 1 asks for 8 + 11 = 19 bytes.
            sizes[slot] = 8 + ((round * 37 + id * 11) % 300);
            held[slot] = opaque(malloc(sizes[slot]));
            memset(held[slot], id, sizes[slot]);
          }
          // A zero-tick delay gives up the processor, so other workers allocate and free between
          // this thread's steps.
          quor_delay_tick(0);  // let the others in
          // Every block still held must contain only this thread's id. Any other byte means
          // another thread was given, or wrote into, the same memory.
          for (size_t i = 0; i < 8; i++) {
            if (held[i] == nullptr) continue;
            auto* bytes = static_cast<const uint8_t*>(held[i]);
            size_t foreign = 0;
            for (size_t b = 0; b < sizes[i]; b++) foreign += bytes[b] != id ? 1 : 0;
            ASSERT_EQ(foreign, 0u) << "block of thread " << int(id) << " overwritten";
          }
        }
        for (void* block : held) free(block);
        // The figure must be back to zero once every block is gone.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
      });
    }
    for (QuorThread* thread : threads) {
      quor_thread_join(thread);
      quor_thread_free(thread);
    }
    // Confirms that all four workers started and each took an id.
    EXPECT_EQ(next_id, kThreads);
  });
}

// ---- crashes instead of null ------------------------------------------------------------------

struct CrashCase {
  const char* name;
  void (*body)();
  std::string message;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// Volatile sinks keep the compiler from dropping allocations and reads whose results the crash
// cases never use.
void* volatile g_sink;
volatile uint8_t g_byte_sink;

// A size the compiler cannot see, so that it does not warn about the
// requests these tests make on purpose.
size_t at_run_time(size_t size) {
  // Reading the value back through a volatile hides it from the compiler.
  volatile size_t hidden = size;
  return hidden;
}

// A heap whose free bytes exceed a request that no free block can hold.
void request_more_than_any_block() {
  Unfragmented unfragmented;
  // Takes half of the largest block, which is the top area once Unfragmented is alive. Freeing it
  // leaves a hole that the 8-byte block keeps apart from the rest.
  void* low = opaque(malloc(memmgr_heap_get_max_free_block() / 2));
  g_sink = malloc(8);  // keeps `low` from merging with the top block
  free(low);
  // One byte more than the largest free block can hold together with its header.
  size_t request = memmgr_heap_get_max_free_block() - MemmgrHeapHeaderSize + 1;
  // Guards the case's premise: the free total still exceeds the request, so the crash comes from
  // no block being large enough, not from too few free bytes.
  quor_check(memmgr_get_free_heap() > request + MemmgrHeapHeaderSize);
  g_sink = malloc(request);
}

// The heap's own check on a free: the block must be one it handed out.
constexpr const char* kFreeOfAnAllocatedBlock = "(header.size & kAllocatedBit) != 0";

class HeapCrash : public RuntimeTest, public ::testing::WithParamInterface<CrashCase> {};

// Each case runs its body in a runtime thread and must halt with the given message in the output.
TEST_P(HeapCrash, EndsInACrashReport) { EXPECT_EXIT(run_in_thread(GetParam().body), kHalted, GetParam().message); }

// Zero-size requests, including calloc with a zero count, report malloc(0). Sizes beyond the free
// total or any one block report out of memory; for example, 0x10000 * 0x10001 is 4,295,032,832,
// which does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Runtime, HeapCrash,
    ::testing::Values(CrashCase{"malloc_zero", [] { g_sink = malloc(at_run_time(0)); }, "malloc\\(0\\)"},
                      CrashCase{"calloc_zero", [] { g_sink = calloc(at_run_time(0), 8); }, "malloc\\(0\\)"},
                      CrashCase{"more_than_free", [] { g_sink = malloc(memmgr_get_free_heap() + 1); }, "out of memory"},
                      CrashCase{"top_bit_set", [] { g_sink = malloc(at_run_time(0x80000000u)); }, "out of memory"},
                      CrashCase{"calloc_beyond_32_bits",
                                [] { g_sink = calloc(at_run_time(0x10000), at_run_time(0x10001)); }, "out of memory"},
                      CrashCase{"more_than_any_block", request_more_than_any_block, "out of memory"},
                      CrashCase{"strdup_null", [] { g_sink = firmware_strdup(nullptr); },
                                failed_check("text != nullptr", "lib/quor/core/heap_libc.cpp")},
                      CrashCase{"double_free",
                                [] {
                                  void* block = malloc(24);
                                  // opaque hides that both frees get the same pointer, so the
                                  // compiler does not warn about the double free.
                                  void* again = opaque(block);
                                  free(block);
                                  free(again);
                                },
                                failed_check(kFreeOfAnAllocatedBlock)},
                      CrashCase{"inside_a_block",
                                [] {
                                  auto* block = static_cast<uint8_t*>(malloc(64));
                                  // block + 16 lies inside the block, so the bytes read as its
                                  // header are not a header the heap wrote.
                                  free(opaque(block + 16));
                                },
                                failed_check(kFreeOfAnAllocatedBlock)},
                      CrashCase{"foreign_pointer",
                                [] {
                                  static uint64_t not_heap[8];
                                  // firmware_free sends the pointer straight to the heap's check.
                                  // Plain free passes pointers outside the firmware heap to the
                                  // host, as the allocator tests below show.
                                  firmware_free(opaque(&not_heap[4]));
                                },
                                failed_check(kFreeOfAnAllocatedBlock)}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// ---- interrupt handlers ----------------------------------------------------------------------

void* g_block_for_isr;

struct IsrCase {
  const char* name;
  void (*handler)();
};

void PrintTo(const IsrCase& c, std::ostream* os) { *os << c.name; }

class HeapInIsr : public RuntimeTest, public ::testing::WithParamInterface<IsrCase> {};

TEST_P(HeapInIsr, EveryEntryPointCrashes) {
  // Static, so the captureless thread lambda can reach the case's handler.
  static void (*handler)();
  handler = GetParam().handler;
  EXPECT_EXIT(run_in_thread([] {
                // Allocated first, in thread context, so the free and realloc handlers have a real
                // heap block to work on.
                g_block_for_isr = malloc(8);
                // Installs the handler on interrupt 17, enables it and makes it pending, so the
                // handler runs in interrupt context.
                port_irq_set_handler(17, handler);
                port_irq_enable(17);
                port_irq_set_pending(17);
              }),
              kHalted, "\\[ISR 33\\] memmgt in ISR");
}

// Even freeing a null pointer from the handler must halt with the same report as the other entry
// points.
INSTANTIATE_TEST_SUITE_P(Runtime, HeapInIsr,
                         ::testing::Values(IsrCase{"malloc", [] { g_sink = malloc(8); }},
                                           IsrCase{"free", [] { free(g_block_for_isr); }},
                                           IsrCase{"free_null", [] { free(opaque<void>(nullptr)); }},
                                           IsrCase{"calloc", [] { g_sink = calloc(2, 4); }},
                                           IsrCase{"realloc", [] { g_sink = realloc(g_block_for_isr, 16); }},
                                           IsrCase{"strdup", [] { g_sink = strdup("isr"); }},
                                           IsrCase{"pool", [] { g_sink = memmgr_alloc_from_pool(8); }}),
                         [](const ::testing::TestParamInfo<IsrCase>& info) { return std::string(info.param.name); });

// An overrun of one block into the next block's header: on the device the
// free finds the header broken; under ASan the write itself is reported,
// since the heap keeps headers poisoned.
TEST_F(HeapDeathTest, AnOverrunIntoTheNextHeaderIsCaught) {
  // first asks for 16 bytes, a chip block of 24 whose 16 usable bytes end where second's header
  // begins. Writing 16 + header bytes therefore overwrites second's whole header with 0xFF.
  auto overrun = [] {
    Unfragmented unfragmented;
    auto* first = static_cast<uint8_t*>(opaque(malloc(16)));
    void* second = opaque(malloc(16));
    // A volatile length hides the extent of the overrun from the compiler.
    volatile size_t length = 16 + MemmgrHeapHeaderSize;
    for (size_t i = 0; i < length; i++) opaque(first)[i] = 0xFF;
    free(second);
  };
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_DEATH(run_in_thread(overrun), "use-after-poison");
#else
  // The overwritten header fails the heap's check on its free-list link.
  EXPECT_EXIT(run_in_thread(overrun), kHalted, failed_check("header.next_free == nullptr"));
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// Under ASan the heap keeps the slack after a request and freed blocks
// poisoned.
class HeapPoison : public RuntimeTest, public ::testing::WithParamInterface<CrashCase> {};

// Each case must be reported by ASan as use-after-poison.
TEST_P(HeapPoison, MisuseOfAFirmwareBlockIsReported) {
  EXPECT_DEATH(run_in_thread(GetParam().body), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Runtime, HeapPoison,
                         ::testing::Values(CrashCase{"past_the_request",
                                                     [] {
                                                       auto* block = static_cast<uint8_t*>(malloc(13));
                                                       // Index 13 is the first byte past a 13-byte request,
                                                       // inside the block's slack.
                                                       opaque(block)[13] = 1;
                                                     },
                                                     "use-after-poison"},
                                           CrashCase{"after_free",
                                                     [] {
                                                       auto* block = static_cast<uint8_t*>(malloc(32));
                                                       uint8_t* stale = opaque(block);
                                                       free(block);
                                                       // The stale read goes to a volatile sink so it is
                                                       // not removed.
                                                       g_byte_sink = stale[0];
                                                     },
                                                     "use-after-poison"}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });
#endif

// ---- which allocator the simulator picks -------------------------------------------------------

TEST_F(Heap, HostCodeGetsHostMemoryAndFirmwareCodeTheHeap) {
  // Test code outside any runtime thread gets host memory from malloc.
  void* host_block = opaque(malloc(32));
  EXPECT_FALSE(in_firmware_heap(host_block));
  void* firmware_block = nullptr;
  size_t free_with_block = 0;
  run_in_thread([&] {
    firmware_block = opaque(malloc(32));
    free_with_block = memmgr_get_free_heap();
    free(host_block);  // host memory goes back to the host, from anywhere
  });
  EXPECT_TRUE(in_firmware_heap(firmware_block));
  // Firmware memory goes back to the firmware's heap, from anywhere.
  free(firmware_block);
  // Freeing from the host returns the firmware block's 40-byte chip block, plus the host's extra
  // header bytes.
  EXPECT_EQ(memmgr_get_free_heap(), free_with_block + 40 + kHostHeaderExtra);
}

TEST_F(Heap, ReallocKeepsABlockOnItsOwnHeap) {
  void* firmware_block = nullptr;
  run_in_thread([&] { firmware_block = strdup("made by firmware"); });
  auto* resized = static_cast<char*>(realloc(firmware_block, 100));  // by the host
  // The resized block stays in the firmware heap and keeps the text copied into it.
  EXPECT_TRUE(in_firmware_heap(resized));
  EXPECT_STREQ(resized, "made by firmware");
  free(resized);
}

using AlignedAlloc = void* (*)(size_t alignment, size_t size);

struct AlignedCase {
  const char* name;
  AlignedAlloc alloc;
};

void PrintTo(const AlignedCase& c, std::ostream* os) { *os << c.name; }

class HeapAligned : public RuntimeTest, public ::testing::WithParamInterface<AlignedCase> {};

TEST_P(HeapAligned, UpToEightBytesTheHeapServesIt) {
  AlignedAlloc alloc = GetParam().alloc;
  run_in_thread([alloc] {
    // Alignments of 8 or less are already met by the heap's 8-byte block alignment.
    for (size_t alignment : {1, 4, 8}) {
      void* block = opaque(alloc(alignment, 24));
      EXPECT_TRUE(in_firmware_heap(block)) << alignment;
      EXPECT_EQ(address(block) % alignment, 0u);
      free(block);
    }
  });
}

TEST_P(HeapAligned, MoreThanEightBytesIsACrash) {
  AlignedAlloc alloc = GetParam().alloc;
  // 16 is above the alignment the heap serves, so the request halts instead of returning null.
  EXPECT_EXIT(run_in_thread([alloc] { g_sink = alloc(16, 24); }), kHalted, "alignment above 8 bytes");
}

TEST_P(HeapAligned, HostCodeGetsAnyAlignment) {
  // From host code the request goes to the host allocator, which honours an alignment of 64.
  void* block = opaque(GetParam().alloc(64, 128));
  EXPECT_FALSE(in_firmware_heap(block));
  EXPECT_EQ(address(block) % 64, 0u);
  free(block);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, HeapAligned,
    ::testing::Values(AlignedCase{"memalign", [](size_t a, size_t s) { return memalign(a, s); }},
                      AlignedCase{"aligned_alloc", [](size_t a, size_t s) { return aligned_alloc(a, s); }},
                      AlignedCase{"posix_memalign",
                                  [](size_t a, size_t s) {
                                    void* block = nullptr;
                                    // posix_memalign accepts only multiples of sizeof(void*), so
                                    // alignments 1 and 4 are raised to that size. A nonzero result
                                    // becomes null.
                                    return posix_memalign(&block, a < sizeof(void*) ? sizeof(void*) : a, s) == 0
                                               ? block
                                               : nullptr;
                                  }}),
    [](const ::testing::TestParamInfo<AlignedCase>& info) { return std::string(info.param.name); });

TEST_F(Heap, ReentrantFormsUseTheSameHeap) {
  run_in_thread([] {
    Unfragmented unfragmented;
    size_t before = memmgr_get_free_heap();
    // The reentrancy argument is null. 20 bytes take a chip block of 32, and calloc(4, 4) takes
    // one of 24.
    auto* block = static_cast<char*>(firmware__malloc_r(nullptr, 20));
    void* zeroed = firmware__calloc_r(nullptr, 4, 4);
    EXPECT_EQ(before - memmgr_get_free_heap(), (32 + 24) + 2 * kHostHeaderExtra);
    strcpy(block, "kept");
    // Growing to 40 bytes needs a block of 48; with the old 32-byte block given back, the total
    // taken becomes 48 + 24.
    block = static_cast<char*>(firmware__realloc_r(nullptr, block, 40));
    EXPECT_STREQ(block, "kept");
    EXPECT_EQ(before - memmgr_get_free_heap(), (48 + 24) + 2 * kHostHeaderExtra);
    EXPECT_TRUE(in_firmware_heap(block));
    EXPECT_EQ(count_nonzero(zeroed, 16), 0u);
    firmware__free_r(nullptr, zeroed);
    firmware__free_r(nullptr, block);
    // Freeing both blocks brings the free bytes back to where they started.
    EXPECT_EQ(memmgr_get_free_heap(), before);
  });
}

}  // namespace
}  // namespace runtime_test
