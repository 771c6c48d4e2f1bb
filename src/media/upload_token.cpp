/*
 * Makes hex tokens from kernel randomness and compares two of them byte by byte.
 */
#include "media/upload_token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace vexmoor {

std::optional<std::string> randomToken() {
  uint8_t bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Nothing short of 32 bytes becomes a token.
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    // High half first: byte 0x3f becomes "3f", so the text is 64 characters.
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

bool sameToken(std::string_view a, std::string_view b) {
  // Empty never matches, not even against empty.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vexmoor
