// What a load test of so many clients needs of the open-file limit (platform/OpenFileLimit.h),
// said plainly when a target cannot fit, instead of letting connects fail one by one.
#pragma once
#include <cstdint>
#include <string>

#include "platform/OpenFileLimit.h"

using platform::CurrentOpenFileLimit;
using platform::RaiseOpenFileLimit;
using platform::TOpenFileLimit;

// Descriptors a test of this many clients needs: one socket per client and a reserve for
// the engine, the standard streams and the front end.
uint64_t DescriptorsNeeded(int64_t connections);

// Empty when the limit allows the target; otherwise one plain sentence saying how many
// descriptors the target needs, how many are allowed, about how many clients fit, and how
// to allow more.
std::string DescriptorShortfall(int64_t connections, const TOpenFileLimit& limit);
