// A client's user id, composed where a request is written: the run's user name base followed
// by the client's number in decimal ("jdoe17"). Records keep only the number.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

std::string UserIdText(std::string_view base, uint64_t number);

// Appends the user id to out, as it is.
void AppendUserId(std::string& out, std::string_view base, uint64_t number);

// Appends the user id's query encoding (UrlEncode) to out without a text of its own: the
// base is encoded, the digits need no encoding and are written as they are.
void AppendUserIdUrlEncoded(std::string& out, std::string_view base, uint64_t number);
