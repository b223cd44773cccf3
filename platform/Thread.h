// Thread base: created suspended, started by Resume, asked to stop by Terminate, optionally
// freeing itself when its body returns. An exception escaping the body ends only this thread:
// it is kept for the owner to look at, never left to reach the runtime, which would end the
// whole process.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityBelowNormal = -1;
inline constexpr int kThreadPriorityNormal = 0;

class Thread {
public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Sets Terminated and waits for the body to end, unless the thread frees itself.
  virtual ~Thread();

  // Starts the body on a new thread; later calls do nothing.
  void Resume();
  // Only sets the flag; the body polls Terminated().
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Blocks until the body has returned (never call it from the thread itself).
  void WaitFor();
  bool Started() const { return started_; }
  // The exception that ended the body, of whatever kind, or none. Read it after WaitFor.
  std::exception_ptr FatalException() const { return fatalException_; }

  // When set, the object deletes itself after its body returns. Nobody may touch it after
  // that moment, so whoever sets the flag gives up every claim on the object.
  void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value, std::memory_order_release); }
  bool FreeOnTerminate() const { return freeOnTerminate_.load(std::memory_order_acquire); }

  // Scheduling priority, applied when the thread starts: each step below normal is five nice
  // levels above the nice value the thread inherited, so a process started with nice keeps
  // its threads' order (lowering needs no privilege; raising is not offered).
  void SetPriority(int value) { priority_ = value; }
  int Priority() const { return priority_; }

  // Name shown for the thread by the system (at most 15 characters), set when it starts.
  void SetThreadName(const char* name) { name_ = name; }

protected:
  virtual void Execute() = 0;

private:
  void Body();

  std::thread thread_;
  std::exception_ptr fatalException_;
  std::mutex launch_;  // held while Resume stores thread_, so the body never sees it unset
  std::atomic<bool> terminated_{false};
  std::atomic<bool> freeOnTerminate_{false};
  int priority_ = kThreadPriorityNormal;
  const char* name_ = nullptr;
  bool started_ = false;
};

}  // namespace platform
