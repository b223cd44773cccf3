// Helpers of the sim's tests: a client that keeps its lists with the load driver's own
// code, an output that records what the dialogue sends, and a clock the test moves.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "driver/InfoAcknowledgement.h"
#include "driver/TextLines.h"
#include "driver/UrlEncode.h"
#include "sim/SimConnection.h"

// One simulated client's lists, read and written as the load driver does.
struct ClientModel {
  std::string uid = "jdoe1";
  std::string guid = "{0A1B2C3D-0000-1111-2222-333344445555}";
  std::string oli, ac, ids = "0";
  TInfoList infos;

  std::string RegisterRequest() const {
    return "Get /ClientRegister?VER=3.8.6.0&UID=" + UrlEncode(uid) + "&CID=PC%2D1&GUID=" + UrlEncode(guid) +
           "&Domain=CORP&OLI=" + UrlEncode(oli) + "&CV=&CH=&AC=" + UrlEncode(ac) + "&ID=" + UrlEncode(ids) +
           " HTTP/1.1\r\nAccept: Accept: */*\r\nHost: 127.0.0.1:800\r\nConnection: Keep-Alive\r\n\r\n";
  }
  // Takes a body other than "OK" into the lists; false when it held only lists (the client
  // then waits). lastId is the id of the last info line.
  bool Take(const std::string& body, std::string& lastId) {
    TTextList lines = SplitLines(std::string(TrimControls(body)));
    oli = MergeCommaList(lines, "OffLineInfos", oli);
    ac = MergeCommaList(lines, "Channels", oli);
    if (lines.empty()) return false;
    ids = AcknowledgeInfos(infos, lines, ids, lastId, 1, "01.01.2027 00:00:00");
    return true;
  }
};

struct SentBytes {
  std::string bytes;
  SendMode mode;
};

class RecordingOutput : public SimOutput {
public:
  void Send(SimConnection& c, std::string bytes, SendMode mode) override { sent[&c].push_back({std::move(bytes), mode}); }
  void Reset(SimConnection& c) override { ++resets[&c]; }

  std::string AllBytes(SimConnection& c) {
    std::string out;
    for (auto& s : sent[&c]) out += s.bytes;
    return out;
  }
  std::map<SimConnection*, std::vector<SentBytes>> sent;
  std::map<SimConnection*, int> resets;
};

struct ParsedResponse {
  std::string head;
  std::string body;
};

// Cuts a byte stream into responses by their Content-Length; a cut-off tail is left out.
inline std::vector<ParsedResponse> SplitResponses(const std::string& stream) {
  std::vector<ParsedResponse> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    const size_t end = stream.find("\r\n\r\n", pos);
    if (end == std::string::npos) break;
    const std::string head = stream.substr(pos, end + 4 - pos);
    size_t length = 0;
    const size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    if (end + 4 + length > stream.size()) break;
    out.push_back({head, stream.substr(end + 4, length)});
    pos = end + 4 + length;
  }
  return out;
}
