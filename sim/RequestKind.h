// Which of the server's pages a request asks for: from its path alone, but for POST, which
// only the publish endpoint takes.
#pragma once
#include <string_view>

enum class RequestKind {
  Register,      // /ClientRegister?...
  Answer,        // /saveanswerinifile?...
  LoginLink,     // the configured login path
  LoginForm,     // /Login... (the form's action)
  ConfigScript,  // /Config<token>/ (the page that redirects by script)
  ConfigPage,    // /Config/... (where the script leads)
  Publish,       // any POST: /publish publishes an info, other paths are not found
  Page,          // anything else: a plain page
  Malformed,     // no request line the server can read
};
inline constexpr int kRequestKindCount = 9;

// Short names used in reports: "register", "answer", "login_link", "login_form",
// "config_script", "config_page", "publish", "page", "malformed".
std::string_view RequestKindName(RequestKind kind);

// Paths are compared without regard to case. The login path matches a path that ends with
// it, so a path typed with text before it (the clients send the login link exactly as
// typed) still leads to the login page; it is checked before the /Login prefix.
RequestKind ClassifyRequest(std::string_view path, std::string_view loginPath);
// The same, but a POST (any letter case, as clients write "Get") is a Publish request
// whatever its path.
RequestKind ClassifyRequest(std::string_view method, std::string_view path, std::string_view loginPath);
