/*
 * Drives a ring shared by one producer and one consumer through its two end handles. It runs first
 * on a single thread, where every count can be worked out by hand, and last with the producer
 * moved into a second thread. In between it covers how each end learns that the other has gone.
 */
#include "base/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "support/allocation_counter.hpp"

namespace vantrel::base {
namespace {

TEST(SpscRing, PushesAndPopsAcrossTheWrapWithoutAllocating) {
  auto [producer, consumer] = make_spsc_ring<float>(5);
  float in[7] = {1, 2, 3, 4, 5, 6, 7};
  float out[7] = {};
  // Made after the ring, so the storage the ring sets up isn't counted.
  testing::AllocationGuard guard;
  EXPECT_EQ(producer.try_push(in, 3), 3u);
  EXPECT_EQ(consumer.pop(out, 2), 2u);
  // Three pushed less two popped leaves one held, so 5 - 1 = 4 are free.
  EXPECT_EQ(producer.free_space(), 4u);
  EXPECT_EQ(producer.try_push(in + 3, 4), 4u);  // wraps around the end
  EXPECT_EQ(producer.try_push(in, 1), 0u);      // full
  EXPECT_EQ(consumer.available(), 5u);
  EXPECT_EQ(consumer.pop(out + 2, 7), 5u);
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], in[i]);
}

TEST(SpscRing, ConsumerLearnsThatTheProducerIsGoneAfterReadingWhatItLeft) {
  auto [producer, consumer] = make_spsc_ring<int>(8);
  const int values[] = {4, 5};
  producer.try_push(values, 2);
  EXPECT_FALSE(consumer.producer_gone());
  producer.mark_gone();
  EXPECT_TRUE(consumer.producer_gone());
  EXPECT_EQ(consumer.available(), 2u);

  auto [p2, c2] = make_spsc_ring<int>(8);
  { auto dropped = std::move(p2); }
  EXPECT_TRUE(c2.producer_gone());
  { auto dropped = std::move(c2); }
  EXPECT_TRUE(p2.consumer_gone());
}

TEST(SpscRing, CarriesEveryValueInOrderBetweenTwoThreads) {
  constexpr int total = 200000;
  auto [producer, consumer] = make_spsc_ring<int>(1000);
  std::thread writer([p = std::move(producer)]() mutable {
    int next = 0;
    while (next < total) {
      int chunk[37];
      int n = 0;
      while (n < 37 && next + n < total) {
        chunk[n] = next + n;
        ++n;
      }
      // A push may take only part of the chunk, or nothing when the ring is full. Moving on by the
      // count taken rebuilds the rest in the next round.
      next += static_cast<int>(p.try_push(chunk, static_cast<std::size_t>(n)));
    }
  });
  std::vector<int> got;
  got.reserve(total);
  while (true) {
    // Read before the pop. Read after it, the flag could cover values pushed since an empty pop,
    // and the loop would end without them.
    const bool gone = consumer.producer_gone();
    int chunk[64];
    const std::size_t n = consumer.pop(chunk, 64);
    got.insert(got.end(), chunk, chunk + n);
    if (gone && n == 0) break;
  }
  writer.join();
  std::vector<int> expected(total);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vantrel::base
