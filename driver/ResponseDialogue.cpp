#include "driver/ResponseDialogue.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/ClientRecords.h"
#include "driver/NameValueLines.h"
#include "driver/RequestComposer.h"
#include "driver/TextLines.h"

namespace {

// Every character of text that is one of breakers becomes a line break, and the result is
// read as name=value lines.
TTextList LinesBrokenAt(std::string text, const char* breakers) {
  for (char& c : text)
    for (const char* b = breakers; *b; ++b)
      if (c == *b) c = '\n';
  return SplitLines(text);
}

// text without its first character and its last two: what is left of "value"> between the
// quotes and the closing bracket.
std::string InnerOfQuoted(const std::string& text) {
  return text.size() >= 3 ? text.substr(1, text.size() - 3) : std::string();
}

// text without its last two characters.
std::string WithoutLastTwo(const std::string& text) {
  return text.size() >= 2 ? text.substr(0, text.size() - 2) : std::string();
}

// The form's action path: the action URL after ":<port>", or, when the port does not occur,
// the URL from the character at position length(":<port>") (counted from 1) on.
std::string ActionPath(const std::string& action, uint16_t port) {
  const std::string marker = ":" + std::to_string(port);
  const size_t at = action.find(marker);
  const size_t from = at == std::string::npos ? marker.size() - 1 : at + marker.size();
  return from < action.size() ? action.substr(from) : std::string();
}

// Which replies time the server's answer (the Reply distribution): only those to requests the
// server answers at once and whose request the driver can tell:
// - an answer request's "OK" (the client is at AnswerSent), timed from the answer's send;
// - in login-link mode, the login link's reply (the request sent as the connect completed).
// Registrations are left out: a server that holds registrations answers one only when an
// info comes or the hold ends, and the reply does not say which happened, so its time would
// be the hold's. The later login-link steps are left out too: the form action is requested
// twice in a row and the replies follow the states one step behind, so a reply cannot be
// paired with its request. A registration's first reply still counts in FirstReply.

// A client's first reply: counted once per record with its tick, so a report can tell how
// long it took until every client had been answered, and timed from its connect. The caller
// holds the write lock.
void NoteFirstReply(TDriverState& state, TDriverCounters& c, TChannelData* rec, uint64_t now) {
  if (!rec || rec->Replied) return;
  rec->Replied = true;
  NoteReplied(state, *rec);
  c.FirstReplyCount += 1;
  c.LastFirstReplyTick = state.Clock.Tick();
  if (rec->ConnectedMicros != 0) state.Latency.FirstReply.Record(MicrosSince(rec->ConnectedMicros, now));
}

// What a reply leaves the client to do once the lock is let go: send the requests built
// under it (in order), or wait for the next reply. Sending after the hold keeps the send
// system call out of the one lock over every client.
struct TNextStep {
  // At most two: the login link's reply is answered twice. Kept in place, not in a vector
  // made for every reply.
  std::array<std::string, 2> Requests;
  size_t Count = 0;
  void Add(std::string request) { Requests.at(Count++) = std::move(request); }
  void Run(TDialogueContext& ctx, IDnChannel* channel) {
    if (Count == 0) {
      ctx.Transport.Wait(channel);
      return;
    }
    for (size_t i = 0; i < Count; ++i) ctx.Transport.Send(channel, std::move(Requests[i]));
  }
};

// The login-link dialogue: link -> form action -> configuration page -> script redirect ->
// plain replies. Every reply is followed by a graceful close from the caller.
bool HandleLoginLinkResponse(TDialogueContext& ctx, IDnChannel* channel, uint32_t len, const std::string& body,
                             const std::string& headerText) {
  TDriverState& state = ctx.State;
  const uint64_t now = MicrosBefore(state.Clock.Micros(), ctx.ArrivedAgoMicros);
  TNextStep next;
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    TDriverCounters& c = ctx.Counters;
    c.InfoCount += 1;
    c.GotCount += 1;
    c.GotBytes += len;
    c.InfoBytes += len;
    TChannelData* rec = FindClient(state, channel);
    if (!rec) return false;
    NoteFirstReply(state, c, rec, now);
    // Made once per client, at its first login-link reply; only this dialogue needs the texts.
    if (!rec->LoginTexts) rec->LoginTexts = std::make_unique<TLoginLinkTexts>();
    TLoginLinkTexts& texts = *rec->LoginTexts;
    switch (rec->LoginLink) {
      case TLoginLinkState::Link: {
        if (rec->ConnectedMicros != 0) state.Latency.Reply.Record(MicrosSince(rec->ConnectedMicros, now));
        rec->LoginLink = TLoginLinkState::FormAction;
        const TTextList cookies = LinesBrokenAt(headerText, " ,;");
        const std::string filterSession = ValueOfName(cookies, "FILTERSESSIONID");
        const std::string infoSession = ValueOfName(cookies, "INFOSESSIONID");
        texts.Cookie = "FILTERSESSIONID=" + filterSession + "; INFOSESSIONID=" + infoSession;
        // The server's configuration pages live under "/Config" followed by this fixed prefix
        // and the client's INFOSESSIONID; the prefix is the server's, not a secret of ours.
        texts.ConfigToken = "kzmrdtqo" + infoSession;
        const TTextList form = LinesBrokenAt(body, " ");
        std::string action = ActionPath(InnerOfQuoted(ValueOfName(form, "action")), state.Settings.ServerPort);
        action += "?SideParams=";
        texts.CurrentPath = action + InnerOfQuoted(ValueOfName(form, "value"));
        // The link's reply is answered twice with the same request; the server has always
        // seen this pair.
        next.Add(BuildNextRequest(state, *rec, texts.Cookie));
        next.Add(next.Requests[0]);
        break;
      }
      case TLoginLinkState::FormAction:
        rec->LoginLink = TLoginLinkState::ConfigPage;
        texts.CurrentPath = "/Config" + texts.ConfigToken + "/";
        next.Add(BuildNextRequest(state, *rec, texts.Cookie));
        break;
      case TLoginLinkState::ConfigPage: {
        rec->LoginLink = TLoginLinkState::ScriptRedirect;
        const TTextList script = LinesBrokenAt(body, " ");
        std::string href = ValueOfName(script, "window.location.href");
        const size_t at = href.find("/Config");
        if (at != std::string::npos) href = href.substr(at);
        texts.CurrentPath = WithoutLastTwo(href);
        next.Add(BuildNextRequest(state, *rec, texts.Cookie));
        break;
      }
      case TLoginLinkState::ScriptRedirect:
        c.OkBytes += len;
        c.OkCount += 1;
        break;
    }
  }
  next.Run(ctx, channel);
  return false;
}

// The registration dialogue: "OK" or info lines; infos are acknowledged by registering again,
// after answering the last one when answers are on. Everything a reply changes, and the text
// of the request it calls for, happen in one hold of the write lock: every hold of the one
// lock over all clients is a point where the workers queue.
bool HandleRegistrationResponse(TDialogueContext& ctx, IDnChannel* channel, uint32_t len, const std::string& body) {
  TDriverState& state = ctx.State;
  const bool isOk = TrimControls(body) == "OK";
  const bool sendAnswer = state.Settings.SendAnswer;
  TInfoResponse info;
  if (!isOk) info = ReadInfoResponse(state, body, ctx.ArrivedAgoMicros);
  const uint64_t now = isOk ? MicrosBefore(state.Clock.Micros(), ctx.ArrivedAgoMicros) : info.Micros;
  TNextStep next;
  bool goesOn = true;
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    TDriverCounters& c = ctx.Counters;
    if (isOk) {
      c.OkBytes += len;
      c.OkCount += 1;
    } else {
      c.InfoCount += 1;
      c.GotCount += 1;
      c.GotBytes += len;
      c.InfoBytes += len;
    }
    TChannelData* rec = FindClient(state, channel);
    NoteFirstReply(state, c, rec, now);
    if (!isOk) {
      // Infos for a client whose record has gone (the channel failed on another worker):
      // nothing to acknowledge, nothing more to do.
      if (!rec) return false;
      std::string lastId, status;
      ApplyInfoResponse(state, *rec, info, lastId, status);
      if (status != "OK") {
        if (sendAnswer && !lastId.empty()) {
          rec->Registration = TRegistrationState::AnswerSent;
          rec->AnswerSentMicros = state.Clock.Micros();
          next.Add(BuildAnswerRequest(state, channel, *rec->Host, lastId));
        } else {
          next.Add(BuildNextRequest(state, *rec, std::string()));
        }
      }
    } else if (!sendAnswer) {
      goesOn = false;
    } else if (rec && rec->Registration == TRegistrationState::AnswerSent) {
      rec->Registration = TRegistrationState::Registering;
      state.Latency.Reply.Record(MicrosSince(rec->AnswerSentMicros, now));
      next.Add(BuildNextRequest(state, *rec, std::string()));
    }
  }
  next.Run(ctx, channel);
  return goesOn;
}

}  // namespace

bool HandleResponse(TDialogueContext& ctx, IDnChannel* channel, const std::string& received, const std::string& body,
                    const std::string& headerText) {
  const uint32_t len = static_cast<uint32_t>(received.size() + body.size());
  if (ctx.State.Settings.LoginLinkMode) return HandleLoginLinkResponse(ctx, channel, len, body, headerText);
  return HandleRegistrationResponse(ctx, channel, len, body);
}
