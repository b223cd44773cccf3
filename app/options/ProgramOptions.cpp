/*
 * Defines the command line with CLI11, then checks every value in a fixed order and fills
 * TProgramOptions and its Settings. It returns -1 when the program should go on; otherwise it
 * returns the exit code. That code is either the one ParseCommandLine gives, or 2 after a single
 * error line naming the first bad value. Raw option texts go into locals first and are converted
 * only after their checks pass. The shard step at the end, which runs once everything else is
 * known, divides the client count, the rates and the stages, and rewrites the user base.
 */
#include <charconv>
#include "app/options/ProgramOptions.h"

#include <cstdlib>
#include <fstream>
#include <ostream>

#include "app/options/ByteSizeText.h"
#include "app/options/LoadShapeText.h"
#include "cli/DurationText.h"
#include "app/options/SettingChecks.h"
#include "app/options/ToolkitOptions.h"
#include "cli/CommandLine.h"
#include "driver/HostIdentityText.h"
#include "driver/IntegerText.h"

namespace {

// One line naming the option and the value; the caller exits with 2.
int Invalid(std::ostream& err, const std::string& option, const std::string& value, const std::string& why) {
  // For example: "loadwright: invalid value 'x' for --port: <why>".
  err << "loadwright: invalid value '" << value << "' for " << option << ": " << why << "\n";
  return 2;
}

// The shard this console run is, from --shard, or else from the Indexed Job's index in the
// environment with the count from --shard-count or the environment; nothing when neither.
// Returns 2 after the one error line, else -1.
int ReadShardOptions(const CLI::App& app, const std::string& shardText, const std::string& shardCount,
                     std::optional<TShard>& shard, std::ostream& err) {
  // --shard takes precedence over the environment; --shard-count and the variables are then not
  // read.
  if (app.count("--shard")) {
    TShard s;
    if (auto why = ReadShard(shardText, s)) return Invalid(err, "--shard", shardText, *why);
    shard = s;
    return -1;
  }
  const char* index = std::getenv(kShardIndexVariable);
  // With neither --shard nor the index variable there is no shard. A lone --shard-count is still
  // refused, since nothing would use it.
  if (index == nullptr) {
    if (app.count("--shard-count")) {
      err << "loadwright: --shard-count needs the shard's index in " << kShardIndexVariable << " (or give --shard INDEX/COUNT)\n";
      return 2;
    }
    return -1;
  }
  TShard s;
  // The index may be 0; the count must be at least 1 (the second argument is the lowest value
  // allowed).
  if (auto why = ReadShardNumber(index, 0, s.Index)) return Invalid(err, kShardIndexVariable, index, *why);
  if (app.count("--shard-count")) {
    // A given --shard-count wins over the count variable.
    if (auto why = ReadShardNumber(shardCount, 1, s.Count)) return Invalid(err, "--shard-count", shardCount, *why);
  } else if (const char* count = std::getenv(kShardCountVariable)) {
    if (auto why = ReadShardNumber(count, 1, s.Count)) return Invalid(err, kShardCountVariable, count, *why);
  } else {
    err << "loadwright: " << kShardIndexVariable << " is set (" << index << ") but the shard count is not: give --shard-count or "
        << kShardCountVariable << "\n";
    return 2;
  }
  // For example, an index of 4 with a count of 4 is refused; 0 to 3 are accepted.
  if (s.Index >= s.Count)
    return Invalid(err, kShardIndexVariable, index, "the index must be below the shard count " + std::to_string(s.Count));
  shard = s;
  return -1;
}

}  // namespace

int ParseProgramOptions(int argc, const char* const* argv, TProgramOptions& options, std::ostream& out,
                        std::ostream& err) {
  CLI::App app{"Loadwright: plays thousands of notification clients against a server and shows how it copes.",
               "loadwright"};
  // Unknown arguments are kept in app.remaining() instead of failing the parse, so they can be
  // named below, or passed on to the window toolkit.
  app.allow_extras(true);
  app.footer("loadwright merge FILE... [--json OUT|-] merges the JSON reports of shards (see loadwright merge --help).");
  TSettingsValues& s = options.Settings;
  // Starts from the settings' count, so a run without -c or --stages keeps that default.
  std::string connections = s.ConnectionCount;
  // interval has a default, so it is checked on every run. The other locals stay empty unless
  // their option is given, and each is read only when app.count shows it was.
  std::string loginLink, duration, interval = "1s", replyTimeOut, maxHeld;
  std::string user, computer, domain, maxLost, minConnected, minDelivery, shardText, shardCount, processes, metrics;
  // Collects one text for each --max-p99 occurrence, in the order given.
  std::vector<std::string> maxP99;
  // These defaults are parsed only when --publish is given; without it, any of these options given
  // explicitly is refused further down.
  std::string publishUrl, publishBody, publishEvery = "2s", publishCount = "1", publishAfter, publishMethod = "POST";
  bool userGiven = false, computerGiven = false, domainGiven = false;
  std::string rampRate, tick, stages, churn;
  bool tlsInsecure = false;

  app.add_flag("--headless", options.Headless, "Run the console front end instead of the window");
  app.add_option("--server", s.ServerAddresses, "Server addresses or host names, comma separated: IPv4, IPv6 (::1 or [::1]) or names, "
                 "each name resolved once at the start, all its addresses taken in turn")
      ->type_name("TEXT");
  app.add_option("--source", s.SourceAddresses,
                 "Local addresses the clients connect from, in turn: IPv4 or IPv6 addresses and ranges, comma "
                 "separated, e.g. 127.0.1.1-127.0.1.50 or fd00::1-fd00::ff; a client takes a source of its "
                 "server address's family (default: the kernel picks)")
      ->type_name("LIST");
  app.add_option("--port", s.ServerPort, "Server port (default 800)")->type_name("TEXT");
  app.add_option("-c,--connections", connections, "Number of simultaneous clients (default 5000)")
      ->type_name("N");
  app.add_option("--login-link", loginLink, "Login-link mode: the path each client requests first")
      ->type_name("PATH");
  app.add_flag("--answer", s.SendAnswer, "Clients answer the infos they receive");
  auto* userOpt = app.add_option("--user", user, "Base of the clients' user ids (default: this account)");
  auto* computerOpt = app.add_option("--computer", computer, "Computer name the clients report (default: this host)");
  auto* domainOpt = app.add_option("--domain", domain, "Domain the clients report (default: this host's)");
  app.add_option("--ramp-rate", rampRate,
                 "Open new clients at most N a second, at the first ramp-up and at every top-up, "
                 "e.g. 200/s (default: all at once)")
      ->type_name("N/s");
  app.add_option("--tick", tick, "Time between top-ups of lost clients, e.g. 5s or 500ms (default 5s)")
      ->type_name("TIME");
  app.add_option("--stages", stages,
                 "The target number of clients over time, TIME:TARGET,... e.g. 30s:1000,2m:1000,30s:0: each "
                 "stage moves the target in a straight line from the one before (0 at the start) to its own; "
                 "clients are closed when it falls. The run ends with the stages unless -d says otherwise; not "
                 "with -c")
      ->type_name("LIST");
  app.add_option("--churn", churn,
                 "Close N established clients a second, chosen at random, and open replacements at the "
                 "ramp rate, for a steady reconnect load, e.g. 10/s; counted as churned, not lost")
      ->type_name("N/s");
  app.add_option("-d,--duration", duration, "Console: run time, e.g. 20s, 500ms, 2m (default: until Ctrl-C)")
      ->type_name("TIME");
  app.add_option("--interval", interval, "Console: status print interval (default 1s)")->type_name("TIME");
  app.add_option("--reply-timeout", replyTimeOut,
                 "Close and replace a client that has received nothing for this long, e.g. 45s "
                 "(whole seconds, rounded up; default: never). Against a server that holds "
                 "registrations, it must exceed the server's hold time")
      ->type_name("TIME");
  app.add_flag("--tls", s.Tls.On, "Clients speak TLS (1.2 or 1.3) to the server, verifying its certificate");
  app.add_option("--tls-ca", s.Tls.CaFile,
                 "With --tls: trust the authorities in this PEM file instead of the system's (the simulated "
                 "server prints its certificate's file)")
      ->type_name("FILE");
  app.add_flag("--tls-insecure", tlsInsecure, "With --tls: do not verify the server's certificate or name");
  app.add_option("--tls-server-name", s.Tls.ServerName,
                 "With --tls: the name to send and to find in the certificate (default: the server address as "
                 "typed in --server; an address is checked against the certificate's addresses and not sent)")
      ->type_name("NAME");
  // One flag with a negating form: --no-tls-resume stores false in the same field.
  app.add_flag("--tls-resume,!--no-tls-resume", s.Tls.Resume,
               "With --tls: a replacement client resumes a session a gone client left, as a reconnecting client "
               "does (default on)");
  app.add_option("--max-held", maxHeld,
                 "Most memory all clients together may hold for responses not yet complete, e.g. "
                 "512M; a client that would cross it is closed as a bad header (default 1G)")
      ->type_name("SIZE");
  app.add_option("--json", options.JsonPath, "Console: write the final counters and settings as JSON to FILE; - for standard output")
      ->type_name("FILE");

  app.add_flag("--quiet", options.Quiet,
               "Console: no progress line and no status at each interval; the final summary only");
  app.add_option("--series", options.SeriesPath,
                 "Console: write one JSON line per interval (connected, rates, lost clients) to FILE; "
                 "- for standard output")
      ->type_name("FILE");
  app.add_option("--chart", options.ChartPath,
                 "Console: at the end, draw connected clients, replies/s and the latest info's delivery "
                 "spread into a PNG file")
      ->type_name("FILE.png");
  app.add_option("--max-lost", maxLost,
                 "Console: fail (exit 99) when more clients than this were lost, a count or a percentage "
                 "of --connections, e.g. 20 or 5%")
      ->type_name("N|P%");
  app.add_option("--min-connected", minConnected,
                 "Console: fail (exit 99) when fewer clients than this are connected at the end, a count "
                 "or a percentage of --connections, e.g. 950 or 95%")
      ->type_name("N|P%");
  app.add_option("--stamp-item", s.StampItem,
                 "The item of each info line in which the server stamps the info's publish time, in Unix epoch "
                 "milliseconds (the simulated server's: Published); each stamped arrival is timed from it as "
                 "publish_to_arrival. Both clocks must agree")
      ->type_name("NAME");
  app.add_option("--publish", publishUrl,
                 "Publish infos through the server's publish URL (http://HOST:PORT/PATH, HOST an address, [IPv6] or "
                 "a name) and time "
                 "each arrival from the moment its publish went out, matched by the info's ID, as publish_to_arrival")
      ->type_name("URL");
  app.add_option("--publish-body", publishBody,
                 "The body of each publish, with {id}, {seq} and {now_ms} filled in (default: "
                 "\"Info=Published by loadwright {seq}\",ID={id}, which the simulated server understands)")
      ->type_name("TEMPLATE");
  app.add_option("--publish-every", publishEvery, "Time between publishes (default 2s)")->type_name("TIME");
  app.add_option("--publish-count", publishCount, "Number of publishes (default 1)")->type_name("N");
  app.add_option("--publish-after", publishAfter,
                 "Time from the start to the first publish (default: once every client is established)")
      ->type_name("TIME");
  app.add_option("--publish-method", publishMethod, "The publish request's method (default POST)")->type_name("METHOD");
  app.add_option("--min-delivery", minDelivery,
                 "Console: fail (exit 99) when an info that was not canceled reached fewer than P% of the "
                 "clients established at its first arrival, e.g. 99%; an info first seen in the run's last "
                 "second is not judged")
      ->type_name("P%");
  app.add_option("--max-p99", maxP99,
                 "Console: fail (exit 99) when a distribution's p99 is above TIME, METRIC one of connect, "
                 "first_reply, reply, delivery_spread, e.g. reply=250ms; repeatable")
      ->type_name("METRIC=TIME")
      ->allow_extra_args(false);  // one value per occurrence: a stray word is not taken as another

  app.add_option("--shard", shardText,
                 "Console: run as shard INDEX (0-based) of COUNT: its share of --connections (the first shards "
                 "take the remainder) with the user ids <user>-s<INDEX>-1, -2, ...; without it, the index comes "
                 "from JOB_COMPLETION_INDEX when that is set")
      ->type_name("INDEX/COUNT");
  app.add_option("--shard-count", shardCount,
                 "Console: the shard count when the index comes from JOB_COMPLETION_INDEX (default: the "
                 "environment variable LOADWRIGHT_SHARD_COUNT)")
      ->type_name("N");
  app.add_option("--processes", processes,
                 "Console: run N processes of this program, shards 0/N to N-1/N, and print and write their "
                 "merged results (default 1)")
      ->type_name("N");
  app.add_option("--metrics", metrics,
                 "Serve the run's figures at http://ADDR:PORT/metrics in the Prometheus text format while the "
                 "program runs, e.g. 127.0.0.1:9100 (:9100 for every interface)")
      ->type_name("ADDR:PORT");

  // A code of 0 or above means stop now with that code; -1 means parsing succeeded.
  if (const int code = ParseCommandLine(app, argc, argv, "loadwright", out, err); code >= 0) return code;
  // Without --headless the rest goes to the window toolkit, which takes options of its own;
  // anything else is named here either way, before the window looks for a display, so a
  // slip such as --headles is told as what it is.
  if (options.Headless && !app.remaining().empty()) return UnknownOption(err, "loadwright", app.remaining().front());
  // In window mode, leftovers that the toolkit accepts pass through to it; the first one it does
  // not accept is reported.
  if (!options.Headless)
    if (const auto stray = FirstNonToolkitArgument(app.remaining())) return UnknownOption(err, "loadwright", *stray);

  // Nothing may start on a value the run could not use: each is checked before anything
  // else happens, and the first bad one is the one reported.
  if (app.count("--server"))
    if (auto why = AddressListProblem(s.ServerAddresses)) return Invalid(err, "--server", s.ServerAddresses, *why);
  // The source list is checked only when given; the server list is checked the same way just
  // above.
  if (app.count("--source"))
    if (auto why = SourceListProblem(s.SourceAddresses)) return Invalid(err, "--source", s.SourceAddresses, *why);
  // Checked even when --port is absent, so the default from the settings must pass as well.
  if (auto why = PortProblem(s.ServerPort)) return Invalid(err, "--port", s.ServerPort, *why);
  TLoadShape& shape = s.Shape;
  if (app.count("--stages")) {
    // A bad --stages is reported before the clash with -c, because it is read first.
    if (auto why = ReadStages(stages, shape.Stages)) return Invalid(err, "--stages", stages, *why);
    // The stages say how many clients there are at every moment; a count beside them would
    // have to mean something else, and either meaning would surprise someone.
    if (app.count("--connections")) {
      err << "loadwright: --stages and -c/--connections cannot go together: the stages give the number of clients\n";
      return 2;
    }
    // The most the run will hold: what the descriptors, the shares and the percentages of
    // the thresholds are reckoned on.
    connections = std::to_string(StagesPeak(shape.Stages));
    options.StagesText = stages;
  }
  // One check covers a typed -c, the default and a count derived from the stages.
  if (auto why = ConnectionCountProblem(connections)) return Invalid(err, "-c/--connections", connections, *why);
  s.ConnectionCount = connections;
  if (app.count("--ramp-rate")) {
    if (auto why = ReadRate(rampRate, shape.RampRate)) return Invalid(err, "--ramp-rate", rampRate, *why);
    // The texts are kept as typed, beside the parsed values.
    options.RampRateText = rampRate;
  }
  // Without --tick, TickMs keeps its existing value.
  if (app.count("--tick"))
    if (auto why = ReadTick(tick, shape.TickMs)) return Invalid(err, "--tick", tick, *why);
  if (app.count("--churn")) {
    if (auto why = ReadRate(churn, shape.ChurnRate)) return Invalid(err, "--churn", churn, *why);
    options.ChurnText = churn;
  }
  if (app.count("--login-link")) {
    if (auto why = LoginLinkProblem(loginLink)) return Invalid(err, "--login-link", loginLink, *why);
    s.LoginLinkMode = true;
    s.LoginLink = loginLink;
  }
  // Given, even empty, it must be a time: an empty value taken as "left out" would start a
  // run that never ends by itself.
  if (app.count("--duration")) {
    const auto d = ParseDuration(duration);
    if (!d || d->count() <= 0)
      return Invalid(err, "-d/--duration", duration, "expected a positive time such as 20s, 500ms or 2m");
    // A given duration overrides the stages' length.
    options.Duration = *d;
  } else if (!shape.Stages.empty()) {
    // The stages are the run: it ends with them (a length of 0 leaves it to Ctrl-C).
    options.Duration = std::chrono::milliseconds(StagesLength(shape.Stages));
  }
  // Each TLS-only option is refused without --tls; the value shown in the message is empty because
  // a flag has none.
  for (const char* option : {"--tls-ca", "--tls-insecure", "--tls-server-name", "--tls-resume", "--no-tls-resume"})
    if (app.count(option) && !s.Tls.On) return Invalid(err, option, "", "expected --tls with it");
  // Set even without --tls; it is read only when TLS is on.
  s.Tls.Verify = !tlsInsecure;
  if (app.count("--tls-ca")) {
    // Opening the file only tests that it can be read; the stream closes at the end of the block.
    std::ifstream ca(s.Tls.CaFile);
    if (s.Tls.CaFile.empty() || !ca) return Invalid(err, "--tls-ca", s.Tls.CaFile, "expected a readable PEM file");
  }
  if (app.count("--tls-server-name") && s.Tls.ServerName.empty())
    return Invalid(err, "--tls-server-name", s.Tls.ServerName, "expected a host name");
  if (app.count("--reply-timeout")) {
    const auto t = ParseDuration(replyTimeOut);
    if (!t || t->count() <= 0)
      return Invalid(err, "--reply-timeout", replyTimeOut, "expected a positive time such as 45s or 2m");
    // The engine counts time-outs in whole seconds; a part of one is one more.
    s.ReplyTimeOutSeconds = static_cast<uint32_t>((t->count() + 999) / 1000);
  }
  if (app.count("--max-held")) {
    const auto bytes = ParseByteSize(maxHeld);
    // ParseByteSize caps the size at 1 TiB, the "1024G" in the message; a size of 0 is refused
    // here.
    if (!bytes || *bytes == 0)
      return Invalid(err, "--max-held", maxHeld, "expected a size such as 512M or 1G (at most 1024G)");
    s.MaxHeldResponseBytes = *bytes;
  }
  // Always checked, since interval defaults to "1s".
  const auto i = ParseDuration(interval);
  if (!i || i->count() <= 0)
    return Invalid(err, "--interval", interval, "expected a positive time such as 1s or 500ms");
  options.Interval = *i;
  // Holds references to the local option texts, so the table is valid only inside this function.
  struct TThresholdOption {
    const char* option;
    const std::string& text;
    const char* measure;
    TThresholdSense sense;
  };
  const TThresholdOption thresholdOptions[] = {
      {"--max-lost", maxLost, "lost", TThresholdSense::AtMost},
      {"--min-connected", minConnected, "connected", TThresholdSense::AtLeast},
  };
  // Rules are appended in a fixed order: --max-lost, --min-connected, --min-delivery, then each
  // --max-p99 as given. The outcomes are checked and reported in this order.
  for (const TThresholdOption& t : thresholdOptions) {
    if (!app.count(t.option)) continue;
    TThresholdRule rule;
    rule.Option = t.option;
    rule.Measure = t.measure;
    rule.Sense = t.sense;
    if (auto why = ReadThresholdBound(t.text, rule)) return Invalid(err, t.option, t.text, *why);
    options.Thresholds.push_back(rule);
  }
  // The item name must be non-empty and must not contain '=', ',', a quote or whitespace.
  if (app.count("--stamp-item") &&
      (s.StampItem.empty() || s.StampItem.find_first_of("=,\" \t\r\n") != std::string::npos))
    return Invalid(err, "--stamp-item", s.StampItem, "expected the name of an info line's item, such as Published");
  if (app.count("--publish") && app.count("--stamp-item"))
    return Invalid(err, "--stamp-item", s.StampItem,
                   "cannot go with --publish: both would time the same arrivals; choose one");
  if (app.count("--publish")) {
    TPublishSettings& p = s.Publish;
    if (auto why = ReadPublishUrl(publishUrl, p)) return Invalid(err, "--publish", publishUrl, *why);
    p.On = true;
    if (app.count("--publish-body")) {
      // An empty body is refused only when --publish-body is given; otherwise the default template
      // stays.
      if (publishBody.empty()) return Invalid(err, "--publish-body", publishBody, "expected a body template");
      p.BodyTemplate = publishBody;
    }
    const auto every = ParseDuration(publishEvery);
    if (!every || every->count() <= 0)
      return Invalid(err, "--publish-every", publishEvery, "expected a positive time such as 2s or 500ms");
    p.Every = *every;
    uint32_t count = 0;
    // Parsing into uint32 refuses a sign and any value over 32 bits, and the end check refuses
    // trailing text such as "3x".
    const auto read = std::from_chars(publishCount.data(), publishCount.data() + publishCount.size(), count);
    if (publishCount.empty() || read.ec != std::errc() || read.ptr != publishCount.data() + publishCount.size() ||
        count == 0)
      return Invalid(err, "--publish-count", publishCount, "expected a whole number of publishes, at least 1");
    p.Count = count;
    if (app.count("--publish-after")) {
      const auto after = ParseDuration(publishAfter);
      // Unlike --publish-every, 0 is allowed here: the first publish goes out at once.
      if (!after || after->count() < 0)
        return Invalid(err, "--publish-after", publishAfter, "expected a time such as 5s; 0 publishes at once");
      p.After = *after;
    }
    // The method must be non-empty and contain no whitespace or slash.
    if (publishMethod.empty() || publishMethod.find_first_of(" \t\r\n/") != std::string::npos)
      return Invalid(err, "--publish-method", publishMethod, "expected a method such as POST or PUT");
    p.Method = publishMethod;
  } else {
    // Without --publish, each publish option that is given is refused, even if its value matches
    // the default.
    const std::pair<const char*, const std::string*> publishOptions[] = {
        {"--publish-body", &publishBody},   {"--publish-every", &publishEvery}, {"--publish-count", &publishCount},
        {"--publish-after", &publishAfter}, {"--publish-method", &publishMethod}};
    for (const auto& [option, value] : publishOptions)
      if (app.count(option)) return Invalid(err, option, *value, "needs --publish URL to publish to");
  }
  if (app.count("--min-delivery")) {
    TThresholdRule rule;
    rule.Option = "--min-delivery";
    if (auto why = ReadDeliveryThreshold(minDelivery, rule)) return Invalid(err, "--min-delivery", minDelivery, *why);
    options.Thresholds.push_back(rule);
  }
  for (const std::string& text : maxP99) {
    TThresholdRule rule;
    rule.Option = "--max-p99";
    if (auto why = ReadP99Threshold(text, rule)) return Invalid(err, "--max-p99", text, *why);
    options.Thresholds.push_back(rule);
  }
  // "-" means standard output and is not checked as a file path.
  if (options.Headless && app.count("--json") && options.JsonPath != "-")
    if (auto why = ReportFileProblem(options.JsonPath)) return Invalid(err, "--json", options.JsonPath, *why);
  if (options.Headless && app.count("--series") && options.SeriesPath != "-")
    if (auto why = ReportFileProblem(options.SeriesPath)) return Invalid(err, "--series", options.SeriesPath, *why);
  if (options.Headless && app.count("--chart"))
    if (auto why = ChartFileProblem(options.ChartPath)) return Invalid(err, "--chart", options.ChartPath, *why);
  if (app.count("--metrics")) {
    TMetricsAddress where;
    if (auto why = ReadMetricsAddress(metrics, where)) return Invalid(err, "--metrics", metrics, *why);
    options.Metrics = where;
  }
  // Refuses "-" for both --series and --json, so the series lines and the report are never both
  // sent to standard output.
  if (options.Headless && options.SeriesPath == "-" && options.JsonPath == "-")
    return Invalid(err, "--series", "-", "standard output already takes the report (--json -)");
  std::optional<TShard> shard;
  if (options.Headless) {
    // Sharding is read only for the console front end; the window branch below refuses these
    // options.
    if (const int code = ReadShardOptions(app, shardText, shardCount, shard, err); code >= 0) return code;
    // The whole load's count, taken before any shard division.
    const int64_t total = IntegerValue(connections);
    // More shards than clients would leave some shard with no client at all.
    if (shard && shard->Count > total)
      return Invalid(err, "--shard", std::to_string(shard->Index) + "/" + std::to_string(shard->Count),
                     "more shards than clients (" + connections + ")");
    if (app.count("--processes")) {
      if (auto why = ReadShardNumber(processes, 1, options.Processes)) return Invalid(err, "--processes", processes, *why);
      // Each is a whole program with its own threads; past this, one machine gains nothing.
      if (options.Processes > 1024) return Invalid(err, "--processes", processes, "at most 1024 processes");
      // Refused for the same reason: some child process would get no client.
      if (options.Processes > total)
        return Invalid(err, "--processes", processes, "more processes than clients (" + connections + ")");
      // A shard is the unit the processes are made of; one is not split again.
      if (shard && options.Processes > 1)
        return Invalid(err, "--processes", processes, "a shard (--shard or JOB_COMPLETION_INDEX) is not split again");
      // Each child has only its share of the figures, and they cannot all listen on one port.
      if (options.Processes > 1 && app.count("--metrics"))
        return Invalid(err, "--metrics", metrics,
                       "not with --processes (each process has only its share; run shards with --shard and scrape each)");
      // Each child would draw only its own share, all into one file.
      if (options.Processes > 1 && app.count("--chart"))
        return Invalid(err, "--chart", options.ChartPath, "not with --processes (the chart is one process's)");
    }
  } else {
    // Only these three are refused without --headless; the other console-only options pass without
    // error.
    for (const char* option : {"--shard", "--shard-count", "--processes"})
      if (app.count(option)) {
        err << "loadwright: " << option << " is for the console front end (--headless)\n";
        return 2;
      }
  }
  // The window lets the user type the addresses; the console has nothing to connect to.
  if (options.Headless && !app.count("--server")) {
    err << "loadwright: --server is required with --headless (dotted IPv4 addresses, comma separated)\n";
    return 2;
  }

  // Presence is what counts, so a given empty --user "" is used as is and the host is not asked.
  userGiven = userOpt->count() > 0;
  computerGiven = computerOpt->count() > 0;
  domainGiven = domainOpt->count() > 0;
  // The host is asked only for what the command line leaves out, in the window's order.
  s.UserName = userGiven ? user : GetUserNameText();
  s.ComputerName = computerGiven ? computer : GetComputerNameText();
  s.Domain = domainGiven ? domain : GetDomainText();
  if (shard) {
    // Records the shard, the whole client count and the user base before ShardUserBase rewrites it
    // below.
    options.Shard = TShardRun{*shard, IntegerValue(connections), s.UserName};
    // For example, 10 clients in 3 shards gives 4, 3 and 3, with shard 0 taking the remainder.
    s.ConnectionCount = std::to_string(ShardShare(options.Shard->TotalClients, *shard));
    // The pace and the stages are the whole load's: each shard takes its part, so together
    // they connect, churn and follow the target as one process would.
    s.Shape.RampRate /= static_cast<double>(shard->Count);
    s.Shape.ChurnRate /= static_cast<double>(shard->Count);
    s.Shape.Stages = ShardStages(s.Shape.Stages, shard->Index, shard->Count);
    // This must come after TShardRun has copied the unsharded name above.
    s.UserName = ShardUserBase(s.UserName, *shard);
  }
  // Every value passed its checks; main goes on to run.
  return -1;
}
