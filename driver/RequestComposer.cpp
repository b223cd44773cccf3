#include "driver/RequestComposer.h"

#include <shared_mutex>

#include "driver/ClientRecords.h"
#include "driver/InfoAnswers.h"
#include "driver/UrlEncode.h"
#include "driver/UserIdText.h"
#include "platform/Guid.h"

namespace {
const char kCrLf[] = "\r\n";
}  // namespace

std::string BuildRequestHeader(const TDriverState& state, const std::string& path, const std::string& host,
                               const std::string& cookie) {
  std::string out;
  out.reserve(path.size() + host.size() + cookie.size() + 160);
  out.append("Get ").append(path).append(" HTTP/1.1").append(kCrLf);
  out.append("Accept: Accept: */*").append(kCrLf);
  out.append("User-Agent: Brannock Vanelink").append(kCrLf);
  out.append("Host: ").append(host).append(":").append(std::to_string(state.Settings.ServerPort)).append(kCrLf);
  out.append("Connection: Keep-Alive").append(kCrLf);
  out.append("Cache-Control: no-cache").append(kCrLf);
  if (!cookie.empty()) out.append("Cookie: ").append(cookie).append(kCrLf);
  return out;
}

std::string RegistrationPath(const TDriverState& state, const TChannelData& rec) {
  const std::string& userNameBase = state.Settings.UserNameBase;
  const std::string& computerName = state.Settings.ComputerNameBase;
  const std::string& domain = state.Settings.DomainBase;
  const std::string guid = platform::GuidText(rec.Guid);
  std::string path;
  // 20: the user number's digits at most.
  path.reserve(128 + 20 + 3 * (userNameBase.size() + computerName.size() + guid.size() + domain.size() +
                               rec.OliList.size() + rec.AcList.size() + rec.IdList.size()));
  path.append("/ClientRegister?VER=").append(rec.Version);
  path.append("&UID=");
  AppendUserIdUrlEncoded(path, userNameBase, rec.UserNumber);
  path.append("&CID=");
  AppendUrlEncoded(path, computerName);
  path.append("&GUID=");
  AppendUrlEncoded(path, guid);
  path.append("&Domain=");
  AppendUrlEncoded(path, domain);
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
  return path;
}

namespace {
// The path of the record's next request; the caller holds ClientLock.
std::string NextPathOf(const TDriverState& state, const TChannelData& rec) {
  if (state.Settings.LoginLinkMode) {
    if (rec.LoginLink == TLoginLinkState::Link) return state.Settings.LoginLink;
    return rec.LoginTexts ? rec.LoginTexts->CurrentPath : std::string();
  }
  return RegistrationPath(state, rec);
}
}  // namespace

std::string BuildRequestPath(TDriverState& state, IDnChannel* channel) {
  std::shared_lock<TClientLock> read(state.ClientLock);
  const TChannelData* rec = FindClient(state, channel);
  return rec ? NextPathOf(state, *rec) : std::string();
}

std::string BuildFirstRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                              uint64_t connectedMicros) {
  std::string path;
  {
    std::shared_lock<TClientLock> read(state.ClientLock);
    if (TChannelData* rec = FindClient(state, channel)) {
      rec->ConnectedMicros = connectedMicros;
      NoteEstablished(state, *rec);
      path = NextPathOf(state, *rec);
    }
  }
  return BuildRequestHeader(state, path, host, std::string()) + kCrLf;
}

std::string BuildNextRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                             const std::string& cookie) {
  return BuildRequestHeader(state, BuildRequestPath(state, channel), host, cookie) + kCrLf;
}

std::string BuildAnswerRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                               const std::string& infoId) {
  return BuildRequestHeader(state, BuildAnswerPath(state, channel, infoId), host, infoId) + kCrLf;
}
