// The simulated server's request reading, fed the way its transport feeds it: arbitrary
// bytes on two connections are framed into heads by the engine's header reader, each head
// goes to SimCore::Request, the announced body is dropped from what follows, and time moves
// on between steps. Each head is also read by a plain reading of the request line, the
// headers and the query; every answer must be a response the clients can frame; the
// counters must add up.
//
// Input (FuzzedDataProvider): from the end, the options and per step the connection, the
// time step and whether it closes; from the front, the bytes of each step.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "engine/DnHttpRequest.h"
#include "engine/DnLineFramer.h"
#include "sim/HttpRequestHead.h"
#include "util/FastStrings.h"
#include "sim/QueryText.h"
#include "sim/SimCore.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Lines end at LF; a CR before it goes with it.
std::vector<std::string> Lines(const std::string& head) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

void CheckHead(const std::string& head, const HttpRequestHead& parsed) {
  const std::vector<std::string> lines = Lines(head);
  const std::string& requestLine = lines[0];
  const size_t first = requestLine.find(' '), last = requestLine.rfind(' ');
  const bool valid = first != std::string::npos && first > 0 && last != first &&
                     SameNoCase(requestLine.substr(last + 1, 5), "http/");
  FUZZ_CHECK(parsed.valid == valid, head);
  if (!valid) return;
  FUZZ_CHECK(parsed.method == requestLine.substr(0, first), head);
  FUZZ_CHECK(parsed.target == requestLine.substr(first + 1, last - first - 1), head);
  const size_t question = parsed.target.find('?');
  FUZZ_CHECK(parsed.path == parsed.target.substr(0, question), head);
  FUZZ_CHECK(parsed.query == (question == std::string::npos ? "" : parsed.target.substr(question + 1)), head);

  std::string cookie;
  bool cookieSeen = false;
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    if (!cookieSeen && SameNoCase(Trim(lines[i].substr(0, colon)), "cookie")) {
      cookie = Trim(lines[i].substr(colon + 1));
      cookieSeen = true;
    }
  }
  FUZZ_CHECK(parsed.cookie == cookie, head);
  FUZZ_CHECK(parsed.contentLength >= 0, head);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void CheckQuery(const std::string& query) {
  TQueryValues expected;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(pos, end - pos);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      expected.emplace_back(Decode(part.substr(0, eq)), eq == std::string::npos ? "" : Decode(part.substr(eq + 1)));
    }
    pos = end + 1;
  }
  FUZZ_CHECK(ParseQuery(query) == expected, query);
  for (const auto& [name, value] : expected) {
    std::string first;
    for (const auto& [n, v] : expected)
      if (SameNoCase(n, name)) {
        first = v;
        break;
      }
    FUZZ_CHECK(QueryValue(expected, name) == first, query);
  }
}

// The body length the engine's header reader waits for after this head.
int64_t ReaderContentLength(const std::string& head) {
  return ParseContentLength(ExtractWildcard("content-length:?\r\n", head, "?"));
}

// Every answer (but the faults that send no proper answer on purpose) is one response that
// the clients' header reader frames whole: status line, head and exactly the body announced.
class CheckingOutput : public SimOutput {
public:
  explicit CheckingOutput(FaultKind fault) : fault_(fault) {}
  void Send(SimConnection&, std::string bytes, SendMode mode) override {
    ++sends;
    if (mode == SendMode::Drip || fault_ == FaultKind::Garbage || fault_ == FaultKind::ShortBody) return;
    TDnLineFramer framer("\r\n\r\n", TDnReadHttpHeader::kMaxHeaderBytes, TDnReadHttpHeader::kMaxContentLength);
    FUZZ_CHECK(framer.Add(bytes.data(), bytes.size()) == TDnLineFramer::foComplete, bytes);
    FUZZ_CHECK(framer.Text().compare(0, 9, "HTTP/1.1 ") == 0, bytes);
    const std::string& head = framer.Text();
    const size_t field = head.find("\r\nContent-Length: ");
    FUZZ_CHECK(field != std::string::npos, bytes);
    FUZZ_CHECK(framer.Rest().size() == std::stoul(head.substr(field + 18)), bytes);
  }
  void Reset(SimConnection&) override { ++resets; }
  int sends = 0, resets = 0;

private:
  FaultKind fault_;
};

struct Peer {
  std::unique_ptr<SimConnection> connection = std::make_unique<SimConnection>();
  TDnLineFramer framer{"\r\n\r\n", TDnReadHttpHeader::kMaxHeaderBytes, TDnReadHttpHeader::kMaxContentLength};
  bool reading = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  SimOptions options;
  options.infoEverySeconds = 1;
  options.cancelAfterSeconds = 3;
  options.holdSeconds = 2;
  options.offlineInfos = {"off 1", "off2"};
  options.channels = {"ch,1"};
  options.delivery = in.ConsumeBool() ? DeliveryMode::Hold : DeliveryMode::OkThenPush;
  // Mostly well behaved; now and then one of the faults.
  const int fault = in.ConsumeIntegralInRange<int>(0, 2 * kFaultKindCount - 1);
  options.fault = fault < kFaultKindCount ? static_cast<FaultKind>(fault) : FaultKind::None;
  options.faultAfter = in.ConsumeIntegralInRange<uint32_t>(0, 3);

  double now = 100;
  CheckingOutput output(options.fault);
  SimCore core(options, output, [&now] { return now; }, [] { return std::string("06.12.2026 09:05:07"); }, 1);
  Peer peers[2];
  for (Peer& p : peers) core.Opened(*p.connection);
  uint64_t counted = 0;  // requests the dialogue must have counted
  uint64_t opened = 2;

  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    Peer& p = peers[in.ConsumeBool() ? 1 : 0];
    const double advance = in.ConsumeIntegralInRange<int>(0, 12) * 0.25;
    const bool closeAfter = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    std::string bytes = in.ConsumeRandomLengthString(512);
    SimConnection& c = *p.connection;

    while (p.reading && !bytes.empty()) {
      const TDnLineFramer::TOutcome outcome = p.framer.Add(bytes.data(), bytes.size());
      bytes.clear();
      if (outcome == TDnLineFramer::foNeedMore) break;
      const bool counts = !c.closed && !c.closing;
      if (outcome == TDnLineFramer::foTooLong) {
        core.Unreadable(c, p.framer.Text());
        counted += counts;
        p.reading = false;
        break;
      }
      const std::string head = p.framer.Text();
      const std::string rest = p.framer.Rest();
      p.framer.Reset();
      const HttpRequestHead parsed = ParseRequestHead(head);
      CheckHead(head, parsed);
      if (parsed.valid) CheckQuery(parsed.query);
      // What follows the head goes along, as the transport hands over its read-ahead: a
      // publish reads its body from it.
      const SimCore::RequestResult result = core.Request(c, head, rest);
      counted += counts;
      FUZZ_CHECK(result.bodyBytes == parsed.contentLength, head);
      // The dialogue and the reader that framed the head agree on the body's length.
      FUZZ_CHECK(result.bodyBytes == std::max<int64_t>(0, ReaderContentLength(head)),
                 head + " -> " + std::to_string(result.bodyBytes));
      if (!result.keepReading) {
        p.reading = false;
        break;
      }
      // The body the reader waited for is what the dialogue drops: the next head starts
      // right after it.
      const size_t body = static_cast<size_t>(std::max<int64_t>(result.bodyBytes, 0));
      FUZZ_CHECK(body <= rest.size(), head);
      bytes = rest.substr(body);
    }

    now += advance;
    core.Tick();
    if (closeAfter) {
      core.Closed(c);
      p = Peer();
      core.Opened(*p.connection);
      ++opened;
    }
  }
  for (Peer& p : peers) core.Closed(*p.connection);

  const SimCounters counters = core.Snapshot();
  FUZZ_CHECK(counters.open == 0 && counters.accepted == opened, "");
  FUZZ_CHECK(counters.TotalRequests() == counted, std::to_string(counters.TotalRequests()) + " vs " + std::to_string(counted));
  FUZZ_CHECK(counters.clients == 0, "");
  return 0;
}
