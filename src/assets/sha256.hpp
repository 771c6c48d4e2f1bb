// SHA-256 (FIPS 180-4), used at build time for the script hash sources.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexmoor {

std::array<uint8_t, 32> sha256(std::string_view bytes);

// "'sha256-" + Base64 of the digest + "'": the hash-source form of a script.
std::string scriptHashSource(std::string_view bytes);

}  // namespace vexmoor
