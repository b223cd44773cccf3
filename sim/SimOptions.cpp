/*
 * Reads vanehub-sim's command line into SimOptions. CLI11 binds every option to a string or a
 * flag, and only the options actually given (app.count) are converted and checked, so the others
 * keep SimOptions' defaults. The helpers below throw BadValue on bad text; a single catch turns it
 * into one line on err and exit code 2. Values are built in a local SimOptions and moved into the
 * caller's only after every check passes, so a failure leaves the caller's options as they were.
 */
#include "sim/SimOptions.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

#include "cli/CommandLine.h"
#include "cli/DurationText.h"
#include "driver/CommaList.h"

namespace {

// Thrown by the checks below; becomes the one line on err.
struct BadValue {
  // The option's name, its text as given, and the words shown after "expected" in the error line.
  std::string option;
  std::string value;
  std::string expected;
};

// A time as loadwright takes it ("1s", "500ms", "2m"; a bare number is seconds), in seconds.
double Seconds(const std::string& option, const std::string& text) {
  // The span's count is divided by 1000, so it is in milliseconds: "500ms" gives 0.5 and "2m"
  // gives 120.
  const auto span = ParseDuration(text);
  if (!span) throw BadValue{option, text, "a time such as 1s, 500ms or 2m; a bare number is seconds"};
  return static_cast<double>(span->count()) / 1000.0;
}

// from_chars reads a base-10 integer. The whole text must be consumed and the value must lie in
// [low, high]. So "", "12x", " 5" and "+5" fail, and so does a number too large for int64_t, which
// gives a nonzero ec.
int64_t Whole(const std::string& option, const std::string& text, int64_t low, int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || value < low || value > high)
    throw BadValue{option, text, "a whole number from " + std::to_string(low) + " to " + std::to_string(high)};
  return value;
}

// Each item is normalized before the duplicate check, so "::1" and "[::1]" count as the same
// address. A list that yields no item at all is refused.
std::vector<std::string> Addresses(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& item : ParseCommaList(text)) {
    const std::string address = LoopbackAddressText(item);
    if (address.empty())
      throw BadValue{"--address", text, "loopback addresses (127.x.x.x or ::1), comma separated"};
    for (const std::string& seen : out)
      if (seen == address) throw BadValue{"--address", text, "each address once"};
    out.push_back(address);
  }
  if (out.empty()) throw BadValue{"--address", text, "at least one loopback address"};
  return out;
}

}  // namespace

std::string LoopbackAddressText(const std::string& text) {
  in_addr addr{};
  if (::inet_pton(AF_INET, text.c_str(), &addr) == 1) return (ntohl(addr.s_addr) >> 24) == 127 ? text : std::string();
  std::string bare = text;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1 || !IN6_IS_ADDR_LOOPBACK(&v6)) return {};
  return "::1";
}


int ParseSimOptions(int argc, const char* const* argv, SimOptions& options, std::ostream& out, std::ostream& err) {
  CLI::App app{"vanehub-sim: a simulated notification server for load tests on loopback"};
  std::string address, port, duration, infoEvery, cancelAfter, delivery, hold, offline, channels, loginPath,
      fault, faultAfter, dripMs, reportEvery, workers, json, processes, metrics;
  bool reusePort = false;
  bool tls = false;
  std::string tlsCert, tlsKey, tlsDir;
  app.add_option("--address", address,
                 "loopback addresses to listen on (127.x.x.x or ::1), comma separated (default 127.0.0.1)");
  app.add_option("--port", port, "port to listen on; 0 picks a free one and prints it first (default 800)");
  app.add_option("--duration", duration, "run time, e.g. 20s, 500ms, 2m; 0 runs until interrupted (default 0)");
  app.add_option("--info-every", infoEvery, "time between published infos, e.g. 500ms; 0 publishes none (default 0)");
  app.add_option("--cancel-after", cancelAfter, "time after which an info is canceled; 0 never (default 0)");
  app.add_option("--delivery", delivery, "hold or ok-then-push (default hold)");
  app.add_option("--hold", hold, "time a registration is held in hold mode (default 30s)");
  app.add_option("--offline-infos", offline, "comma list sent as OffLineInfos with infos (default none)");
  app.add_option("--channels", channels, "comma list sent as Channels with infos (default none)");
  app.add_option("--login-path", loginPath, "path that starts the login-link dialogue (default /LoginLink)");
  app.add_option("--fault", fault,
                 "none, reset, stall, garbage, endless-header, short-body, drip or close (default none)");
  app.add_option("--fault-after", faultAfter, "requests answered normally per connection before the fault (default 0)");
  app.add_option("--drip-ms", dripMs, "milliseconds between dripped bytes (default 5)");
  app.add_option("--report-every", reportEvery, "time between report lines; 0 for none (default 10s)");
  app.add_option("--workers", workers, "engine worker threads (default 16)");
  app.add_option("--json", json, "write the JSON summary to FILE; - for standard output (default: its last line)")
      ->type_name("FILE");
  app.add_option("--processes", processes,
                 "server processes listening on the same port, the kernel spreading the connections over "
                 "them; the summary adds them up (default 1)");
  app.add_flag("--tls", tls, "speak TLS on every connection (TLS 1.2 and 1.3)");
  app.add_option("--tls-cert", tlsCert,
                 "PEM certificate chain for --tls (default: a self-signed one for the listen addresses and "
                 "localhost, made at start; its file and SHA-256 fingerprint are printed)")
      ->type_name("FILE");
  app.add_option("--tls-key", tlsKey, "PEM private key of --tls-cert")->type_name("FILE");
  app.add_option("--tls-dir", tlsDir,
                 "where the self-signed certificate and key are written (default ~/.local/state/vanehub-sim)")
      ->type_name("DIR");
  app.add_option("--metrics", metrics,
                 "serve the counters at http://ADDR:PORT/metrics in the Prometheus text format while the server "
                 "runs, e.g. 127.0.0.1:9101")
      ->type_name("ADDR:PORT");
  // How the first process starts the others; not for people.
  app.add_flag("--reuse-port", reusePort)->group("");
  // A non-negative code means parsing is over (help shown or bad option) and becomes the exit
  // code.
  if (const int code = ParseCommandLine(app, argc, argv, "vanehub-sim", out, err); code >= 0) return code;
  try {
    SimOptions o;
    if (app.count("--address")) o.addresses = Addresses(address);
    // The range check keeps the cast to uint16_t exact.
    if (app.count("--port")) o.port = static_cast<uint16_t>(Whole("--port", port, 0, 65535));
    if (app.count("--duration")) o.durationSeconds = Seconds("--duration", duration);
    if (app.count("--info-every")) o.infoEverySeconds = Seconds("--info-every", infoEvery);
    if (app.count("--cancel-after")) o.cancelAfterSeconds = Seconds("--cancel-after", cancelAfter);
    // Only these two exact words are accepted; case matters.
    if (app.count("--delivery")) {
      if (delivery == "hold")
        o.delivery = DeliveryMode::Hold;
      else if (delivery == "ok-then-push")
        o.delivery = DeliveryMode::OkThenPush;
      else
        throw BadValue{"--delivery", delivery, "hold or ok-then-push"};
    }
    if (app.count("--hold")) o.holdSeconds = Seconds("--hold", hold);
    if (app.count("--offline-infos")) o.offlineInfos = ParseCommaList(offline);
    if (app.count("--channels")) o.channels = ParseCommaList(channels);
    if (app.count("--login-path")) {
      // A request path holds no blank or control character, so such a path would never match.
      const bool plain = std::all_of(loginPath.begin(), loginPath.end(),
                                     [](char c) { return static_cast<unsigned char>(c) > 32 && c != 127; });
      if (loginPath.empty() || !plain)
        throw BadValue{"--login-path", loginPath, "a non-empty path without blanks or control characters"};
      o.loginPath = loginPath;
    }
    if (app.count("--fault")) {
      // An unknown word gives an empty result.
      const auto kind = ParseFaultKind(fault);
      if (!kind) throw BadValue{"--fault", fault, "none, reset, stall, garbage, endless-header, short-body, drip or close"};
      o.fault = *kind;
    }
    if (app.count("--fault-after"))
      o.faultAfter = static_cast<uint32_t>(Whole("--fault-after", faultAfter, 0, std::numeric_limits<uint32_t>::max()));
    // At least 1 ms, so a drip always pauses between bytes.
    if (app.count("--drip-ms")) o.dripMs = static_cast<uint32_t>(Whole("--drip-ms", dripMs, 1, 10000));
    if (app.count("--report-every")) o.reportEverySeconds = Seconds("--report-every", reportEvery);
    if (app.count("--workers")) o.workers = static_cast<int32_t>(Whole("--workers", workers, 1, 256));
    // An empty name is refused; "-" is the way to ask for standard output.
    if (app.count("--json")) {
      if (json.empty()) throw BadValue{"--json", json, "a file name, or - for standard output"};
      o.jsonPath = json;
    }
    if (app.count("--processes")) o.processes = static_cast<int32_t>(Whole("--processes", processes, 1, 64));
    // Several processes can only share the port with SO_REUSEPORT, so it is turned on by either
    // the hidden flag or a process count above one.
    o.reusePort = reusePort || o.processes > 1;
    // The certificate and key come as a pair. When only one is given, the error names the missing
    // one, with an empty value.
    if (app.count("--tls-cert") != app.count("--tls-key"))
      throw BadValue{app.count("--tls-cert") ? "--tls-key" : "--tls-cert", "", "--tls-cert and --tls-key together"};
    // A certificate or directory without --tls is refused. The error names --tls-cert when it was
    // given, else --tls-dir; --tls-key alone was already caught above.
    if ((app.count("--tls-cert") || app.count("--tls-dir")) && !tls)
      throw BadValue{app.count("--tls-cert") ? "--tls-cert" : "--tls-dir", app.count("--tls-cert") ? tlsCert : tlsDir,
                     "--tls with it"};
    o.tls = tls;
    o.tlsCert = tlsCert;
    o.tlsKey = tlsKey;
    o.tlsDir = tlsDir;
    if (app.count("--metrics")) {
      TMetricsAddress where;
      // A returned message means failure. A leading "expected " (9 characters) is cut, because the
      // error line adds its own "(expected ...)".
      if (auto why = ReadMetricsAddress(metrics, where))
        throw BadValue{"--metrics", metrics, why->rfind("expected ", 0) == 0 ? why->substr(9) : *why};
      // Each process counts only its own connections, and they cannot all listen on one port.
      if (o.processes > 1)
        throw BadValue{"--metrics", metrics, "no --processes with it: each process counts only its own connections"};
      o.metrics = where;
    }
    // Reached only when every check passed.
    options = std::move(o);
  } catch (const BadValue& bad) {
    err << "vanehub-sim: invalid value for " << bad.option << ": '" << bad.value << "' (expected " << bad.expected
        << ")\n";
    // Exit code 2 for any bad value.
    return 2;
  }
  // -1 tells the caller to go on with the parsed options.
  return -1;
}
