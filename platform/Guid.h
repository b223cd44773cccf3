// Random GUIDs for the simulated clients, in the registry form the server expects.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Sixteen random bytes from the kernel (getrandom, else /dev/urandom). If neither answers,
// the bytes are mixed from the clock and a counter so a client still gets a distinct GUID.
std::array<uint8_t, 16> RandomBytes16();

// A fresh random (version 4) GUID, as the bytes GuidText lays out.
std::array<uint8_t, 16> NewGuid();

// `count` fresh GUIDs at once, from one request to the kernel: a ramp-up makes thousands.
void NewGuids(std::array<uint8_t, 16>* out, size_t count);

// A fresh random (version 4) GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters,
// upper-case hexadecimal.
std::string NewGuidText();

// The registry form of the given bytes, laid out as the classic GUID structure: a 32-bit,
// two 16-bit fields (little-endian in memory) and eight single bytes.
std::string GuidText(const std::array<uint8_t, 16>& bytes);

// Appends the same text with the braces and dashes spelt as given: the registry form with
// ("{", "-", "}"), or already URL-encoded with ("%7B", "%2D", "%7D"), which a client's every
// request carries.
void AppendGuidText(std::string& out, const std::array<uint8_t, 16>& guid, std::string_view open,
                    std::string_view dash, std::string_view close);

}  // namespace platform
