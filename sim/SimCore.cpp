/*
 * Carries out the simulated server's dialogue. Request classifies each head, may inject the
 * configured fault, ends any wait and hands off to a handler, and every reply passes through
 * Respond, which buffers it for dripping, sends it then closes, or just sends it. A registration
 * binds its connection to a client key and is answered with pending lines at once, held in
 * holdQueue_ until a deadline, or answered OK and left subscribed in waiting_. Tick, run about
 * every TickInterval, advances the info schedule, wakes waiting connections when infos change,
 * expires holds and releases drip chunks. Every entry point takes lock_ before touching any state.
 */
#include "sim/SimCore.h"

#include <algorithm>
#include <vector>

#include "platform/TextCompare.h"
#include "sim/AnswerQuery.h"
#include "sim/FaultResponses.h"
#include "sim/HttpRequestHead.h"
#include "sim/HttpResponseText.h"
#include "sim/LoginPages.h"
#include "sim/PublishBody.h"

namespace {
// The query string is dropped: "/login?x=1" gives "/login"; with no '?', find returns npos and the
// whole target is kept.
std::string PathPart(const std::string& target) { return target.substr(0, target.find('?')); }

std::string TooLargeResponse() {
  return PlainStatusResponse(413, "Payload Too Large",
                             "Payload Too Large: at most " + std::to_string(kMaxPublishBodyBytes) + " body bytes\r\n");
}
}  // namespace

// Member order matters here: clock_ is declared before start_, so it is set when start_ calls it,
// and start_ comes before schedule_, which is built from it.
SimCore::SimCore(const SimOptions& options, SimOutput& output, Clock clock, LocalTime localTime, uint64_t seed)
    : options_(options),
      loginPathPart_(PathPart(options.loginPath)),
      bodyConfig_{options.offlineInfos, options.channels},
      output_(output),
      clock_(std::move(clock)),
      localTime_(std::move(localTime)),
      start_(clock_()),
      random_(seed),
      schedule_(options.infoEverySeconds, options.cancelAfterSeconds, start_) {}

double SimCore::TickInterval() const {
  // Drip faults tick as often as the drip interval, clamped to 1 to 20 ms: dripMs 5 gives 0.005 s,
  // 0 gives 0.001 s, and 100 gives 0.02 s, the rate every other mode uses.
  if (options_.fault == FaultKind::Drip || options_.fault == FaultKind::EndlessHeader)
    return std::clamp(options_.dripMs / 1000.0, 0.001, 0.02);
  return 0.02;
}

void SimCore::Opened(SimConnection& c) {
  std::lock_guard<std::mutex> lock(lock_);
  ++counters_.accepted;
  ++counters_.open;
  // peakOpen is the highest open count seen, updated at each accept.
  counters_.peakOpen = std::max(counters_.peakOpen, counters_.open);
}

void SimCore::Closed(SimConnection& c) {
  std::lock_guard<std::mutex> lock(lock_);
  // closed guards against a second report, so open is decremented and the client detached only
  // once.
  if (c.closed) return;
  c.closed = true;
  // Removed from both sets so no later Tick or WakeWaiting reaches a freed connection; its
  // holdQueue_ entries stay but are skipped once it is not in waiting_.
  waiting_.erase(&c);
  dripping_.erase(&c);
  if (c.bound) registry_.Detach(c.clientKey);
  c.bound = false;
  --counters_.open;
}

void SimCore::Written(SimConnection& c) {
  std::lock_guard<std::mutex> lock(lock_);
  // Clears the in-flight flag so Drip may send the next chunk; without this call a dripping
  // connection stops after its first chunk.
  c.dripInFlight = false;
}

void SimCore::Unreadable(SimConnection& c, std::string_view received) {
  std::lock_guard<std::mutex> lock(lock_);
  if (c.closed || c.closing) return;
  ++c.requests;
  // A POST whose body is beyond even the reader's bound is refused as too large, as a
  // smaller oversized one is; its body was never read, so the connection cannot go on.
  const HttpRequestHead head = ParseRequestHead(received);
  // Counted as a publish only when the head is valid, classifies as a publish and announces more
  // than kMaxPublishBodyBytes; anything else the transport gave up on counts as malformed.
  const bool tooLarge = head.valid && ClassifyRequest(head.method, head.path, loginPathPart_) == RequestKind::Publish &&
                        head.contentLength > kMaxPublishBodyBytes;
  ++counters_.requests[static_cast<size_t>(tooLarge ? RequestKind::Publish : RequestKind::Malformed)];
  // A held registration gets its OK before the error, and closeAfterResponse then makes the error
  // the last response on the connection.
  EndWait(c);
  c.closeAfterResponse = true;
  Respond(c, tooLarge ? TooLargeResponse() : BadRequestResponse());
}

SimCore::RequestResult SimCore::Request(SimConnection& c, std::string_view text, std::string_view following) {
  std::lock_guard<std::mutex> lock(lock_);
  const HttpRequestHead head = ParseRequestHead(text);
  // The head is parsed even for a closed connection so the transport still learns how many body
  // bytes to drop.
  if (c.closed || c.closing) return {false, head.contentLength};
  ++c.requests;
  const RequestKind kind =
      head.valid ? ClassifyRequest(head.method, head.path, loginPathPart_) : RequestKind::Malformed;
  ++counters_.requests[static_cast<size_t>(kind)];

  // Faults start after faultAfter requests: with faultAfter 2, the third request and each one
  // after it is faulted.
  if (options_.fault != FaultKind::None && c.requests > options_.faultAfter) {
    // When FaultSkipsRequest holds, the request is not handled at all: InjectFault counts and
    // acts, and its result decides whether reading goes on.
    if (FaultSkipsRequest(options_.fault)) return {InjectFault(c), head.contentLength};
    // For the remaining faults the request is handled normally and only the way its answer leaves
    // changes: Drip buffers it, Close closes after it.
    ++counters_.faults[static_cast<size_t>(options_.fault)];
    if (options_.fault == FaultKind::Drip) c.dripping = true;
    if (options_.fault == FaultKind::Close) c.closeAfterResponse = true;
  }

  // A new request ends any wait: a held registration is answered first, so the answers
  // keep the order of the requests.
  EndWait(c);
  switch (kind) {
    case RequestKind::Malformed:
      c.closeAfterResponse = true;
      Respond(c, BadRequestResponse());
      break;
    case RequestKind::Register:
      HandleRegister(c, head.query);
      break;
    case RequestKind::Answer:
      HandleAnswer(c, head.query);
      break;
    case RequestKind::Publish:
      HandlePublish(c, head.path, head.contentLength, following);
      break;
    case RequestKind::Page:
      Respond(c, PlainPageResponse("Page"));
      break;
    default:
      HandleLogin(c, kind, head.path, head.query, head.cookie);
      break;
  }
  // keepReading turns false once a handler or fault has set closing, as a malformed request does.
  return {!c.closing, head.contentLength};
}

// Returns whether the transport should keep reading. Reset and ShortBody set closing first, so
// later Respond calls do nothing; Stall sends no answer and leaves the connection open.
bool SimCore::InjectFault(SimConnection& c) {
  const FaultKind fault = options_.fault;
  switch (fault) {
    case FaultKind::Reset:
      ++counters_.faults[static_cast<size_t>(fault)];
      EndWait(c);
      c.closing = true;
      output_.Reset(c);
      return false;
    case FaultKind::Stall:
      ++counters_.faults[static_cast<size_t>(fault)];
      return true;
    case FaultKind::Garbage:
      ++counters_.faults[static_cast<size_t>(fault)];
      EndWait(c);
      Respond(c, GarbageResponse(random_));
      return true;
    case FaultKind::EndlessHeader:
      if (c.dripEndless) return true;  // already endless: the client has nothing to wait for
      ++counters_.faults[static_cast<size_t>(fault)];
      EndWait(c);
      c.dripping = true;
      c.dripEndless = true;
      // The endless header replaces any dripped bytes still pending; Drip sends this start in one
      // piece, then one EndlessHeaderLine per interval.
      c.dripPending = EndlessHeaderStart();
      c.dripPos = 0;
      dripping_.insert(&c);
      return true;
    case FaultKind::ShortBody:
      ++counters_.faults[static_cast<size_t>(fault)];
      EndWait(c);
      c.closing = true;
      output_.Send(c, ShortBodyResponse(), SendMode::ThenClose);
      return false;
    default:
      return true;
  }
}

// A held registration is answered OK here before anything else; a subscribed one just stops being
// subscribed, with no response.
void SimCore::EndWait(SimConnection& c) {
  if (c.wait == SimWait::Held) {
    ++counters_.answeredOk;
    c.wait = SimWait::None;
    Respond(c, PlainTextResponse("OK"));
  }
  c.wait = SimWait::None;
  waiting_.erase(&c);
}

// The binding changes only when the key differs, and the old client is detached first, so a
// connection counts toward one client at a time.
void SimCore::HandleRegister(SimConnection& c, std::string_view query) {
  const Registration registration = ParseRegistration(query);
  const std::string key = ClientRegistry::KeyOf(registration.userId, registration.guid);
  if (!c.bound || c.clientKey != key) {
    if (c.bound) registry_.Detach(c.clientKey);
    registry_.Find(key, schedule_.LastId());
    registry_.Attach(key);
    c.clientKey = key;
    c.bound = true;
  }
  SimClient& client = *registry_.Get(key);
  // Each ID the registration acknowledges is counted against its info, or as unknown when the
  // schedule has no such info.
  for (const std::string& id : ClientRegistry::TakeRegistration(client, registration)) {
    if (const PublishedInfo* info = schedule_.Find(id))
      ++counters_.infos[info->id].acknowledged;
    else
      ++counters_.unknownAcks;
  }
  // Three outcomes: pending lines answer at once; otherwise, in Hold mode with a positive
  // holdSeconds, the request is held; otherwise OK is sent and the connection stays subscribed for
  // pushes.
  if (SendPending(c)) {
    ++counters_.answeredInfos;
    return;
  }
  if (options_.delivery == DeliveryMode::Hold && options_.holdSeconds > 0) {
    c.wait = SimWait::Held;
    // A fresh ticket for each hold lets ExpireHolds skip queue entries left from an earlier hold
    // on the same connection.
    c.holdTicket = ++nextTicket_;
    waiting_.insert(&c);
    holdQueue_.push_back({clock_() + options_.holdSeconds, &c, c.holdTicket});
    ++counters_.held;
    return;
  }
  ++counters_.answeredOk;
  Respond(c, PlainTextResponse("OK"));
  c.wait = SimWait::Subscribed;
  waiting_.insert(&c);
}

void SimCore::HandlePublish(SimConnection& c, const std::string& path, int64_t bodyBytes, std::string_view following) {
  // The size first: a body too large is refused whatever the path, as one never read would be.
  if (bodyBytes > kMaxPublishBodyBytes) {
    Respond(c, TooLargeResponse());
    return;
  }
  // The path is compared without case, so "/PUBLISH" is accepted.
  if (!platform::SameTextNoCase(path, "/publish")) {
    Respond(c, PlainStatusResponse(404, "Not Found", "Not Found: POST /publish is the only POST path\r\n"));
    return;
  }
  // Only the announced body length is taken from following; bytes after it belong to the next
  // request.
  const PublishBody body = ParsePublishBody(following.substr(0, static_cast<size_t>(bodyBytes)));
  if (!body.valid) {
    Respond(c, PlainStatusResponse(400, "Bad Request", "Bad Request: " + body.error + "\r\n"));
    return;
  }
  const PublishedInfo* info =
      schedule_.Publish({clock_(), localTime_(), EpochMilliseconds()}, body.text, body.idText);
  // A null result means the ID is already taken and is answered as a conflict.
  if (!info) {
    Respond(c, PlainStatusResponse(409, "Conflict", "Conflict: an info with ID=" + body.idText + " exists\r\n"));
    return;
  }
  ++counters_.publishedViaEndpoint;
  Respond(c, PlainTextResponse("ID=" + info->idText + "\r\n"));
  CountPublished(*info);
  // The new info may already be pending for held or subscribed connections, which are tried now
  // rather than on the next Tick.
  WakeWaiting();
}

void SimCore::CountPublished(const PublishedInfo& info) {
  ++counters_.published;
  InfoTally& tally = counters_.infos[info.id];
  tally.idText = info.idText;
  // publishedAt is stored as seconds since this core was made.
  tally.publishedAt = info.publishedAt - start_;
  tally.publishedEpochMs = info.publishedEpochMs;
}

void SimCore::HandleAnswer(SimConnection& c, std::string_view query) {
  if (const PublishedInfo* info = schedule_.Find(AnswerInfoId(query)))
    ++counters_.infos[info->id].answers;
  else
    ++counters_.unknownAnswers;
  Respond(c, PlainTextResponse("OK"));
}

void SimCore::HandleLogin(SimConnection& c, RequestKind kind, const std::string& path, const std::string& query,
                          const std::string& cookie) {
  const std::string origin = ServerOrigin(c.localAddress, c.localPort);
  if (kind == RequestKind::LoginLink) {
    // A login link starts a new session, replacing any earlier one on this connection; every later
    // login step is checked against it.
    c.session = NewLoginSession(random_);
    c.hasSession = true;
    Respond(c, LoginLinkResponse(c.session, origin));
    return;
  }
  // Every later step must bring back the cookies issued on this connection.
  if (!c.hasSession || !CookieMatches(cookie, c.session)) ++counters_.cookieMismatches;
  switch (kind) {
    case RequestKind::LoginForm:
      if (!c.hasSession || !FormValueMatches(query, c.session)) ++counters_.tokenMismatches;
      Respond(c, LoginFormResponse(c.session, origin));
      break;
    case RequestKind::ConfigScript:
      if (!c.hasSession || !ConfigTokenMatches(path, c.session)) ++counters_.tokenMismatches;
      Respond(c, ConfigScriptResponse(c.session, origin));
      break;
    default:  // ConfigPage
      if (!c.hasSession || !ConfigPageMatches(path, c.session)) ++counters_.tokenMismatches;
      Respond(c, PlainPageResponse("Configuration"));
      break;
  }
}

bool SimCore::SendPending(SimConnection& c) {
  // A connection on its way out takes no more lines: counting them would report infos as
  // delivered that never left.
  if (c.closed || c.closing) return false;
  // An unbound connection, or a key the registry no longer finds, has nothing pending.
  const SimClient* client = c.bound ? registry_.Get(c.clientKey) : nullptr;
  if (!client) return false;
  const RegistrationBody body = BuildRegistrationBody(*client, schedule_, bodyConfig_);
  if (body.text.empty()) return false;
  // Delivery is counted per info when the lines are handed to output, not when the client
  // acknowledges them.
  for (uint64_t id : body.deliveredIds) ++counters_.infos[id].delivered;
  Respond(c, PlainTextResponse(body.text));
  return true;
}

void SimCore::Respond(SimConnection& c, std::string text) {
  if (c.closed || c.closing) return;
  // A dripping connection adds the text to its pending bytes, which Drip releases a byte at a
  // time.
  if (c.dripping) {
    if (c.dripEndless) return;  // the endless header swallows everything after it
    c.dripPending += text;
    dripping_.insert(&c);
    return;
  }
  // closing is set before the send, so any response decided later on this connection is dropped.
  if (c.closeAfterResponse) {
    c.closing = true;
    output_.Send(c, std::move(text), SendMode::ThenClose);
    return;
  }
  output_.Send(c, std::move(text), SendMode::Plain);
}

void SimCore::Tick() {
  std::lock_guard<std::mutex> lock(lock_);
  const double now = clock_();
  // The schedule reports what it published and canceled at this step; both are counted before
  // waiting connections are woken.
  const InfoSchedule::Step step = schedule_.Advance(now, localTime_, EpochMilliseconds());
  for (uint64_t id : step.published) CountPublished(*schedule_.Find(id));
  for (uint64_t id : step.canceled) {
    ++counters_.canceled;
    counters_.infos[id].canceled = true;
  }
  // Wakes only when something changed, so an idle tick does not scan every waiting connection.
  if (!step.Empty()) WakeWaiting();
  ExpireHolds(now);
  Drip(now);
}

void SimCore::WakeWaiting() {
  // Iterates a copy because connections that get their lines are erased from waiting_ inside the
  // loop.
  const std::vector<SimConnection*> waiting(waiting_.begin(), waiting_.end());
  for (SimConnection* c : waiting) {
    // Read before sending, because it decides the counter: a held one counts as answered with
    // infos, a subscribed one as pushed.
    const bool held = c->wait == SimWait::Held;
    if (!SendPending(*c)) continue;
    c->wait = SimWait::None;
    waiting_.erase(c);
    if (held)
      ++counters_.answeredInfos;
    else
      ++counters_.pushed;
  }
}

void SimCore::ExpireHolds(double now) {
  // The queue is in deadline order, so popping stops at the first entry still in the future.
  while (!holdQueue_.empty() && holdQueue_.front().deadline <= now) {
    const HeldEntry entry = holdQueue_.front();
    holdQueue_.pop_front();
    // Entries of connections that closed, were answered or began a newer hold are dropped:
    // membership is checked before any dereference, and the ticket tells an old hold from the
    // current one.
    if (!waiting_.count(entry.connection)) continue;
    SimConnection& c = *entry.connection;
    if (c.wait != SimWait::Held || c.holdTicket != entry.ticket) continue;
    ++counters_.holdExpired;
    ++counters_.answeredOk;
    c.wait = SimWait::Subscribed;  // the client reads on after "OK": later infos are pushed
    Respond(c, PlainTextResponse("OK"));
  }
}

void SimCore::Drip(double now) {
  const std::vector<SimConnection*> dripping(dripping_.begin(), dripping_.end());
  for (SimConnection* c : dripping) {
    // One chunk at a time per connection: the next waits until Written reports the last one and
    // dripMs has passed.
    if (c->dripInFlight || now < c->nextDripAt) continue;
    std::string chunk;
    if (c->dripPos < c->dripPending.size()) {
      // A normal drip sends 1 byte; an endless header sends the rest of its pending start at once.
      // With "OK" pending and dripMs 10, "O" leaves, then "K" at least 10 ms later, and the buffer
      // is cleared.
      const size_t n = c->dripEndless ? c->dripPending.size() - c->dripPos : 1;
      chunk = c->dripPending.substr(c->dripPos, n);
      c->dripPos += n;
      if (c->dripPos == c->dripPending.size()) {
        c->dripPending.clear();
        c->dripPos = 0;
      }
    } else if (c->dripEndless) {
      chunk = EndlessHeaderLine(c->endlessLines++);
    } else {
      continue;
    }
    c->dripInFlight = true;
    c->nextDripAt = now + options_.dripMs / 1000.0;
    output_.Send(*c, std::move(chunk), SendMode::Drip);
  }
}

SimCounters SimCore::Snapshot() {
  std::lock_guard<std::mutex> lock(lock_);
  // clients is read from the registry at snapshot time rather than counted along the way.
  SimCounters copy = counters_;
  copy.clients = registry_.Count();
  return copy;
}
