// The bytes the misbehaviour modes send in place of a proper response.
#pragma once
#include <cstdint>
#include <random>
#include <string>

// 64 bytes that are no HTTP response (no zero byte, no line break), then CR LF CR LF, so a
// reader of headers completes on them.
std::string GarbageResponse(std::mt19937_64& random);

// The status line an endless header starts with, and its n-th header line (n from 0, about
// 1 KiB each); the blank line that would end the header never comes.
std::string EndlessHeaderStart();
std::string EndlessHeaderLine(uint64_t n);

// A header announcing 1000 body bytes and a body of 2; the connection is closed after it.
std::string ShortBodyResponse();
