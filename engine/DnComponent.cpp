#include "engine/DnComponent.h"

#include <algorithm>

#include "engine/DnRtl.h"

namespace {
template <class T>
void EraseOne(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}
}  // namespace

TDnComponent::TDnComponent(TDnComponent* owner) : owner_(owner) {
  if (owner_) owner_->owned_.push_back(this);
}

TDnComponent::~TDnComponent() {
  while (!owned_.empty()) delete owned_.back();  // each child takes itself off the list
  // Tell every component that still refers to this one; each watcher clears its slots.
  while (!watchers_.empty()) watchers_.back()->Removed(this);
  // Slots of this component that still name others are members of the subclass and have
  // already been destroyed; drop any bookkeeping left over.
  for (TDnComponent* target : watched_) EraseOne(target->watchers_, this);
  watched_.clear();
  if (owner_) EraseOne(owner_->owned_, this);
}

void TDnComponent::SetActive(bool value) {
  if (value == Active()) return;
  StoreActive(value ? TurnOn() : TurnOff());
}

void TDnComponent::CheckActive() const {
  if (!Active()) throw EDnException(ErrObjectNotActive, 0);
}

void TDnComponent::DetachSlot(TDnReferenceSlot* slot) { EraseOne(slots_, slot); }

void TDnComponent::Watch(TDnComponent* target) {
  watched_.push_back(target);
  target->watchers_.push_back(this);
}

void TDnComponent::Unwatch(TDnComponent* target) {
  EraseOne(watched_, target);
  EraseOne(target->watchers_, this);
}

void TDnComponent::Removed(TDnComponent* component) {
  for (TDnReferenceSlot* slot : slots_)
    if (slot->Target() == component) {
      slot->Clear();
      Unwatch(component);
    }
  // A watcher entry without a slot would loop forever in the destructor above.
  while (std::find(watched_.begin(), watched_.end(), component) != watched_.end()) Unwatch(component);
  Notification(component, opRemove);
}
