// The load's shape: new connects paced at the ramp rate, the target following the stages,
// and churn. All of it on the main thread, driven by the front end's short pacing timer:
// the ramp-up already belongs to that thread (its address and source rotation, its pumps),
// and a timer there paces it without a thread sleeping.

#include "driver/LoadDriver.h"

#include <algorithm>
#include <mutex>

#include "driver/ClientRecords.h"

void TLoadDriver::StartPacing() {
  const uint32_t now = state_.Clock.Tick();
  openPacer_ = TRatePacer(shape_.RampRate);
  openPacer_.Restart(now);
  churnPacer_ = TRatePacer(shape_.ChurnRate);
  pendingOpens_ = 0;
  lastTarget_ = 0;
  refillDue_ = false;
  // The moments "all established" and "all replied" are those of the count setting: with
  // stages, their peak. The target the clients follow is the stages' own (lastTarget_).
  const int32_t count = TargetCount();
  if (shape_.Stages.empty()) {
    // The count is read here, as the plain ramp-up reads it, and again at each top-up.
    lastTarget_ = count;
    pendingOpens_ = lastTarget_;
  }
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    NoteTarget(state_, count);
    followedTarget_ = lastTarget_;
  }
  SetPaceTimer(true);
  Pace();
}

void TLoadDriver::RefillPending() {
  const int64_t target = shape_.Stages.empty() ? TargetCount() : lastTarget_;
  std::unique_lock<TClientLock> write(state_.ClientLock);
  // Those the run is closing are on their way out; those connecting are here already.
  const int64_t present = static_cast<int64_t>(state_.ClientList.size()) - state_.Live.Retiring;
  pendingOpens_ = std::max<int64_t>(0, target - present);
  lastTarget_ = target;
  followedTarget_ = target;
  if (shape_.Stages.empty()) NoteTarget(state_, static_cast<int32_t>(target));
}

int64_t TLoadDriver::ShapeTarget(uint32_t sinceStartMs) {
  return shape_.Stages.empty() ? lastTarget_ : StageTarget(shape_.Stages, sinceStartMs);
}

void TLoadDriver::Pace(bool stagesOver) {
  if (!running_ || stopping_ || inPace_ || !shape_.Paced()) return;
  struct TInPace {
    bool& flag;
    explicit TInPace(bool& f) : flag(f) { flag = true; }
    ~TInPace() { flag = false; }
  } inPace(inPace_);
  const uint64_t generation = runGeneration_;
  const uint32_t now = state_.Clock.Tick();
  std::vector<TDnPtr<IDnChannel>> closing;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    const uint32_t sinceStart = now - counters_.StartTick;
    const int64_t target =
        ShapeTarget(stagesOver ? std::max<uint32_t>(sinceStart, static_cast<uint32_t>(StagesLength(shape_.Stages)))
                               : sinceStart);
    // A rising target is due at the ramp rate; lost clients are not: they wait for the
    // top-up tick, as in a run without a shape, so a failing server gets no storm.
    if (target > lastTarget_) pendingOpens_ += target - lastTarget_;
    lastTarget_ = target;
    followedTarget_ = target;
    if (!shape_.Stages.empty()) {
      // A falling target takes back what is still due first, then closes established
      // clients; connecting ones are left to finish and go at a later tick if still too many.
      // Clients lost or closing already are no longer counted here.
      const int64_t present = static_cast<int64_t>(state_.ClientList.size()) - state_.Live.Leaving;
      int64_t excess = present + pendingOpens_ - target;
      if (excess > 0) {
        const int64_t cut = std::min(excess, pendingOpens_);
        pendingOpens_ -= cut;
        excess -= cut;
        if (excess > 0) RetireClients(excess, closing);
      }
    }
    // (A pacer without a rate lets everything through: no churn rate, no churn.)
    const int64_t churn =
        shape_.ChurnRate > 0
            ? churnPacer_.Take(now, static_cast<int64_t>(state_.Live.Established.load(std::memory_order_relaxed)))
            : 0;
    if (churn > 0) {
      const size_t before = closing.size();
      RetireClients(churn, closing);
      const int64_t churned = static_cast<int64_t>(closing.size() - before);
      counters_.Churned += static_cast<uint64_t>(churned);
      // Each churned client is replaced at the ramp rate, not at the next top-up.
      pendingOpens_ += churned;
    }
  }
  for (const TDnPtr<IDnChannel>& channel : closing) {
    EndDialogue(channel.get());
    // The engine's brutal close half-closes (the server sees a FIN) and closes without
    // waiting: a graceful one would park behind the reply an idle client waits for, which a
    // server holding registrations may never send.
    try {
      if (TcpRequestor.Active()) TcpRequestor.Close(channel.get(), nullptr, true);
    } catch (...) {
      // One client that cannot be closed must not keep the others open.
    }
  }
  const int64_t open = openPacer_.Take(now, pendingOpens_);
  pendingOpens_ -= open;
  // Descriptors ran out: the rest waits for the next top-up, as in a run without a shape,
  // instead of being counted lost again at every pacing tick.
  if (!OpenClients(open)) pendingOpens_ = 0;
  if (generation != runGeneration_) return;
  if (refillDue_) {
    refillDue_ = false;
    RefillPending();
  }
}

void TLoadDriver::RetireClients(int64_t count, std::vector<TDnPtr<IDnChannel>>& channels) {
  // A reservoir sample of the established clients: each equally likely, in one pass.
  std::vector<TChannelData*> chosen;
  chosen.reserve(static_cast<size_t>(std::min<int64_t>(count, 4096)));
  uint64_t seen = 0;
  for (auto& [id, rec] : state_.ClientList) {
    if (!rec.Established || rec.Lost || rec.Retired) continue;
    ++seen;
    if (static_cast<int64_t>(chosen.size()) < count) {
      chosen.push_back(&rec);
      continue;
    }
    const uint64_t j = std::uniform_int_distribution<uint64_t>(0, seen - 1)(random_);
    if (j < chosen.size()) chosen[j] = &rec;
  }
  for (TChannelData* rec : chosen) {
    NoteRecordRetired(state_, *rec);
    channels.push_back(rec->Channel);
  }
}

void TLoadDriver::SetPaceTimer(bool enabled) {
  if (hooks_.SetPaceTimerEnabled) hooks_.SetPaceTimerEnabled(enabled);
}
