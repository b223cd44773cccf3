// What a command-line value must be for a load test to start with it. Each check returns
// why the text is refused, or nothing when it is fine; the option parser turns the reason
// into its one-line error, so a bad value stops the program before anything starts.
#pragma once
#include <optional>
#include <string>

// Server addresses: a comma list of at least one IPv4 or IPv6 address or host name; a name
// is only checked for its form (the run resolves it when it starts).
std::optional<std::string> AddressListProblem(const std::string& text);
// Source addresses: IPv4 and IPv6 addresses and ranges, as the driver reads them, naming at
// least one address.
std::optional<std::string> SourceListProblem(const std::string& text);
// The server port: an integer as the port field reads it, from 1 to 65535.
std::optional<std::string> PortProblem(const std::string& text);
// The connection count: an integer as the count field reads it, at least 1.
std::optional<std::string> ConnectionCountProblem(const std::string& text);
// The login link: a path starting with "/" with no blank or control character, since it
// goes into the request line as it is.
std::optional<std::string> LoginLinkProblem(const std::string& text);
// The report file: one that can be written, tried now rather than found out at the end of
// the run. A file that did not exist is removed again after the try.
std::optional<std::string> ReportFileProblem(const std::string& path);
// The chart's picture: a report file whose name ends in ".png" (any case), so a slip such
// as "--chart report.json" cannot overwrite something else with a picture.
std::optional<std::string> ChartFileProblem(const std::string& path);
