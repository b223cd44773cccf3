// Reference-counted objects handed around through interfaces, and the one smart pointer
// that holds them.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

// The root of every interface: counted references.
struct IInterface {
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

protected:
  virtual ~IInterface() = default;
};

// Base of channels, requests, observers and work items. The count is 1 while the object is
// being built, so references taken by its own constructors cannot destroy it; DnMake then
// drops it to 0 and the first smart pointer owns the object.
class TDnObject : public virtual IInterface {
public:
  TDnObject() = default;
  TDnObject(const TDnObject&) = delete;
  TDnObject& operator=(const TDnObject&) = delete;

  int32_t AddRef() override { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() override;
  int32_t RefCountValue() const { return RefCount.load(std::memory_order_relaxed); }

  // Called once by DnMake when the most derived constructor has finished: gives back the
  // construction count. A reference the constructors kept (e.g. in a list) still counts.
  void ConstructionDone() { RefCount.fetch_sub(1, std::memory_order_acq_rel); }

protected:
  ~TDnObject() override = default;

private:
  std::atomic<int32_t> RefCount{1};
  std::atomic<bool> Destroying{false};
};

// Intrusive counted pointer to any interface or object.
template <class T>
class TDnPtr {
public:
  TDnPtr() = default;
  TDnPtr(std::nullptr_t) {}
  explicit TDnPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  TDnPtr(const TDnPtr& o) : TDnPtr(o.p_) {}
  TDnPtr(TDnPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  TDnPtr(const TDnPtr<U>& o) : TDnPtr(static_cast<T*>(o.get())) {}
  template <class U>
  TDnPtr(TDnPtr<U>&& o) noexcept : p_(o.detach()) {}
  ~TDnPtr() { reset(); }

  TDnPtr& operator=(const TDnPtr& o) {
    TDnPtr(o).swap(*this);
    return *this;
  }
  TDnPtr& operator=(TDnPtr&& o) noexcept {
    TDnPtr(std::move(o)).swap(*this);
    return *this;
  }
  TDnPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(TDnPtr& o) noexcept { std::swap(p_, o.p_); }
  // Gives up ownership without releasing; the caller takes over the reference.
  T* detach() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const TDnPtr& a, const TDnPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const TDnPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
  template <class U>
  friend class TDnPtr;
  T* p_ = nullptr;
};

// Builds a counted object and hands out its first reference.
template <class T, class... Args>
TDnPtr<T> DnMake(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  object->ConstructionDone();
  return TDnPtr<T>(object);
}

// Asks an object for another of its interfaces; empty when it has none.
template <class I, class From>
TDnPtr<I> DnQuery(From* from) {
  return TDnPtr<I>(from ? dynamic_cast<I*>(from) : nullptr);
}
template <class I, class From>
TDnPtr<I> DnQuery(const TDnPtr<From>& from) {
  return DnQuery<I>(from.get());
}
