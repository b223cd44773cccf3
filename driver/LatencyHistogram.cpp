/*
 * Maps microsecond values to buckets: 128 exact ones, then 64 linear buckets per power of two from
 * 2^7 up to 2^40, with all larger values in the last bucket. Recording and merging use relaxed
 * atomic adds, plus a compare-exchange loop that only ever raises the maximum. Quantiles walk the
 * cumulative counts and report a bucket's middle, capped by the maximum.
 */
#include "driver/LatencyHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
constexpr unsigned kExactBits = 7;  // 128 exact values
constexpr unsigned kSubBits = 6;    // 64 buckets per power of two
}  // namespace

TLatencyHistogram& TLatencyHistogram::operator=(const TLatencyHistogram& other) {
  if (this != &other) {
    // The self check matters because Clear would otherwise empty the source before Add reads it.
    Clear();
    Add(other);
  }
  return *this;
}

size_t TLatencyHistogram::BucketOf(uint64_t micros) {
  if (micros < kExactBelow) return static_cast<size_t>(micros);
  if (micros >= kLargestTracked) return kBuckets - 1;
  // For example, 1000 has bit_width 10, so power is 9, shift is 3, sub is 125, and the bucket is
  // 128 + 2*64 + 61 = 317.
  const unsigned power = static_cast<unsigned>(std::bit_width(micros)) - 1;  // 7 .. 39
  const unsigned shift = power - kSubBits;
  // Shifting keeps the top seven bits, and their leading one puts sub in 64 to 127.
  const uint64_t sub = micros >> shift;  // 64 .. 127
  return kExactBelow + (power - kExactBits) * kPerPowerOfTwo + static_cast<size_t>(sub - kPerPowerOfTwo);
}

uint64_t TLatencyHistogram::LowestIn(size_t bucket) {
  if (bucket < kExactBelow) return bucket;
  const size_t k = bucket - kExactBelow;
  const unsigned power = kExactBits + static_cast<unsigned>(k / kPerPowerOfTwo);
  const uint64_t sub = kPerPowerOfTwo + k % kPerPowerOfTwo;
  // This is the inverse of BucketOf: bucket 317 gives k = 189, power 9, sub 125, and 125 << 3 =
  // 1000, with a width of 8.
  return sub << (power - kSubBits);
}

uint64_t TLatencyHistogram::WidthOf(size_t bucket) {
  if (bucket < kExactBelow) return 1;
  const unsigned power = kExactBits + static_cast<unsigned>((bucket - kExactBelow) / kPerPowerOfTwo);
  return uint64_t{1} << (power - kSubBits);
}

void TLatencyHistogram::Record(uint64_t micros) {
  buckets_[BucketOf(micros)].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  uint64_t seen = max_.load(std::memory_order_relaxed);
  // On failure, compare_exchange_weak reloads seen, so the loop ends once the stored maximum is at
  // least micros; spurious failures simply retry.
  while (micros > seen && !max_.compare_exchange_weak(seen, micros, std::memory_order_relaxed)) {
  }
}

void TLatencyHistogram::Add(const TLatencyHistogram& other) {
  uint64_t added = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    const uint64_t n = other.buckets_[b].load(std::memory_order_relaxed);
    if (n == 0) continue;
    buckets_[b].fetch_add(n, std::memory_order_relaxed);
    added += n;
  }
  // The count is the buckets' sum, so a quantile's walk always finds its rank.
  count_.fetch_add(added, std::memory_order_relaxed);
  const uint64_t otherMax = other.max_.load(std::memory_order_relaxed);
  uint64_t seen = max_.load(std::memory_order_relaxed);
  while (otherMax > seen && !max_.compare_exchange_weak(seen, otherMax, std::memory_order_relaxed)) {
  }
}

void TLatencyHistogram::AddToBucket(size_t bucket, uint64_t n, uint64_t largest) {
  // A bucket index out of range or a zero count is ignored rather than indexed or counted.
  if (bucket >= kBuckets || n == 0) return;
  buckets_[bucket].fetch_add(n, std::memory_order_relaxed);
  count_.fetch_add(n, std::memory_order_relaxed);
  uint64_t seen = max_.load(std::memory_order_relaxed);
  while (largest > seen && !max_.compare_exchange_weak(seen, largest, std::memory_order_relaxed)) {
  }
}

void TLatencyHistogram::Clear() {
  for (auto& b : buckets_) b.store(0, std::memory_order_relaxed);
  count_.store(0, std::memory_order_relaxed);
  max_.store(0, std::memory_order_relaxed);
}

uint64_t TLatencyHistogram::Quantile(double q) const {
  // Counted from the buckets themselves: a recording in flight cannot make the walk miss.
  uint64_t total = 0;
  for (const auto& b : buckets_) total += b.load(std::memory_order_relaxed);
  if (total == 0) return 0;
  // With 10 values, q = 0.95 gives a rank of ceil(9.5) = 10, which is the largest value. q = 0 is
  // raised to rank 1, the smallest value.
  const double wanted = std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(total));
  const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(wanted));
  uint64_t seen = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    seen += buckets_[b].load(std::memory_order_relaxed);
    if (seen >= rank) {
      // The bucket's middle, but never past the largest value recorded.
      const uint64_t middle = LowestIn(b) + WidthOf(b) / 2;
      // A single recorded 1000 lies in bucket [1000, 1008) with middle 1004, and the min reports
      // 1000.
      return std::min(middle, Max());
    }
  }
  // This line is reached only when bucket counts fell between the two passes, as a concurrent
  // Clear can make them do.
  return Max();
}
