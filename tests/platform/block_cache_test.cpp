#include "platform/base/block_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/test_names.h"

namespace {

struct ReuseCase {
  const char* name;
  std::size_t freed, asked;
  bool sameBlock;
};

class BlockCacheReuse : public ::testing::TestWithParam<ReuseCase> {};

// A freed block serves the next request of its class of sizes (16-byte steps), and only that class.
TEST_P(BlockCacheReuse, AFreedBlockServesTheNextRequestOfItsSizeClass) {
  const ReuseCase& c = GetParam();
  void* block = AllocateCachedBlock(c.freed);
  std::memset(block, 0xA5, c.freed);  // the whole size asked for is usable
  // Blocks that earlier tests left in the cache are taken out first, so that there is room for this one.
  std::vector<void*> earlier;
  for (int i = 0; i < 40; ++i) earlier.push_back(AllocateCachedBlock(c.freed));
  FreeCachedBlock(block, c.freed);
  void* next = AllocateCachedBlock(c.asked);
  std::memset(next, 0x5A, c.asked);
  EXPECT_EQ(next == block, c.sameBlock);
  FreeCachedBlock(next, c.asked);
  for (void* b : earlier) FreeCachedBlock(b, c.freed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockCacheReuse,
                         ::testing::Values(ReuseCase{"OneByteThenSixteen", 1, 16, true},
                                           ReuseCase{"SeventeenThenThirtyTwo", 17, 32, true},
                                           ReuseCase{"LargestCachedThenItsClass", 1024, 1009, true},
                                           ReuseCase{"SixteenThenSeventeen", 16, 17, false},
                                           ReuseCase{"ThirtyTwoThenSixteen", 32, 16, false}),
                         testnames::ByName());

// A container over the cache keeps its elements while it grows from cached blocks into large ones.
TEST(BlockCache, AVectorKeepsItsElementsAcrossTheLargestCachedSize) {
  std::vector<std::uint32_t, CachedBlockAllocator<std::uint32_t>> values;
  for (std::uint32_t i = 0; i < 5000; ++i) values.push_back(i * 7u);
  for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(values[i], i * 7u) << "element " << i;
  values.resize(3);
  values.shrink_to_fit();
  EXPECT_EQ(values, (std::vector<std::uint32_t, CachedBlockAllocator<std::uint32_t>>{0, 7, 14}));
}

// Blocks made on one thread and freed on others join those threads' caches, which give them back when
// their threads end (the leak checker of the sanitizer build sees any block that stays behind).
TEST(BlockCache, BlocksFreedOnOtherThreadsAreGivenBackWhenTheyEnd) {
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < 200; ++i) blocks.push_back(AllocateCachedBlock(1 + i % 100 * 10));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&blocks, t] {
      void* own = AllocateCachedBlock(64);
      for (std::size_t i = t; i < blocks.size(); i += 4) FreeCachedBlock(blocks[i], 1 + i % 100 * 10);
      FreeCachedBlock(own, 64);
      // The thread's own work reuses what it was given.
      for (int round = 0; round < 100; ++round)
        FreeCachedBlock(AllocateCachedBlock(1 + round * 10), 1 + round * 10);
    });
  for (auto& thread : threads) thread.join();
}

}  // namespace
