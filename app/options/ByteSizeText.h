// Memory sizes as the command line takes them: a whole number of bytes, or with a binary
// unit K, M or G (also KiB, MiB, GiB): "1G", "512M", "65536".
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The size in bytes, or none when text is not such a size or exceeds 1 TiB.
std::optional<uint64_t> ParseByteSize(const std::string& text);
