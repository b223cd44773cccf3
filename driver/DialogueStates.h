// Where a client stands in its dialogue with the server. Each dialogue has its own states;
// a run uses one dialogue for every client (LoginLinkMode), so a record uses only one of
// the two fields that hold them. A byte each: they sit in every client's record.
#pragma once
#include <cstdint>

// The registration dialogue: register, get "OK" or infos, acknowledge them by registering
// again, or answer the last info first.
enum class TRegistrationState : uint8_t {
  Registering,  // the next "OK" is the reply to a registration: the client waits on
  AnswerSent,   // an answer to an info was sent: its "OK" is followed by a new registration
};

// The login-link dialogue walks link -> form action -> configuration page -> the page the
// page's script redirects to; the state is the path the client's next request goes to.
enum class TLoginLinkState : uint8_t {
  Link,            // the configured login link; its reply brings the cookies and the form
  FormAction,      // the form's action
  ConfigPage,      // the configuration page; its reply is a script that redirects
  ScriptRedirect,  // where the script leads; every reply from here on counts as OK
};
