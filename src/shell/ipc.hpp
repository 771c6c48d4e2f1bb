// The command channel between the page and the native side: call records, replies and the router that
// checks access and dispatches every call. Platform-free; the backend only moves text in and out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/acl.hpp"

namespace vexmoor {

using Json = nlohmann::json;

// One call from the page: the command name (or "plugin:<module>|<command>" key) and its payload, which is
// either a JSON value or raw bytes.
struct CommandCall {
  std::string name;
  // The calling page's origin ("scheme://host[:port]"), as the backend reported it.
  std::string origin;
  Json args = Json::object();
  std::optional<std::vector<uint8_t>> bytes;
  // Bytes the page sent beside the message (a typed array through the message handler, not JSON): they
  // belong to the channel and are valid only while the module's `call` runs, so a module copies what it
  // keeps before it returns. Empty for a plain message.
  std::span<const uint8_t> payload;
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

// Bounds on what a page message may be. No command the page is granted needs more; beyond them the message
// is refused before anything is built from it.
inline constexpr size_t kMaxMessageBytes = size_t{4} * 1024 * 1024;
inline constexpr size_t kMaxMessageDepth = 64;
// Bytes sent beside a message: at most one 8K RGBA picture.
inline constexpr size_t kMaxPayloadBytes = size_t{8192} * 4320 * 4;  // nested arrays and objects, the message itself included

class CommandRouter {
 public:
  explicit CommandRouter(const AccessControlTables& tables);

  // A module registered under a name the router already holds replaces the earlier one.
  void registerModule(const std::string& name, std::shared_ptr<CommandModule> module);
  void setApplicationHandler(ApplicationCommandHandler handler);

  // Parses the page's message ({"cmd": …, "args": …} or {"cmd": …, "bytes": [...]}), checks it and runs it.
  // A caller the capability does not speak for (a frame without the channel's secret, another window, another
  // origin) is refused as soon as the command's name is read; its arguments are never parsed. Messages
  // beyond the bounds above are refused unparsed. Never throws: every failure becomes an error reply.
  // `payload`: bytes sent beside the message, handed to the module as CommandCall::payload.
  void dispatch(const CallOrigin& origin, std::string_view message, Responder responder,
                std::span<const uint8_t> payload = {}) const;

 private:
  void dispatchCall(const CallOrigin& origin, const CommandCall& call, Responder& responder) const;

  const AccessControlTables& tables_;
  std::map<std::string, std::shared_ptr<CommandModule>> modules_;
  ApplicationCommandHandler appHandler_;
};

// Runs tasks one after another on a thread of its own, in the order they were posted, so that slow work
// (reading files) stays off the thread that runs the event loop. Tasks still queued when the worker is
// destroyed are dropped unrun (their responders then reject their calls); the running one is awaited.
class BackgroundWorker {
 public:
  BackgroundWorker() = default;
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;
  ~BackgroundWorker();

  void post(std::function<void()> task);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first post
};

// "scheme://host[:port]" of a page address, lower-cased; "null" for an address without a host.
std::string pageOriginOf(std::string_view url);

// The text with which a refused call is rejected.
std::string notAllowedByAcl(std::string_view key);

}  // namespace vexmoor
