// The login-link dialogue: the session the login path issues, the pages of each step, and
// the checks that what comes back is what was issued.
//
// The clients cut these pages in fixed ways: cookies are taken from the header after every
// blank, comma and semicolon became a line break; the form's action and hidden value lose
// their first character and their last two (a quote, then a quote and ">"); the script's
// target loses its last two (a quote and ";"). So each of those attributes is written last
// in its tag, without blanks inside.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

struct LoginSession {
  std::string filterId;   // FILTERSESSIONID cookie
  std::string infoId;     // INFOSESSIONID cookie
  std::string formValue;  // the form's hidden value, sent back as SideParams
};

// Clients put this before the info session id to form the configuration path's token.
inline constexpr std::string_view kConfigTokenPrefix = "kzmrdtqo";

LoginSession NewLoginSession(std::mt19937_64& random);

// "http://<address>:<port>" as the pages name the server.
std::string ServerOrigin(const std::string& address, uint16_t port);

// Answer to the login path: both cookies and a form posting to <origin>/Login.
std::string LoginLinkResponse(const LoginSession& session, const std::string& origin);
// Answer to /Login...: a page that leads on to the configuration page by script. Clients
// post the form twice and read the second answer as the configuration page's, so this page
// carries the same redirect.
std::string LoginFormResponse(const LoginSession& session, const std::string& origin);
// Answer to /Config<token>/: a script that leads to <origin>/Config/<info id>/main.html.
std::string ConfigScriptResponse(const LoginSession& session, const std::string& origin);
// Any later page.
std::string PlainPageResponse(std::string_view title);

// The Cookie header carries exactly the session's two cookies (in either order, blanks
// around the separator ignored, other cookies allowed).
bool CookieMatches(std::string_view cookieHeader, const LoginSession& session);
// The SideParams value of a /Login query is the session's form value.
bool FormValueMatches(std::string_view query, const LoginSession& session);
// /Config<prefix><info id>/ names the session.
bool ConfigTokenMatches(std::string_view path, const LoginSession& session);
// /Config/<info id>/... names the session.
bool ConfigPageMatches(std::string_view path, const LoginSession& session);
