#include "shell/ipc.hpp"

#include <iostream>
#include <mutex>

namespace vexmoor {

struct Responder::State {
  Send send;
  std::string key;
  std::mutex mutex;
  bool answered = false;

  void answer(const Json& reply) {
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
    }
    try {
      send(reply);
    } catch (const std::exception& e) {
      std::cerr << "[ipc] reply to " << key << " failed: " << e.what() << "\n";
    }
  }

  ~State() {
    if (!answered && send)
      answer({{"ok", false},
              {"error", key.empty() ? std::string("the command ended without an answer")
                                    : "command " + key + " ended without an answer"}});
  }
};

Responder::Responder(Send send, std::string key) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
  state_->key = std::move(key);
}

void Responder::resolve(Json value) const {
  if (state_) state_->answer({{"ok", true}, {"value", std::move(value)}});
}

void Responder::reject(const std::string& message) const {
  if (state_) state_->answer({{"ok", false}, {"error", message}});
}

bool Responder::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

std::string pageOriginOf(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return "null";
  const size_t hostEnd = url.find_first_of("/?#", colon + 3);
  std::string origin(url.substr(0, hostEnd == std::string_view::npos ? url.size() : hostEnd));
  for (char& c : origin)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // An origin without a host (file://, about:) is opaque.
  return origin.size() == colon + 3 ? "null" : origin;
}

std::string notAllowedByAcl(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

CommandRouter::CommandRouter(const AccessControlTables& tables) : tables_(tables) {}

void CommandRouter::registerModule(const std::string& name, std::shared_ptr<CommandModule> module) {
  modules_[name] = std::move(module);
}

void CommandRouter::setApplicationHandler(ApplicationCommandHandler handler) { appHandler_ = std::move(handler); }

void CommandRouter::dispatch(const CallOrigin& origin, std::string_view message, Responder responder) const {
  // The one place where page input enters native code: nothing thrown below may cross back into the page.
  try {
    const Json parsed = Json::parse(message);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
      responder.reject("invalid command message");
      return;
    }
    CommandCall call;
    call.name = parsed["cmd"].get<std::string>();
    if (const auto it = parsed.find("bytes"); it != parsed.end()) {
      if (!it->is_array()) {
        responder.reject("invalid command message");
        return;
      }
      std::vector<uint8_t> bytes;
      bytes.reserve(it->size());
      for (const auto& b : *it) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
          responder.reject("invalid command message");
          return;
        }
        bytes.push_back(static_cast<uint8_t>(b.get<unsigned>()));
      }
      call.bytes = std::move(bytes);
    } else if (const auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
      call.args = *args;
    }
    dispatchCall(origin, call, responder);
  } catch (const Json::parse_error&) {
    responder.reject("invalid command message");
  } catch (const std::exception& e) {
    responder.reject(std::string("internal error: ") + e.what());
  } catch (...) {
    responder.reject("internal error");
  }
}

void CommandRouter::dispatchCall(const CallOrigin& origin, const CommandCall& call, Responder& responder) const {
  const std::string& key = call.name;
  constexpr std::string_view kPrefix = "plugin:";
  if (key.rfind(kPrefix, 0) != 0) {
    // The application's own commands have no table entry; they are still only for the application's own
    // local pages in its own window, never for a page from elsewhere.
    if (!callerHoldsCapability(tables_, origin)) {
      responder.reject(notAllowedByAcl(key));
      return;
    }
    if (!appHandler_ || !appHandler_(call, responder)) {
      if (!responder.answered()) responder.reject("Command " + key + " not found");
    }
    return;
  }
  if (!isCommandAllowed(tables_, key, origin)) {
    responder.reject(notAllowedByAcl(key));
    return;
  }
  const size_t bar = key.find('|', kPrefix.size());
  if (bar == std::string::npos) {
    responder.reject("Command " + key + " not found");
    return;
  }
  const std::string module = key.substr(kPrefix.size(), bar - kPrefix.size());
  const auto it = modules_.find(module);
  if (it == modules_.end()) {
    responder.reject("plugin " + module + " not found");
    return;
  }
  it->second->call(key.substr(bar + 1), call, responder);
}

}  // namespace vexmoor
