// The component model every engine part shares: an owner that destroys it, a name, `Active`
// switched only through TurnOn/TurnOff, and references to other components that clear
// themselves when the referenced component is removed. Interface references taken on a
// component are not counted: its owner decides its lifetime.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "engine/DnObject.h"

enum TDnOperation { opInsert, opRemove };

class TDnComponent;

// Untyped part of a reference slot, so a component can clear every slot that names a
// component being removed.
class TDnReferenceSlot {
public:
  TDnComponent* Target() const { return target_.load(std::memory_order_acquire); }

protected:
  friend class TDnComponent;
  virtual void Clear() = 0;
  std::atomic<TDnComponent*> target_{nullptr};
};

class TDnComponent : public virtual IInterface {
public:
  explicit TDnComponent(TDnComponent* owner = nullptr);
  TDnComponent(const TDnComponent&) = delete;
  TDnComponent& operator=(const TDnComponent&) = delete;
  // Frees owned components, then tells every component that refers to this one. A concrete
  // component switches itself off in its own destructor: TurnOff cannot run from here.
  ~TDnComponent() override;

  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }

  TDnComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  bool Active() const { return active_.load(std::memory_order_acquire); }
  // Calls TurnOn (or TurnOff) when the value changes and keeps its answer.
  void SetActive(bool value);

protected:
  virtual bool TurnOn() = 0;
  virtual bool TurnOff() = 0;
  // Told when a component this one refers to is being removed (after the slots are cleared).
  virtual void Notification(TDnComponent* component, TDnOperation operation) {}
  // Raises "Object is not active." unless Active.
  void CheckActive() const;
  // For components whose Active lives elsewhere (e.g. in an engine object).
  void StoreActive(bool value) { active_.store(value, std::memory_order_release); }

private:
  template <class T>
  friend class TDnComponentRef;
  void AttachSlot(TDnReferenceSlot* slot) { slots_.push_back(slot); }
  void DetachSlot(TDnReferenceSlot* slot);
  void Watch(TDnComponent* target);
  void Unwatch(TDnComponent* target);
  void Removed(TDnComponent* component);

  TDnComponent* owner_;
  std::string name_;
  std::atomic<bool> active_{false};
  std::vector<TDnComponent*> owned_;
  std::vector<TDnReferenceSlot*> slots_;
  std::vector<TDnComponent*> watchers_;  // components holding a reference to this one
  std::vector<TDnComponent*> watched_;   // components this one holds references to
};

// A property that names another component (`Logger`, `Executor`, `Reactor`, ...). Reads are
// safe from any thread; writes are expected while the engine is idle.
template <class T>
class TDnComponentRef final : public TDnReferenceSlot {
public:
  explicit TDnComponentRef(TDnComponent* holder) : holder_(holder) { holder_->AttachSlot(this); }
  ~TDnComponentRef() {
    Set(nullptr);
    holder_->DetachSlot(this);
  }
  TDnComponentRef(const TDnComponentRef&) = delete;
  TDnComponentRef& operator=(const TDnComponentRef&) = delete;

  T* get() const { return value_.load(std::memory_order_acquire); }
  T* operator->() const { return get(); }
  operator T*() const { return get(); }
  void Set(T* value) {
    T* old = get();
    if (old == value) return;
    if (old) holder_->Unwatch(Target());
    value_.store(value, std::memory_order_release);
    target_.store(value, std::memory_order_release);
    if (value) holder_->Watch(value);
  }

private:
  void Clear() override {
    value_.store(nullptr, std::memory_order_release);
    target_.store(nullptr, std::memory_order_release);
  }
  TDnComponent* holder_;
  std::atomic<T*> value_{nullptr};
};
