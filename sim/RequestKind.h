// Which of the server's pages a request asks for, from its path alone.
#pragma once
#include <string_view>

enum class RequestKind {
  Register,      // /ClientRegister?...
  Answer,        // /saveanswerinifile?...
  LoginLink,     // the configured login path
  LoginForm,     // /Login... (the form's action)
  ConfigScript,  // /Config<token>/ (the page that redirects by script)
  ConfigPage,    // /Config/... (where the script leads)
  Page,          // anything else: a plain page
  Malformed,     // no request line the server can read
};
inline constexpr int kRequestKindCount = 8;

// Short names used in reports: "register", "answer", "login_link", "login_form",
// "config_script", "config_page", "page", "malformed".
std::string_view RequestKindName(RequestKind kind);

// Paths are compared without regard to case. The login path matches a path that ends with
// it, so a path typed with text before it (the clients send the login link exactly as
// typed) still leads to the login page; it is checked before the /Login prefix.
RequestKind ClassifyRequest(std::string_view path, std::string_view loginPath);
