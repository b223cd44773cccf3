// The status: the texts the front ends show at every status tick, and the snapshot a
// final report is made of.

#include "driver/LoadDriver.h"

#include <mutex>
#include <shared_mutex>

#include "driver/IntegerText.h"

// Due publishes go out before the write lock is taken, because a publish takes the lock itself.
// The result is RenderStatus's: true only when the info lines changed, so a caller can skip
// redrawing the memo.
bool TLoadDriver::StatusTick() {
  PublishDue();
  SayTlsFailureOnce();
  std::unique_lock<TClientLock> write(state_.ClientLock);
  return RenderStatus(SentNow());
}

// No publishing and no rendering: only the figures under one hold of the write lock.
TDriverSnapshot TLoadDriver::Snapshot() { return TakeFigures(false); }

// Rendering and filling happen under the same hold of the write lock, so the labels shown and the
// snapshot returned come from the same counters.
TDriverSnapshot TLoadDriver::StatusTickAndSnapshot() {
  PublishDue();
  return TakeFigures(true);
}

// The TLS totals are atomics read before the lock. Without TLS, FillSnapshot sets the wire bytes
// from the text totals instead.
TDriverSnapshot TLoadDriver::TakeFigures(bool renderStatus) {
  SayTlsFailureOnce();
  TDriverSnapshot s;
  if (tls_) {
    s.WireSentBytes = tls_->WireSent.load(std::memory_order_relaxed);
    s.WireReceivedBytes = tls_->WireReceived.load(std::memory_order_relaxed);
    s.TlsHandshakes = tls_->Handshakes.load(std::memory_order_relaxed);
    s.TlsResumed = tls_->Resumed.load(std::memory_order_relaxed);
  }
  std::unique_lock<TClientLock> write(state_.ClientLock);
  // The sent totals are read once, so the Sent label and the snapshot agree even while sends go
  // on.
  const TSentFigures sent = SentNow();
  if (renderStatus) RenderStatus(sent);
  FillSnapshot(s, sent);
  return s;
}

TLoadDriver::TSentFigures TLoadDriver::SentNow() const {
  return {counters_.SentCount.load(std::memory_order_relaxed), counters_.SentBytes.load(std::memory_order_relaxed)};
}

void TLoadDriver::PublishDue() {
  if (!running_ || !publisher_.On()) return;
  // Publishes are sent outside the lock's hold: a publish takes the lock itself.
  uint32_t sinceStart = 0;
  bool allEstablished = false;
  {
    std::shared_lock<TClientLock> read(state_.ClientLock);
    // The counter stays 0 before Start (StartTick 0). Unsigned subtraction keeps the elapsed time
    // right across a wrap of the millisecond tick.
    if (counters_.StartTick != 0) sinceStart = state_.Clock.Tick() - counters_.StartTick;
    allEstablished = state_.Live.AllEstablished.load(std::memory_order_relaxed);
  }
  publisher_.Tick(sinceStart, allEstablished);
}

// The caller holds the write lock. The labels are rebuilt on every call, but the result reports
// only whether the info lines differ from those shown last.
bool TLoadDriver::RenderStatus(TSentFigures sent) {
  const platform::LocaleFormats& formats = state_.Clock.LocaleFormats();
  std::vector<std::string> lines;
  const uint32_t ramp =
      RampFigure(counters_, state_.ClientList.size(), state_.Clock.Tick(), [this] { return TargetCount(); });
  status_.Connected =
      "Connected: " + std::to_string(state_.ClientList.size()) + " in " + std::to_string(ramp) + " ms";
  const TClientFigures clients = ClientFiguresNow();
  status_.Established = EstablishedText(clients);
  status_.Figures = ClientFiguresText(clients, counters_.Lost, state_.UnnamedInfos);
  // The labels have always shown 32-bit counters that wrap: they still do.
  const auto shown = [](uint64_t total) { return static_cast<uint32_t>(total); };
  status_.Oks = CounterLabel("OK", shown(counters_.OkCount), shown(counters_.OkBytes), formats);
  status_.Infos = CounterLabel("Infos", shown(counters_.InfoCount), shown(counters_.InfoBytes), formats);
  status_.Got = CounterLabel("Got", shown(counters_.GotCount), shown(counters_.GotBytes), formats);
  status_.Sent = CounterLabel("Sent", shown(sent.Count), shown(sent.Bytes), formats);
  lines.reserve(state_.InfoList.size());
  for (auto& [id, info] : state_.InfoList) lines.push_back(InfoLine(id, info, formats));
  if (lines == status_.MemoLines) return false;
  status_.MemoLines = std::move(lines);
  return true;
}

void TLoadDriver::FillSnapshot(TDriverSnapshot& s, TSentFigures sent) {
  const TClientFigures clients = ClientFiguresNow();
  s.Clients = clients.Established;
  s.Connecting = clients.Connecting;
  s.Closing = state_.Live.Leaving;
  s.AllEstablishedMs = clients.AllEstablishedMs;
  s.AllRepliedMs = clients.AllRepliedMs;
  // 0 before Start. Once RampTime is set, that frozen figure. Until then, the time since Start.
  s.RampFigure = counters_.StartTick == 0 ? 0
                 : counters_.RampTime != 0 ? counters_.RampTime
                                           : state_.Clock.Tick() - counters_.StartTick;
  s.SentCount = sent.Count;
  s.SentBytes = sent.Bytes;
  s.OkCount = counters_.OkCount;
  s.OkBytes = counters_.OkBytes;
  s.InfoCount = counters_.InfoCount;
  s.InfoBytes = counters_.InfoBytes;
  s.GotCount = counters_.GotCount;
  s.GotBytes = counters_.GotBytes;
  s.ErrorReplies = counters_.ErrorReplies;
  s.ErrorReplyBytes = counters_.ErrorReplyBytes;
  if (!tls_) {
    s.WireSentBytes = s.SentBytes;
    // The received text bytes add OK, info and error-reply bytes; GotBytes is not part of the sum.
    s.WireReceivedBytes = s.OkBytes + s.InfoBytes + s.ErrorReplyBytes;
  }
  s.UnnamedInfos = state_.UnnamedInfos;
  s.EarlyArrivals = state_.EarlyArrivals;
  s.EarliestArrivalMicros = state_.EarliestArrivalMicros;
  s.ConnectsMade = connectsMade_.load(std::memory_order_relaxed);
  s.FirstReplies = counters_.FirstReplyCount;
  // The result is 0 when no client has had a reply since Start, rather than a difference against a
  // stale tick.
  s.LastFirstReplyMs = counters_.FirstReplyCount == 0 ? 0 : counters_.LastFirstReplyTick - counters_.StartTick;
  s.Lost = counters_.Lost;
  s.Churned = counters_.Churned;
  s.Target = followedTarget_;
  s.Publishes = publisher_.Figures();
  s.Latency = state_.Latency;
  for (const auto& [id, info] : state_.InfoList) {
    TInfoFigures f;
    f.Id = id;
    f.Info = info.Info;
    f.Canceled = info.Canceled;
    f.Count = info.Count;
    f.ElapsedMs = static_cast<int32_t>(info.LastTick - info.FirstTick);
    // Since Start, so the arrivals of shards' reports can be put on one time line.
    f.FirstMs = info.FirstTick - counters_.StartTick;
    f.LastMs = info.LastTick - counters_.StartTick;
    // An example: ElapsedMs 500 over Count 4 gives 125 ms per info and 8 per second. Count 0, or
    // an elapsed time of 0 or less, gives a rate of 0. A half is rounded to even: 1000/400 = 2.5
    // gives 2.
    f.MsPerInfo = info.Count > 0 ? static_cast<double>(f.ElapsedMs) / info.Count : 0;
    f.PerSecond = f.MsPerInfo > 0 ? RoundHalfEven(1000.0 / f.MsPerInfo) : 0;
    f.MaxPerSecond = info.MaxPerSecond;
    f.Reached = info.Reached;
    f.EstablishedAtFirst = info.EstablishedAtFirst;
    f.PublishedMs = info.PublishedMs;
    f.EarlyArrivals = info.EarlyArrivals;
    f.PublishToArrival = info.PublishToArrival;  // read live, like the spread
    f.Spread = info.Spread;
    s.Infos.push_back(std::move(f));
  }
}

// Connecting is whatever remains of the records: 10 records with 6 established and 1 leaving give
// 3 connecting. Before Start only these two counts are filled in.
TClientFigures TLoadDriver::ClientFiguresNow() {
  TClientFigures f;
  const TLiveClients& live = state_.Live;
  f.Established = live.Established.load(std::memory_order_relaxed);
  // Those counted lost already are neither established nor connecting while they close.
  f.Connecting = state_.ClientList.size() - f.Established - live.Leaving;
  if (counters_.StartTick == 0) return f;
  f.SinceStartMs = state_.Clock.Tick() - counters_.StartTick;
  if (live.AllEstablished.load(std::memory_order_relaxed))
    f.AllEstablishedMs = live.AllEstablishedTick.load(std::memory_order_relaxed) - counters_.StartTick;
  if (live.AllReplied) f.AllRepliedMs = live.AllRepliedTick - counters_.StartTick;
  return f;
}

bool TLoadDriver::LatestInfoSpread(std::string& id, TLatencyHistogram& out, bool* fromPublish) {
  std::shared_lock<TClientLock> read(state_.ClientLock);
  const TInfoList::value_type* latest = nullptr;
  for (const auto& entry : state_.InfoList)
    if (!latest || entry.second.FirstMicros >= latest->second.FirstMicros) latest = &entry;
  if (!latest) return false;
  id = latest->first;
  const TInfoListData& info = latest->second;
  // The publish-to-arrival histogram is copied only when the caller asks for it and it holds
  // arrivals; otherwise the delivery spread is copied. fromPublish tells which one it was.
  const bool published = fromPublish && info.PublishToArrival && info.PublishToArrival->Count() > 0;
  if (fromPublish) *fromPublish = published;
  out = published ? *info.PublishToArrival : *info.Spread;
  return true;
}
