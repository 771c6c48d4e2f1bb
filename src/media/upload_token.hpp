#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexmoor {

// 32 random bytes from the system's generator, as hex: the secret a job's uploads carry in their address.
std::optional<std::string> randomToken();

// Compares without stopping at the first difference, so the time taken tells nothing of the token.
bool sameToken(std::string_view a, std::string_view b);

}  // namespace vexmoor
