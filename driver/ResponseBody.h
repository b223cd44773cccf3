// How much of what a channel holds after a response head is that response's body.
#pragma once
#include <cstddef>
#include <string>

// The number of the held bytes that belong to the response whose head is head: the length
// its content-length field announces (the header reader has waited for exactly that many),
// or, for a head without such a field, everything held. Bytes beyond it are the start of
// the next response, which a server may push right behind the one asked for; they stay for
// the next header read.
size_t ResponseBodyLength(const std::string& head, size_t held);
