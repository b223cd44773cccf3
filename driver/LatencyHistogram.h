// A distribution of durations in microseconds, kept in fixed memory with about 1 % relative
// precision: values below 128 µs exactly, larger ones in log-linear buckets of 64 per power
// of two (a bucket is at most 1/64 of its lower bound wide, and a quantile is reported at the
// bucket's middle, so within 0.8 % of the true sample). Recording is one relaxed atomic add,
// so workers record without a lock; histograms of shards or intervals merge by adding their
// counts. The exact maximum is kept beside the buckets.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

class TLatencyHistogram {
public:
  // Values at or above this are counted in the last bucket (their maximum stays exact).
  static constexpr uint64_t kLargestTracked = uint64_t{1} << 40;  // about 12.7 days in µs

  TLatencyHistogram() = default;
  TLatencyHistogram(const TLatencyHistogram& other) { Add(other); }
  TLatencyHistogram& operator=(const TLatencyHistogram& other);

  // Any thread.
  void Record(uint64_t micros);
  // Adds other's counts to this one's (other may be recorded into meanwhile: what it has by
  // then is added).
  void Add(const TLatencyHistogram& other);
  // Back to empty. Not to be mixed with concurrent recording if the result must be exact.
  void Clear();

  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  uint64_t Max() const { return max_.load(std::memory_order_relaxed); }
  // The value at quantile q (0 < q <= 1): the smallest recorded value such that at least
  // q of all values are at or below it, to the bucket's precision; 0 when empty.
  uint64_t Quantile(double q) const;

  // Recorded values in one bucket, and n more values put into one (with the exact maximum
  // they had), for reading a histogram back from its written form.
  uint64_t CountIn(size_t bucket) const { return buckets_[bucket].load(std::memory_order_relaxed); }
  void AddToBucket(size_t bucket, uint64_t n, uint64_t largest);

  // The bucket of a value, and the range of values a bucket holds (for tests).
  static size_t BucketOf(uint64_t micros);
  static uint64_t LowestIn(size_t bucket);
  static uint64_t WidthOf(size_t bucket);

  static constexpr size_t kExactBelow = 128;
  static constexpr size_t kPerPowerOfTwo = 64;
  static constexpr size_t kBuckets = kExactBelow + (40 - 7) * kPerPowerOfTwo;

private:
  std::array<std::atomic<uint64_t>, kBuckets> buckets_{};
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> max_{0};
};
