// The application's own commands (not plug-ins): `greet`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace vexmoor {

std::string greet(std::string_view name);

// Reads one required string argument by the channel's rule for a named argument; on failure the error is
// the wrapped text the page's promise rejects with.
struct StringArgument {
  std::optional<std::string> value;
  std::string error;
};
// `command` is the name used in the texts; by default the call's own name.
StringArgument readStringArgument(const CommandCall& call, const std::string& key, const std::string& command = {});

// The handler installed for application commands: answers "greet" and reports every other name unhandled.
bool handleApplicationCommand(const CommandCall& call, Responder& responder);

}  // namespace vexmoor
