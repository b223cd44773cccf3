// The HTTP/1.1 requests the simulated clients send. A request is a request line, five or
// six header lines and an empty line; it has no body. The odd spellings ("Get", the doubled
// "Accept: Accept: */*") are what the server has always received and are kept.
#pragma once
#include <string>

#include "driver/DriverState.h"

// Request line and headers, each ended by CR LF; the Cookie line only for a non-empty
// cookie. The Host line carries Settings.ServerPort whatever host is given.
std::string BuildRequestHeader(const TDriverState& state, const std::string& path, const std::string& host,
                               const std::string& cookie);

// The path of the client's next request, under the read lock: in login-link mode the login
// link while the client is at TLoginLinkState::Link, else its CurrentPath; otherwise the registration path with its ten
// query values. Empty when the channel has no record.
std::string BuildRequestPath(TDriverState& state, IDnChannel* channel);

// The client's next request: header for BuildRequestPath and the empty line.
std::string BuildNextRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                             const std::string& cookie);

// The same for a record the caller has found under the lock it holds, to its own Host.
std::string BuildNextRequest(const TDriverState& state, const TChannelData& rec, const std::string& cookie);

// The request a client sends as its connect completes, like BuildNextRequest; while it holds
// the read lock for the path it stamps the record's ConnectedMicros and counts the client as
// established, so the connect costs no second lock.
std::string BuildFirstRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                              uint64_t connectedMicros);

// The answer request for infoId: header for BuildAnswerPath with infoId as the whole
// Cookie value, and the empty line.
std::string BuildAnswerRequest(TDriverState& state, IDnChannel* channel, const std::string& host,
                               const std::string& infoId);

// The registration path of a record, with the run's computer name and domain:
// "/ClientRegister?VER=...&ID=...". The caller holds ClientLock.
std::string RegistrationPath(const TDriverState& state, const TChannelData& rec);
