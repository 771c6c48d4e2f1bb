// The command channel between the page and the native side: call records, replies and the router that
// checks access and dispatches every call. Platform-free; the backend only moves text in and out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"

namespace vexmoor {

using Json = nlohmann::json;

// One call from the page: the command name (or "plugin:<module>|<command>" key) and its payload, which is
// either a JSON value or raw bytes.
struct CommandCall {
  std::string name;
  Json args = Json::object();
  std::optional<std::vector<uint8_t>> bytes;
};

// Answers one call exactly once. Every reply carries a status: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}. A responder dropped without an answer rejects the call, so a page promise
// never hangs on a handler that forgot to reply.
class Responder {
 public:
  using Send = std::function<void(const Json& reply)>;
  Responder() = default;
  explicit Responder(Send send, std::string key = {});

  void resolve(Json value) const;
  void reject(const std::string& message) const;
  bool answered() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A core module or plug-in: handles the commands "plugin:<name>|<command>".
class CommandModule {
 public:
  virtual ~CommandModule() = default;
  virtual void call(const std::string& command, const CommandCall& call, Responder responder) = 0;
};

// Handler of the application's own commands; returns false (without answering) for names it does not know.
using ApplicationCommandHandler = std::function<bool(const CommandCall&, Responder&)>;

class CommandRouter {
 public:
  explicit CommandRouter(const AccessControlTables& tables);

  // A module registered under a name the router already holds replaces the earlier one.
  void registerModule(const std::string& name, std::shared_ptr<CommandModule> module);
  void setApplicationHandler(ApplicationCommandHandler handler);

  // Parses the page's message ({"cmd": …, "args": …} or {"cmd": …, "bytes": [...]}), checks it and runs it.
  // Never throws: every failure becomes an error reply.
  void dispatch(const CallOrigin& origin, std::string_view message, Responder responder) const;

 private:
  void dispatchCall(const CallOrigin& origin, const CommandCall& call, Responder& responder) const;

  const AccessControlTables& tables_;
  std::map<std::string, std::shared_ptr<CommandModule>> modules_;
  ApplicationCommandHandler appHandler_;
};

// "scheme://host[:port]" of a page address, lower-cased; "null" for an address without a host.
std::string pageOriginOf(std::string_view url);

// The text with which a refused call is rejected.
std::string notAllowedByAcl(std::string_view key);

}  // namespace vexmoor
