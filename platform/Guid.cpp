/*
 * Makes random 16-byte GUIDs and writes them as text. Bytes come from getrandom, else
 * /dev/urandom, else a clock-and-counter mixer, with each later source refilling the whole buffer.
 * NewGuid and NewGuids then set the version and variant bits. AppendGuidText reads the first eight
 * bytes as three little-endian fields, writes everything as upper-case hex with the separators it
 * is given, and GuidText wraps it with braces and dashes.
 */
#include "platform/Guid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace platform {

namespace {

// getrandom may return fewer bytes than asked, so it loops until len is reached. EINTR is retried,
// and any other error returns false so the next source is tried.
bool FillFromGetrandom(uint8_t* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = getrandom(out + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// Short reads continue, while end of file or an error stops early and reports failure. The
// descriptor is closed on every path after a successful open.
bool FillFromUrandom(uint8_t* out, size_t len) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < len) {
    const ssize_t n = read(fd, out + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == len;
}

// splitmix64 over the clock and a process-wide counter: distinct, not secret.
void FillFromClock(uint8_t* out, size_t len) {
  // Gives each call a different seed even when two calls read the same clock value.
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
  for (size_t i = 0; i < len; ++i) {
    // The state is remixed once per eight output bytes, and byte i takes byte i % 8 of it, lowest
    // first. For example, byte 9 is byte 1 of the second mix.
    if (i % 8 == 0) {
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      x = z ^ (z >> 31);
    }
    out[i] = static_cast<uint8_t>(x >> (8 * (i % 8)));
  }
}

// Writes digits upper-case hexadecimal digits of value at w; returns the end.
char* WriteHex(char* w, uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  // Walks from the highest nibble down, so WriteHex(w, 0x1A, 2) writes "1A". digits must be at
  // most 8 for the shifts to stay inside 32 bits.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *w++ = kHex[(value >> shift) & 0xF];
  return w;
}

// No bounds check is made: the caller must have sized the string first, as AppendGuidText does.
char* WriteText(char* w, std::string_view text) {
  for (char c : text) *w++ = c;
  return w;
}

// The kernel's random bytes; the clock's when neither source answers.
void FillRandom(uint8_t* out, size_t len) {
  if (!FillFromGetrandom(out, len) && !FillFromUrandom(out, len)) FillFromClock(out, len);
}

// Version 4 lives in the top nibble of the third field (high byte in memory), the variant
// "10" in the top bits of the first single byte.
void MarkVersion4(std::array<uint8_t, 16>& b) {
  // The version becomes the first hex digit of the third group, so 0xFF turns into 0x4F. b[8]
  // starts the fourth group, and its digit always falls in 8 through B.
  b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
}

}  // namespace

std::array<uint8_t, 16> RandomBytes16() {
  std::array<uint8_t, 16> bytes{};
  FillRandom(bytes.data(), bytes.size());
  return bytes;
}

void AppendGuidText(std::string& out, const std::array<uint8_t, 16>& b, std::string_view open,
                    std::string_view dash, std::string_view close) {
  // For example, bytes 78 56 34 12 give data1 0x12345678, written as "12345678".
  const uint32_t data1 = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  const uint32_t data2 = b[4] | (b[5] << 8);
  const uint32_t data3 = b[6] | (b[7] << 8);
  // Written in place: 32 digits and the six separators.
  const size_t start = out.size();
  // For the registry form this is 32 + 1 + 4 + 1 = 38 characters; for the URL-encoded form it is
  // 32 + 3 + 12 + 3 = 50.
  out.resize(start + 32 + open.size() + 4 * dash.size() + close.size());
  char* w = WriteText(out.data() + start, open);
  w = WriteText(WriteHex(w, data1, 8), dash);
  w = WriteText(WriteHex(w, data2, 4), dash);
  w = WriteText(WriteHex(w, data3, 4), dash);
  // Bytes 8 and 9 are written in memory order, unlike the three fields above.
  w = WriteHex(WriteHex(w, b[8], 2), b[9], 2);
  w = WriteText(w, dash);
  for (int i = 10; i < 16; ++i) w = WriteHex(w, b[i], 2);
  WriteText(w, close);
}

std::string GuidText(const std::array<uint8_t, 16>& b) {
  std::string out;
  out.reserve(38);
  AppendGuidText(out, b, "{", "-", "}");
  return out;
}

std::array<uint8_t, 16> NewGuid() {
  std::array<uint8_t, 16> b = RandomBytes16();
  MarkVersion4(b);
  return b;
}

void NewGuids(std::array<uint8_t, 16>* out, size_t count) {
  if (count == 0) return;
  static_assert(sizeof(std::array<uint8_t, 16>) == 16, "GUIDs lie back to back");
  // All count GUIDs are filled with one call, relying on the back-to-back layout asserted above.
  FillRandom(reinterpret_cast<uint8_t*>(out), count * 16);
  for (size_t i = 0; i < count; ++i) MarkVersion4(out[i]);
}

std::string NewGuidText() { return GuidText(NewGuid()); }

}  // namespace platform
