#include "driver/RequestComposer.h"

#include <cassert>
#include <charconv>
#include <shared_mutex>

#include "driver/ClientRecords.h"
#include "driver/InfoAnswers.h"
#include "driver/UrlEncode.h"
#include "driver/UserIdText.h"
#include "platform/Guid.h"

namespace {
const char kCrLf[] = "\r\n";

// Room for the head's fixed parts around the path: request line, fields, port digits.
constexpr size_t kHeadRoom = 170;

// The head after the request line's path: the rest of the request line and the fields.
void AppendHeadAfterPath(std::string& out, const TDriverState& state, const std::string& host,
                         const std::string& cookie) {
  out.append(" HTTP/1.1").append(kCrLf);
  out.append("Accept: Accept: */*").append(kCrLf);
  out.append("User-Agent: Brannock Vanelink").append(kCrLf);
  char port[8];
  const auto digits = std::to_chars(port, port + sizeof port, state.Settings.ServerPort);
  out.append("Host: ").append(host).append(":").append(port, static_cast<size_t>(digits.ptr - port)).append(kCrLf);
  out.append("Connection: Keep-Alive").append(kCrLf);
  out.append("Cache-Control: no-cache").append(kCrLf);
  if (!cookie.empty()) out.append("Cookie: ").append(cookie).append(kCrLf);
}

// At least what AppendRegistrationPath writes for rec: every encoded byte three at most.
size_t RegistrationPathBound(const TDriverState& state, const TChannelData& rec) {
  // 20: the user number's digits at most; 38: the GUID's text.
  return 128 + 20 +
         3 * (state.Settings.UserNameBase.size() + state.Settings.ComputerNameBase.size() + 38 +
              state.Settings.DomainBase.size() + rec.OliList.size() + rec.AcList.size() + rec.IdList.size());
}

void AppendRegistrationPath(std::string& path, const TDriverState& state, const TChannelData& rec) {
  path.append("/ClientRegister?VER=").append(rec.Version);
  path.append("&UID=");
  AppendUserIdUrlEncoded(path, state.Settings.UserNameBase, rec.UserNumber);
  path.append("&CID=");
  AppendUrlEncoded(path, state.Settings.ComputerNameBase);
  path.append("&GUID=");
  // The registry form with its braces and dashes already encoded.
  platform::AppendGuidText(path, rec.Guid, "%7B", "%2D", "%7D");
  path.append("&Domain=");
  AppendUrlEncoded(path, state.Settings.DomainBase);
  path.append("&OLI=");
  AppendUrlEncoded(path, rec.OliList);
  // CV and CH are sent, always empty: a client has never had anything to put there, and
  // every info response emptied them anyway.
  path.append("&CV=");
  path.append("&CH=");
  path.append("&AC=");
  AppendUrlEncoded(path, rec.AcList);
  path.append("&ID=");
  AppendUrlEncoded(path, rec.IdList);
}

// The path of the record's next request, appended to out; the caller holds ClientLock.
void AppendNextPath(std::string& out, const TDriverState& state, const TChannelData& rec) {
  if (state.Settings.LoginLinkMode) {
    if (rec.LoginLink == TLoginLinkState::Link)
      out.append(state.Settings.LoginLink);
    else if (rec.LoginTexts)
      out.append(rec.LoginTexts->CurrentPath);
    return;
  }
  AppendRegistrationPath(out, state, rec);
}

// "Get ", the record's next path (none without a record), the head and the empty line: the
// whole request in one string, sized once. The caller holds ClientLock.
std::string ComposeNextRequest(const TDriverState& state, const TChannelData* rec, const std::string& host,
                               const std::string& cookie) {
  std::string out;
  out.reserve(kHeadRoom + host.size() + cookie.size() + (rec ? RegistrationPathBound(state, *rec) : 0));
  out.append("Get ");
  if (rec) AppendNextPath(out, state, *rec);
  AppendHeadAfterPath(out, state, host, cookie);
  out.append(kCrLf);
  return out;
}
}  // namespace

std::string BuildRequestHeader(const TDriverState& state, const std::string& path, const std::string& host,
                               const std::string& cookie) {
  std::string out;
  out.reserve(path.size() + host.size() + cookie.size() + kHeadRoom);
  out.append("Get ").append(path);
  AppendHeadAfterPath(out, state, host, cookie);
  return out;
}

std::string RegistrationPath(const TDriverState& state, const TChannelData& rec) {
  std::string path;
  path.reserve(RegistrationPathBound(state, rec));
  AppendRegistrationPath(path, state, rec);
  return path;
}

std::string BuildRequestPath(TDriverState& state, IDnChannel* channel) {
  std::shared_lock<TClientLock> read(state.ClientLock);
  std::string path;
  if (const TChannelData* rec = FindClient(state, channel)) {
    path.reserve(RegistrationPathBound(state, *rec));
    AppendNextPath(path, state, *rec);
  }
  return path;
}

std::string BuildFirstRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                              uint64_t connectedMicros) {
  std::shared_lock<TClientLock> read(state.ClientLock);
  TChannelData* rec = FindClient(state, channel);
  if (rec) {
    rec->ConnectedMicros = connectedMicros;
    NoteEstablished(state, *rec);
  }
  return ComposeNextRequest(state, rec, host, std::string());
}

std::string BuildNextRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                             const std::string& cookie) {
  std::shared_lock<TClientLock> read(state.ClientLock);
  return ComposeNextRequest(state, FindClient(state, channel), host, cookie);
}

std::string BuildNextRequest(const TDriverState& state, const TChannelData& rec, const std::string& cookie) {
  assert(state.ClientLock.IsHeldByCurrentThread());
  return ComposeNextRequest(state, &rec, *rec.Host, cookie);
}

std::string BuildAnswerRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                               const std::string& infoId) {
  return BuildRequestHeader(state, BuildAnswerPath(state, channel, infoId), host, infoId) + kCrLf;
}
