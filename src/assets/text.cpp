/*
 * Checks and repairs UTF-8, decodes percent escapes and writes Base64. isValidUtf8 and toUtf8Lossy
 * both step through the text with validSequenceLength, so they agree on what is valid.
 * percentDecodeLossy ends in the same repair, so its result is valid UTF-8 too.
 */
#include "assets/text.hpp"

#include <cstdint>

namespace vexmoor {
namespace {

// Examines the sequence starting at `i`: returns its length when it is valid UTF-8, otherwise 0 and sets
// `invalidLength` to the length of its longest start that could still have been valid (at least 1), which
// becomes one replacement character (the "maximal subpart" rule).
size_t validSequenceLength(std::string_view s, size_t i, size_t* invalidLength = nullptr) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (invalidLength) *invalidLength = 1;
  if (c < 0x80) return 1;
  size_t len = 0;
  // The range allowed for the second byte. The narrower limits below shut out overlong forms (E0,
  // F0) and values above U+10FFFF (F4); C0 and C1 could only start overlong forms and are refused
  // as first bytes.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (i + k >= s.size() || b(i + k) < min || b(i + k) > max) {
      // For E2 82 41 the third byte fails at k = 2, so E2 82 becomes one replacement character and
      // 41 is read afresh as "A".
      if (invalidLength) *invalidLength = k;
      return 0;
    }
  }
  return len;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = validSequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid = 1;
    const size_t n = validSequenceLength(bytes, i, &invalid);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string percentDecodeLossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the very end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hexValue(text[i + 1]), l = hexValue(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // The repair waits until every escape is decoded, because one character may span several:
  // "%C3%A9" is a single "é".
  return toUtf8Lossy(raw);
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  base64Append(out, bytes);
  return out;
}

void base64Append(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t whole = bytes.size() / 3 * 3;
  size_t o = out.size();
  // Makes room for the padded tail too, then the later resize trims to the whole groups. For 5
  // bytes that is 8 characters, cut to 4, and the tail appends the other 4.
  out.resize(o + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i < whole; i += 3) {
    const uint32_t v =
        (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  out.resize(o);
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: the single byte "M" (0x4D) gives the indexes 19 and
    // 16, hence "TQ==".
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace vexmoor
