/*
 * Builds the status lines the front ends show from client figures and lost-connection counts;
 * ClientFiguresText reuses LostCausesText for its causes in parentheses.
 */
#include "driver/ClientFigures.h"

std::string EstablishedText(const TClientFigures& c) {
  std::string text = "Connected: " + std::to_string(c.Established) + " in " +
                     std::to_string(c.AllEstablishedMs ? *c.AllEstablishedMs : c.SinceStartMs) + " ms";
  if (c.Connecting > 0) text += ", " + std::to_string(c.Connecting) + " connecting";
  return text;
}

std::string LostCausesText(const TLostConnections& lost) {
  std::string text;
  const auto add = [&text](const std::string& cause, uint32_t count) {
    // Zero counts are left out, so with only reset 2 and no socket 12 the text is "reset 2, no
    // socket 12".
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += cause + " " + std::to_string(count);
  };
  add("connect refused", lost.ConnectRefused);
  add("connect timeout", lost.ConnectTimedOut);
  add("reset", lost.Reset);
  add("closed by server", lost.ClosedByServer);
  add("bad header", lost.BadHeader);
  add("reply timeout", lost.ReplyTimeout);
  add("bind failed", lost.BindFailed);
  add("no socket", lost.NoSocket);
  add("tls failed", lost.TlsFailed);
  // Per-code counts follow the fixed causes in the order their containers give; the colon yields
  // "HTTP 503: 7".
  for (const auto& [code, count] : lost.HttpStatusByCode) add("HTTP " + std::to_string(code) + ":", count);
  for (const auto& [code, count] : lost.OtherByCode) add("error " + std::to_string(code) + ":", count);
  // The text is "none" only when every count, per-code ones included, is zero.
  return text.empty() ? "none" : text;
}

std::string ClientFiguresText(const TClientFigures& clients, const TLostConnections& lost, uint64_t unnamedInfos) {
  std::string text = "Established: " + std::to_string(clients.Established) +
                     ", connecting: " + std::to_string(clients.Connecting) +
                     ", lost: " + std::to_string(lost.Total());
  // The cause list appears only when something was lost, so a clean run ends with "lost: 0,
  // unnamed infos: 0".
  if (lost.Total() > 0) text += " (" + LostCausesText(lost) + ")";
  return text + ", unnamed infos: " + std::to_string(unnamedInfos);
}
