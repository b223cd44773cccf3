/*
 * Maps a request's method and path to the kind of page the server answers with, comparing without
 * regard to case and testing prefixes in a fixed order.
 */
#include "sim/RequestKind.h"

#include <strings.h>

#include <array>

namespace {
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ::strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}
// Indexed by the enum's value, so this order must match the order of RequestKind.
constexpr std::array<std::string_view, kRequestKindCount> kNames = {
    "register", "answer", "login_link", "login_form", "config_script", "config_page", "publish", "page", "malformed"};
}  // namespace

std::string_view RequestKindName(RequestKind kind) { return kNames[static_cast<size_t>(kind)]; }

RequestKind ClassifyRequest(std::string_view path, std::string_view loginPath) {
  // The length check makes the whole path equal the name: 15 is the length of "/ClientRegister",
  // 18 below that of "/saveanswerinifile".
  if (StartsWith(path, "/ClientRegister") && path.size() == 15) return RequestKind::Register;
  if (StartsWith(path, "/saveanswerinifile") && path.size() == 18) return RequestKind::Answer;
  if (!loginPath.empty() && EndsWith(path, loginPath)) return RequestKind::LoginLink;
  if (StartsWith(path, "/Login")) return RequestKind::LoginForm;
  // "/Config/" is tested before "/Config", so the page the script leads to is not taken for the
  // script; a bare "/Config" is a plain Page.
  if (StartsWith(path, "/Config/")) return RequestKind::ConfigPage;
  if (StartsWith(path, "/Config") && path.size() > 7) return RequestKind::ConfigScript;
  return RequestKind::Page;
}

RequestKind ClassifyRequest(std::string_view method, std::string_view path, std::string_view loginPath) {
  // Size 4 plus the prefix makes the method equal "POST" in any case.
  if (method.size() == 4 && StartsWith(method, "POST")) return RequestKind::Publish;
  return ClassifyRequest(path, loginPath);
}
