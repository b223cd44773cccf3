// The component model: owners free their children, reference properties clear themselves
// and tell their holder when the referenced component goes, and Active switches only on a
// change, keeping what TurnOn/TurnOff answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/DnComponent.h"
#include "engine/DnRtl.h"

namespace {

class TProbe : public TDnComponent {
public:
  TProbe(TDnComponent* owner, std::string name, std::vector<std::string>& log)
      : TDnComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~TProbe() override {
    SetActive(false);
    log_.push_back("destroyed " + Name() + (Partner.get() ? " holding " + Partner->Name() : ""));
  }

  TDnComponentRef<TProbe> Partner{this};
  TDnComponentRef<TProbe> Other{this};
  bool turnOnAnswer = true;
  int turnOns = 0, turnOffs = 0;
  std::vector<std::pair<TDnComponent*, TDnOperation>> notifications;

  using TDnComponent::CheckActive;

protected:
  bool TurnOn() override {
    ++turnOns;
    return turnOnAnswer;
  }
  bool TurnOff() override {
    ++turnOffs;
    return false;
  }
  void Notification(TDnComponent* component, TDnOperation operation) override {
    notifications.emplace_back(component, operation);
  }

private:
  std::vector<std::string>& log_;
};

TEST(ComponentTest, OwnerDestroysItsChildrenAndTheirChildren) {
  std::vector<std::string> log;
  auto* owner = new TProbe(nullptr, "owner", log);
  auto* a = new TProbe(owner, "a", log);
  new TProbe(owner, "b", log);
  new TProbe(a, "a1", log);
  auto* early = new TProbe(owner, "early", log);
  EXPECT_EQ(a->Owner(), owner);
  delete early;  // leaves its owner's list: not destroyed twice
  a->SetActive(true);
  delete owner;
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"destroyed a", "destroyed a1", "destroyed b", "destroyed early",
                                           "destroyed owner"}));
  // `a` was switched off by its own destructor on the way (its counters went with it).
}

TEST(ComponentTest, ReferenceClearsItselfAndTellsTheHolderWhenTheTargetGoes) {
  std::vector<std::string> log;
  TProbe holder(nullptr, "holder", log);
  auto* target = new TProbe(nullptr, "target", log);
  TProbe bystander(nullptr, "bystander", log);
  holder.Partner.Set(target);
  holder.Other.Set(target);  // two slots naming the same component
  EXPECT_EQ(holder.Partner.get(), target);

  delete target;
  EXPECT_EQ(holder.Partner.get(), nullptr);
  EXPECT_EQ(holder.Other.get(), nullptr);
  ASSERT_EQ(holder.notifications.size(), 1u);
  EXPECT_EQ(holder.notifications[0].first, target);
  EXPECT_EQ(holder.notifications[0].second, opRemove);

  // A slot moved on to another component is not cleared by the old one going.
  auto* first = new TProbe(nullptr, "first", log);
  holder.Partner.Set(first);
  holder.Partner.Set(&bystander);
  delete first;
  EXPECT_EQ(holder.Partner.get(), &bystander);
  EXPECT_EQ(holder.notifications.size(), 1u);
}

TEST(ComponentTest, HolderGoingFirstLeavesNothingBehindInTheTarget) {
  std::vector<std::string> log;
  auto target = std::make_unique<TProbe>(nullptr, "target", log);
  auto holder = std::make_unique<TProbe>(nullptr, "holder", log);
  holder->Partner.Set(target.get());
  target->Partner.Set(holder.get());  // references both ways
  holder.reset();
  EXPECT_EQ(target->Partner.get(), nullptr);
  target.reset();  // must not reach the freed holder (the sanitizer build would tell)
}

TEST(ComponentTest, OwnedChildReferringToASiblingIsClearedWhenTheSiblingGoesFirst) {
  std::vector<std::string> log;
  auto* owner = new TProbe(nullptr, "owner", log);
  auto* user = new TProbe(owner, "user", log);
  auto* used = new TProbe(owner, "used", log);  // freed before `user` (last in, first out)
  user->Partner.Set(used);
  delete owner;
  // `used` went first and `user` no longer held it when its own turn came.
  EXPECT_EQ(log, (std::vector<std::string>{"destroyed owner", "destroyed used", "destroyed user"}));
}

TEST(ComponentTest, ActiveCallsTurnOnAndTurnOffOnlyOnChangeAndKeepsTheirAnswer) {
  std::vector<std::string> log;
  TProbe c(nullptr, "c", log);
  EXPECT_FALSE(c.Active());  // created inactive
  EXPECT_THROW(c.CheckActive(), EDnException);
  try {
    c.CheckActive();
  } catch (const EDnException& e) {
    EXPECT_STREQ(e.what(), "Object is not active.");
  }
  c.SetActive(false);
  EXPECT_EQ(c.turnOffs, 0);
  c.SetActive(true);
  c.SetActive(true);
  EXPECT_EQ(c.turnOns, 1);
  EXPECT_TRUE(c.Active());
  EXPECT_NO_THROW(c.CheckActive());
  c.SetActive(false);
  c.SetActive(false);
  EXPECT_EQ(c.turnOffs, 1);
  EXPECT_FALSE(c.Active());

  c.turnOnAnswer = false;  // a TurnOn that fails leaves the component inactive
  c.SetActive(true);
  EXPECT_EQ(c.turnOns, 2);
  EXPECT_FALSE(c.Active());
}

TEST(ComponentTest, InterfaceReferencesAreNotCounted) {
  std::vector<std::string> log;
  TProbe c(nullptr, "c", log);
  IInterface& asInterface = c;
  EXPECT_EQ(asInterface.AddRef(), -1);
  { TDnPtr<IInterface> ref(&c); }  // dropping it must not free a component
  EXPECT_EQ(c.Name(), "c");
}

}  // namespace
