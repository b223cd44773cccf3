// The run settings the driver copies from its front end at Start. Written only while no
// client exists, read by every thread afterwards.
#pragma once
#include <cstdint>
#include <string>

struct TDriverSettings {
  std::string UserNameBase;      // base of each client's user id
  std::string ComputerNameBase;  // computer name every client reports
  std::string DomainBase;        // domain every client reports
  bool LoginLinkMode = false;    // first request is LoginLink instead of the registration
  std::string LoginLink;         // path of the first request in login-link mode, as typed
  bool SendAnswer = false;       // answer the last info of every response that carries infos
  uint16_t ServerPort = 0;       // port text converted at Start, truncated to 16 bits
  uint32_t ReplyTimeOut = 0;     // seconds without reply bytes before a client is closed; 0 never
  std::string StampItem;         // the info-line item with the publish time in epoch ms; empty: none
};
