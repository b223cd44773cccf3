// Each connection costs a descriptor: the soft limit is raised to the hard one at start.
#pragma once
#include <cstdint>

// Returns the soft limit in force afterwards.
uint64_t RaiseFileLimitToHard();
