// Receive buffers go round between the completion thread that fills them and the workers
// that free them: every buffer must have one holder at a time, whatever thread gives it back,
// and the pool must not keep what a burst left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/DnReceiveBuffer.h"

namespace {

TEST(ReceiveBuffer, EachBufferHasOneHolderWhileThreadsTakeAndGiveBackEachOthers) {
  // One taker hands filled buffers to givers, as the completion thread does to workers; a
  // buffer handed out twice shows as a fill overwritten before its check.
  constexpr int kGivers = 4;
  constexpr int kRounds = 20000;
  std::vector<std::atomic<TDnReceiveBuffer*>> slots(kGivers);
  for (auto& slot : slots) slot.store(nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> overwritten{0};
  std::vector<std::thread> givers;
  for (int g = 0; g < kGivers; ++g) {
    givers.emplace_back([&, g] {
      for (;;) {
        TDnReceiveBuffer* buffer = slots[g].exchange(nullptr);
        if (!buffer) {
          if (done.load()) return;
          std::this_thread::yield();
          continue;
        }
        const uint8_t mark = buffer->Get()[0];
        for (uint32_t i = 0; i < kDnPooledReceiveBytes; i += 61)
          if (buffer->Get()[i] != mark) overwritten.fetch_add(1);
        delete buffer;  // gives it back on this thread
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    auto* buffer = new TDnReceiveBuffer;
    std::memset(buffer->Take(round % 3 == 0 ? 1 : kDnPooledReceiveBytes), round & 0xFF, kDnPooledReceiveBytes);
    TDnReceiveBuffer* expected = nullptr;
    while (!slots[round % kGivers].compare_exchange_weak(expected, buffer)) {
      expected = nullptr;
      std::this_thread::yield();
    }
  }
  done.store(true);
  for (auto& giver : givers) giver.join();
  EXPECT_EQ(overwritten.load(), 0);
}

TEST(ReceiveBuffer, ABurstGivenBackIsNotKeptBeyondTheBound) {
  {
    std::vector<TDnReceiveBuffer> burst(5000);
    for (TDnReceiveBuffer& buffer : burst) buffer.Take(kDnPooledReceiveBytes);
  }
  // A thread's own few and the shared list's at most 256; the rest went back to the heap.
  EXPECT_LE(DnParkedReceiveBuffers(), 16u + 256u);
  // A larger buffer is the heap's, and a smaller request keeps the buffer held.
  TDnReceiveBuffer big;
  uint8_t* data = big.Take(16 * 1024);
  std::memset(data, 1, 16 * 1024);
  EXPECT_EQ(big.Take(100), data);
}

}  // namespace
