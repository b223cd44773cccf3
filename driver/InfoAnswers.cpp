/*
 * Builds the path of a client's answer request. It finds the channel's record under a read lock
 * and then composes a query: the answer file's name under the info's folder, a section made of the
 * domain, the computer name, the user id and 30 random characters, and eight values whose names
 * start with that section. An unknown channel gives an empty path, and so does any std::exception
 * raised while composing.
 */
#include "driver/InfoAnswers.h"

#include <exception>
#include <shared_mutex>

#include "driver/ClientRecords.h"
#include "driver/RandomText.h"
#include "driver/UrlEncode.h"
#include "driver/UserIdText.h"

namespace {

std::string ComposeAnswerPath(const TDriverState& state, const TChannelData& rec, const std::string& infoId) {
  const std::string& computerName = state.Settings.ComputerNameBase;
  const std::string& domain = state.Settings.DomainBase;
  const std::string& userNameBase = state.Settings.UserNameBase;
  std::string section = domain + "_" + computerName + "_";
  // The user id is appended straight onto section rather than built as a separate string first.
  AppendUserId(section, userNameBase, rec.UserNumber);
  section += "_" + RandomText(30);
  const std::string fileName = "Skyvane\\Script\\_Infos_\\" + infoId + "\\Answers.ini";
  const std::string date = platform::FormatDateTime("", state.Clock.Now(), state.Clock.LocaleFormats());

  // The section name starts lines 3 to 10 as it is; only its copy in line 2 is encoded.
  std::string path = "/saveanswerinifile?";
  path += "Filename=" + UrlEncode(fileName);
  path += "&Section=" + UrlEncode(section);
  path += "&" + section + "_Date=" + UrlEncode(date);
  path += "&" + section + "_Computername=" + UrlEncode(computerName);
  path += "&" + section + "_Username=";
  // The user id is encoded straight into path, matching the raw id that went into section.
  AppendUserIdUrlEncoded(path, userNameBase, rec.UserNumber);
  path += "&" + section + "_Domain=" + UrlEncode(domain);
  path += "&" + section + "_" + "AnswerFromTarnwell" + "=" + UrlEncode("Tarnwell");
  path += "&" + section + "_Log=";
  path += "&" + section + "_Lon=";
  path += "&" + section + "_OS=" + UrlEncode("Tarnwell");
  return path;
}

}  // namespace

std::string BuildAnswerPath(TDriverState& state, IDnChannel* channel, const std::string& infoId) {
  // A shared lock is enough because the record and the settings are only read while the path is
  // built.
  std::shared_lock<TClientLock> read(state.ClientLock);
  const TChannelData* rec = FindClient(state, channel);
  if (!rec) return {};
  // A thrown std::exception becomes an empty path, the same result as a channel without a record.
  try {
    return ComposeAnswerPath(state, *rec, infoId);
  } catch (const std::exception&) {
    return {};
  }
}
