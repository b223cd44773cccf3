// How a client cuts the login-link pages: the cookies from the header, the form's action and
// hidden value, and the script's target. Written here from the clients' rules so the sim's
// pages are checked against them.
#pragma once
#include <algorithm>
#include <string>

#include "driver/NameValueLines.h"
#include "driver/TextLines.h"

inline std::string Replaced(std::string text, const std::string& chars) {
  for (char& c : text)
    if (chars.find(c) != std::string::npos) c = '\n';
  return text;
}

// Middle of a value: without its first `front` and its last `back` characters.
inline std::string Inner(const std::string& value, size_t front, size_t back) {
  return value.size() >= front + back ? value.substr(front, value.size() - front - back) : std::string();
}

struct LoginCut {
  std::string cookie;       // the Cookie header value the client sends from now on
  std::string infoSession;  // INFOSESSIONID
  std::string formPath;     // path of the form request
};

inline LoginCut CutLoginLinkResponse(const std::string& header, const std::string& body, int serverPort) {
  LoginCut cut;
  const TTextList cookies = SplitLines(Replaced(header, " ,;"));
  const std::string f = ValueOfName(cookies, "FILTERSESSIONID");
  cut.infoSession = ValueOfName(cookies, "INFOSESSIONID");
  cut.cookie = "FILTERSESSIONID=" + f + "; INFOSESSIONID=" + cut.infoSession;
  const TTextList form = SplitLines(Replaced(body, " "));
  std::string action = Inner(ValueOfName(form, "action"), 1, 2);
  const std::string port = ":" + std::to_string(serverPort);
  const size_t at = action.find(port);
  action = at == std::string::npos ? action.substr(std::min(port.size() - 1, action.size())) : action.substr(at + port.size());
  cut.formPath = action + "?SideParams=" + Inner(ValueOfName(form, "value"), 1, 2);
  return cut;
}

// The path a client requests after reading a page as the configuration page.
inline std::string CutScriptTarget(const std::string& body) {
  std::string href = ValueOfName(SplitLines(Replaced(body, " ")), "window.location.href");
  const size_t at = href.find("/Config");
  if (at != std::string::npos) href = href.substr(at);
  return Inner(href, 0, 2);
}
