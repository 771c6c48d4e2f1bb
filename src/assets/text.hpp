// Small text helpers shared by the local scheme and the command channel.
#pragma once

#include <string>
#include <string_view>

namespace vexmoor {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD; valid text is returned unchanged.
std::string toUtf8Lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// Decodes %XX escapes (malformed escapes stay as they are), then makes the result valid UTF-8.
std::string percentDecodeLossy(std::string_view text);

// Standard Base64 (RFC 4648) with "=" padding.
std::string base64Encode(std::string_view bytes);
// Appends the Base64 of `bytes` to `out`. Chunks of a longer text may be appended one after another as long
// as every chunk but the last is a multiple of 3 bytes long.
void base64Append(std::string& out, std::string_view bytes);

}  // namespace vexmoor
