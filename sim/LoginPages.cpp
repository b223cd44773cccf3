/*
 * Builds the pages of the login-link dialogue and checks what clients send back against one
 * LoginSession. NewLoginSession draws the two cookie ids and the form value from a caller's random
 * engine. The response functions put those values into cookies, the hidden form field and the
 * script target, and the match functions compare what comes back with the same session, so one
 * session must be kept across every step of a dialogue.
 */
#include "sim/LoginPages.h"

#include <vector>

#include "platform/Sockets.h"
#include "sim/HttpResponseText.h"
#include "sim/QueryText.h"

namespace {
// Each character is drawn uniformly from 36 letters and digits, so a token never holds a blank,
// comma, semicolon or quote, which clients treat as separators when they cut cookies and
// attributes; 24 characters give 36^24 possible ids.
std::string RandomToken(std::mt19937_64& random, size_t length) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string out(length, ' ');
  for (char& c : out) c = kAlphabet[pick(random)];
  return out;
}

// Only blanks are removed, not tabs or other control characters, which suits the "; " separator
// between cookies.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The target ends in a quote and ";" so the two characters clients cut off are exactly those; both
// form responses share it, so they lead to the same main.html.
std::string RedirectScript(const LoginSession& session, const std::string& origin) {
  return "<script>\r\nwindow.location.href=\"" + origin + "/Config/" + session.infoId + "/main.html\";\r\n</script>\r\n";
}
}  // namespace

LoginSession NewLoginSession(std::mt19937_64& random) {
  return LoginSession{RandomToken(random, 24), RandomToken(random, 24), RandomToken(random, 32)};
}

std::string ServerOrigin(const std::string& address, uint16_t port) {
  return "http://" + platform::UrlHost(address) + ":" + std::to_string(port);
}

std::string LoginLinkResponse(const LoginSession& session, const std::string& origin) {
  const std::string body =
      "<html><head><title>Login</title></head><body>\r\n"
      "<form method=\"post\" action=\"" + origin + "/Login\">\r\n"
      "<input type=\"hidden\" name=\"SideParams\" value=\"" + session.formValue + "\">\r\n"
      "</form>\r\n</body></html>\r\n";
  return HtmlResponse(body, {"Set-Cookie: FILTERSESSIONID=" + session.filterId + "; path=/",
                             "Set-Cookie: INFOSESSIONID=" + session.infoId + "; path=/"});
}

std::string LoginFormResponse(const LoginSession& session, const std::string& origin) {
  return HtmlResponse("<html><head><title>Welcome</title></head><body>\r\n" + RedirectScript(session, origin) +
                      "</body></html>\r\n");
}

std::string ConfigScriptResponse(const LoginSession& session, const std::string& origin) {
  return HtmlResponse("<html><head><title>Configuration</title></head><body>\r\n" + RedirectScript(session, origin) +
                      "</body></html>\r\n");
}

std::string PlainPageResponse(std::string_view title) {
  std::string body = "<html><head><title>";
  body += title;
  body += "</title></head><body>";
  body += title;
  body += "</body></html>\r\n";
  return HtmlResponse(body);
}

// Parts are split at ';' and trimmed; only the first FILTERSESSIONID and the first INFOSESSIONID
// count, and names are compared with case. For "INFOSESSIONID=b; x=1; FILTERSESSIONID=a" the parts
// are taken in turn, x=1 is ignored, and the result is true when the session holds filterId "a"
// and infoId "b".
bool CookieMatches(std::string_view cookieHeader, const LoginSession& session) {
  std::string filter, info;
  bool filterSeen = false, infoSeen = false;
  size_t pos = 0;
  while (pos <= cookieHeader.size()) {
    size_t end = cookieHeader.find(';', pos);
    if (end == std::string_view::npos) end = cookieHeader.size();
    const std::string_view part = Trim(cookieHeader.substr(pos, end - pos));
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view name = part.substr(0, eq);
      const std::string_view value = part.substr(eq + 1);
      if (name == "FILTERSESSIONID" && !filterSeen) {
        filter = std::string(value);
        filterSeen = true;
      } else if (name == "INFOSESSIONID" && !infoSeen) {
        info = std::string(value);
        infoSeen = true;
      }
    }
    // The loop runs while pos <= size, so a trailing empty part is read once; after the last part
    // pos becomes size + 1 and the loop ends.
    pos = end + 1;
  }
  return filterSeen && infoSeen && filter == session.filterId && info == session.infoId;
}

bool FormValueMatches(std::string_view query, const LoginSession& session) {
  return QueryValue(ParseQuery(query), "SideParams") == session.formValue;
}

bool ConfigTokenMatches(std::string_view path, const LoginSession& session) {
  // "/Config" + token + "/"
  if (path.size() < 8 || path.back() != '/') return false;
  // The token lies between the seven characters of "/Config" and the final '/': for "/ConfigXY/"
  // (size 10) it is substr(7, 2), "XY".
  const std::string_view token = path.substr(7, path.size() - 8);
  return token.size() == kConfigTokenPrefix.size() + session.infoId.size() &&
         token.substr(0, kConfigTokenPrefix.size()) == kConfigTokenPrefix &&
         token.substr(kConfigTokenPrefix.size()) == session.infoId;
}

bool ConfigPageMatches(std::string_view path, const LoginSession& session) {
  // "/Config/" + info id + "/..."
  if (path.size() < 8) return false;
  // The first eight characters are skipped without being read, taken as the "/Config/" prefix that
  // ClassifyRequest tests; the info id must then be followed by a '/'.
  const std::string_view rest = path.substr(8);
  const size_t slash = rest.find('/');
  return slash != std::string_view::npos && rest.substr(0, slash) == session.infoId;
}
