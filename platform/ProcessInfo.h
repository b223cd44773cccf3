// Process and thread identity and the operating-system version answer.
#pragma once
#include <cstdint>

namespace platform {

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// Version word in the classic layout: low byte major version, next byte minor version,
// bit 31 set for the non-NT family. Linux answers as an NT-family system of version 6.1.
uint32_t VersionWord();

}  // namespace platform
