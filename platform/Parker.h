// One thread's private wake-up: Unpark lets the owner's next (or current) Park return. Costs a
// system call only when the owner really sleeps, and wakes exactly that thread, so a pool can
// choose which of its idle threads runs (the most recently idle one, whose cache is warm).
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

class Parker {
public:
  // Only the owner parks. Returns when unparked or after timeoutMs (kInfinite: never times
  // out); true when a wake-up was consumed. A wake-up given before Park is kept for it.
  bool Park(uint32_t timeoutMs);
  // From any thread; many wake-ups before one Park count as one.
  void Unpark();

private:
  static constexpr int32_t kEmpty = 0;
  static constexpr int32_t kNotified = 1;
  static constexpr int32_t kParked = -1;
  std::atomic<int32_t> state_{kEmpty};
};

}  // namespace platform
