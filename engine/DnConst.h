// The engine's error codes and their messages.
#pragma once
#include <cstdint>

inline constexpr int32_t ErrWin32Error = 0;
inline constexpr int32_t ErrInvalidParameter = 1;
inline constexpr int32_t ErrObjectNotActive = 2;
inline constexpr int32_t ErrCannotGetParamArrayValue = 3;
inline constexpr int32_t ErrCannotGetNullValue = 4;
inline constexpr int32_t ErrCannotParseUrlEncoded = 5;
inline constexpr int32_t ErrCannotParseCookie = 6;
inline constexpr int32_t ErrObjectActive = 7;
inline constexpr int32_t ErrCannotParseHttpHeader = 8;
inline constexpr int32_t ErrCannotParseTime = 9;
inline constexpr int32_t ErrCannotParseHttpData = 10;
inline constexpr int32_t ErrInvalidConfiguration = 11;
inline constexpr int32_t ErrTimeOutTwice = 12;
inline constexpr int32_t ErrChannelClosing = 13;
inline constexpr int32_t ErrRemoveOpenChannel = 14;
inline constexpr int32_t ErrZeroTransfer = 15;
inline constexpr int32_t ErrNeedsNT4SP6 = 16;

// The message of an error code; empty for a code outside the table.
const char* DnErrorMessage(int32_t code);
