// lwIP's buffers and heap as configured: pool chains longer than one pool
// buffer, copying in and out across buffer boundaries, joining chains, and
// the statistics that report pool and heap use.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/pbuf.h"
#include "lwip/stats.h"

namespace {

// Statistics of the pbuf pool. The tests take a snapshot of used before they start and compare
// against it afterwards, so buffers held elsewhere in the process do not upset their counts.
const stats_mem& pool_stats() { return *lwip_stats.memp[MEMP_PBUF_POOL]; }

std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  // Byte i is seed + 7·i, cut to 8 bits. For example, seed 0x31 gives 0x31, 0x38, 0x3F, and so on.
  // Different seeds give different contents, so two joined chains can be told apart.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

std::vector<uint8_t> contents(const pbuf* p, u16_t offset, u16_t length) {
  std::vector<uint8_t> out(length);
  // Shrink to the count actually copied, so a short copy shows up as a shorter vector rather than
  // as trailing zeros.
  out.resize(pbuf_copy_partial(p, out.data(), length, offset));
  return out;
}

// Allocates `length` bytes from the pool as one chain, filled with a
// pattern.
pbuf* pool_chain(u16_t length, uint8_t seed) {
  pbuf* p = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
  if (p != nullptr) {
    // This uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions returning void. The caller still gets the chain if filling it fails.
    EXPECT_EQ(pbuf_take(p, pattern(length, seed).data(), length), ERR_OK);
  }
  return p;
}

struct ChainCase {
  const char* name;
  u16_t length;
};

// Each length is longer than one pool buffer, so every case has to build a chain.
const ChainCase kChainCases[] = {
    {"one_byte_more_than_a_buffer", PBUF_POOL_BUFSIZE + 1},
    {"two_buffers_and_a_half", 2 * PBUF_POOL_BUFSIZE + PBUF_POOL_BUFSIZE / 2},
    {"three_full_buffers", 3 * PBUF_POOL_BUFSIZE},
};

class PoolChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(PoolChain, SpansSeveralPoolBuffersAndRoundTrips) {
  const u16_t length = GetParam().length;
  const STAT_COUNTER used_before = pool_stats().used;

  pbuf* p = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->tot_len, length);

  // Walk the chain: every buffer is a pool buffer, the lengths add up.
  u16_t buffers = 0;
  size_t bytes = 0;
  for (const pbuf* q = p; q != nullptr; q = q->next) {
    ++buffers;
    bytes += q->len;
    EXPECT_LE(q->len, PBUF_POOL_BUFSIZE);
    // A buffer's tot_len counts the bytes from its start to the chain's end. Here bytes − len is
    // the offset of q, so for the second buffer the expected tot_len is length minus the first
    // buffer's len.
    EXPECT_EQ(q->tot_len, length - (bytes - q->len));
  }
  EXPECT_EQ(bytes, length);
  EXPECT_GE(buffers, 2);
  EXPECT_EQ(pbuf_clen(p), buffers);
  // Each buffer in the chain is one pool element.
  EXPECT_EQ(pool_stats().used, used_before + buffers) << "each chained buffer is counted as pool use";

  const std::vector<uint8_t> data = pattern(length, 0x31);
  ASSERT_EQ(pbuf_take(p, data.data(), length), ERR_OK);
  EXPECT_EQ(contents(p, 0, length), data);

  // pbuf_free returns how many buffers it released, which should be the whole chain.
  EXPECT_EQ(pbuf_free(p), buffers);
  EXPECT_EQ(pool_stats().used, used_before) << "freeing the chain returns every buffer";
}

INSTANTIATE_TEST_SUITE_P(Lengths, PoolChain, ::testing::ValuesIn(kChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpanCase {
  const char* name;
  u16_t offset;
  u16_t length;
  u16_t copied;  // what pbuf_copy_partial delivers
};

// Three full buffers, so a copy can cross two boundaries.
constexpr u16_t kSpanChainLength = 3 * PBUF_POOL_BUFSIZE;

// Copied matches the requested length in every case except past_the_end. That case starts 4 bytes
// before the end, so only 4 of the 10 requested bytes exist and only 4 are returned.
const SpanCase kSpanCases[] = {
    {"head", 0, 10, 10},
    {"across_first_boundary", PBUF_POOL_BUFSIZE - 5, 10, 10},
    {"whole_middle_buffer_and_more", PBUF_POOL_BUFSIZE - 1, PBUF_POOL_BUFSIZE + 2, PBUF_POOL_BUFSIZE + 2},
    {"tail", kSpanChainLength - 7, 7, 7},
    {"past_the_end", kSpanChainLength - 4, 10, 4},
};

class PoolChainSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(PoolChainSpan, CopiesOutExactlyTheRequestedBytes) {
  const SpanCase& c = GetParam();
  const std::vector<uint8_t> data = pattern(kSpanChainLength, 0x52);
  pbuf* p = pool_chain(kSpanChainLength, 0x52);
  ASSERT_NE(p, nullptr);
  ASSERT_GE(pbuf_clen(p), 3);

  std::vector<uint8_t> span(c.length, 0);
  EXPECT_EQ(pbuf_copy_partial(p, span.data(), c.length, c.offset), c.copied);
  span.resize(c.copied);
  EXPECT_EQ(span, std::vector<uint8_t>(data.begin() + c.offset, data.begin() + c.offset + c.copied));
  pbuf_free(p);
}

INSTANTIATE_TEST_SUITE_P(Spans, PoolChainSpan, ::testing::ValuesIn(kSpanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PbufCat, JoinsTwoChainsIntoOne) {
  const STAT_COUNTER used_before = pool_stats().used;
  const u16_t first_length = PBUF_POOL_BUFSIZE + 40;
  const u16_t second_length = 2 * PBUF_POOL_BUFSIZE + 3;
  pbuf* first = pool_chain(first_length, 0x10);
  pbuf* second = pool_chain(second_length, 0x90);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const u16_t first_buffers = pbuf_clen(first);
  const u16_t second_buffers = pbuf_clen(second);

  // From here on, second must not be freed on its own. Freeing first releases both chains, which
  // is why the count at the final free is the sum.
  pbuf_cat(first, second);  // `first` now owns `second`
  EXPECT_EQ(first->tot_len, first_length + second_length);
  EXPECT_EQ(pbuf_clen(first), first_buffers + second_buffers);

  std::vector<uint8_t> expected = pattern(first_length, 0x10);
  const std::vector<uint8_t> tail = pattern(second_length, 0x90);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(contents(first, 0, first->tot_len), expected);

  EXPECT_EQ(pbuf_free(first), first_buffers + second_buffers);
  EXPECT_EQ(pool_stats().used, used_before);
}

TEST(PbufPool, ExhaustionIsCountedAndUndone) {
  const STAT_COUNTER used_before = pool_stats().used;
  const STAT_COUNTER errors_before = pool_stats().err;
  // avail is the pool's configured capacity.
  EXPECT_EQ(pool_stats().avail, PBUF_POOL_SIZE);

  std::vector<pbuf*> taken;
  while (pbuf* p = pbuf_alloc(PBUF_RAW, 1, PBUF_POOL)) taken.push_back(p);
  // Only the elements not already in use can be taken. For example, with 2 used before, 14 are
  // taken.
  EXPECT_EQ(taken.size(), static_cast<size_t>(PBUF_POOL_SIZE - used_before));
  EXPECT_EQ(pool_stats().used, PBUF_POOL_SIZE);
  // max is the high-water mark, which has now reached the full pool.
  EXPECT_EQ(pool_stats().max, PBUF_POOL_SIZE);
  // Exactly one allocation failed: the one that ended the loop.
  EXPECT_EQ(pool_stats().err, errors_before + 1) << "the failed allocation is counted";

  for (pbuf* p : taken) pbuf_free(p);
  EXPECT_EQ(pool_stats().used, used_before);
}

TEST(LwipHeap, MallocBackedHeapCountsUse) {
  const mem_size_t used_before = lwip_stats.mem.used;
  void* block = mem_malloc(100);
  ASSERT_NE(block, nullptr);
  // With the malloc-backed heap, use is expected to grow by exactly the 100 bytes requested.
  EXPECT_EQ(lwip_stats.mem.used, used_before + 100);
  // PBUF_RAM buffers come from the same heap.
  pbuf* ram = pbuf_alloc(PBUF_RAW, 200, PBUF_RAM);
  ASSERT_NE(ram, nullptr);
  // This is at least rather than exact, because a PBUF_RAM allocation also holds the pbuf header,
  // not just the 200 payload bytes.
  EXPECT_GE(lwip_stats.mem.used, used_before + 100 + 200);
  pbuf_free(ram);
  mem_free(block);
  EXPECT_EQ(lwip_stats.mem.used, used_before);
}

}  // namespace
