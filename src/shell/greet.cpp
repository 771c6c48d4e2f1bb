/*
 * Answers the application's `greet` command: the handler reads the "name" argument, then resolves
 * with the greeting or rejects with the reader's error text.
 */
#include "shell/greet.hpp"

namespace vexmoor {

std::string greet(std::string_view name) { return "Ciao, " + std::string(name) + "! Benvenuto in Vexmoor Editor."; }

StringArgument readStringArgument(const CommandCall& call, const std::string& key, const std::string& command) {
  const std::string& name = command.empty() ? call.name : command;
  const std::string wrap = "invalid args `" + key + "` for command `" + name + "`: ";
  // Checked first, since a call that carries bytes has no named arguments to look in.
  if (call.bytes)
    return {std::nullopt,
            wrap + "command " + name + " expected a value for key " + key + " but the IPC call used a bytes payload"};
  // The object test must come first: `at` throws on other JSON kinds and on a missing key.
  if (!call.args.is_object() || !call.args.contains(key))
    return {std::nullopt, wrap + "command " + name + " missing required key " + key};
  const Json& value = call.args.at(key);
  if (!value.is_string())
    return {std::nullopt, wrap + "invalid type: " + std::string(value.type_name()) + ", expected a string"};
  return {value.get<std::string>(), {}};
}

bool handleApplicationCommand(const CommandCall& call, Responder& responder) {
  // False tells the router that nobody took the command, so it answers "not found" itself.
  if (call.name != "greet") return false;
  const StringArgument name = readStringArgument(call, "name");
  if (name.value)
    responder.resolve(greet(*name.value));
  else
    responder.reject(name.error);
  return true;
}

}  // namespace vexmoor
