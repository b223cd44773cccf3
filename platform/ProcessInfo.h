// Process and thread identity, what the process holds, and the operating-system version answer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// Descriptors the process has open and threads it runs right now, for leak checks and soak
// runs.
size_t OpenDescriptorCount();
size_t ThreadCount();

// Version word in the classic layout: low byte major version, next byte minor version,
// bit 31 set for the non-NT family. Linux answers as an NT-family system of version 6.1.
uint32_t VersionWord();

}  // namespace platform
