/*
 * Carries a command message from the page to the code that answers it, and one answer back. The
 * router's dispatch checks sizes, scans the message, parses it into a call and lets dispatchCall
 * pick the application handler or a registered module. Results and refusals go through a
 * Responder, whose copies share one state, so the first answer wins and a dropped command still
 * gets one. BackgroundWorker runs posted tasks in order on a single thread.
 */
#include "shell/ipc.hpp"

#include <iostream>
#include <mutex>

namespace vexmoor {

// Shared by all copies of a Responder; it lives until the last copy is gone, so a command may keep
// a copy and answer later.
struct Responder::State {
  Send send;
  std::string key;
  std::mutex mutex;
  bool answered = false;

  void answer(const Json& reply) {
    {
      // The lock covers only the flag. Sending happens outside it, so a `send` that asks
      // answered() does not deadlock, and a failed send is logged but not tried again.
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

  // Runs when the last copy goes, so no other thread can hold the state and the flag is read
  // without the lock. It keeps the page's promise from waiting forever on a command that dropped
  // its responder.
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
  // An empty responder has nobody to answer, so it counts as answered.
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

// A second module under the same name replaces the first. Neither this nor setApplicationHandler
// takes a lock, so both must be done before commands are dispatched from another thread.
void CommandRouter::registerModule(const std::string& name, std::shared_ptr<CommandModule> module) {
  modules_[name] = std::move(module);
}

void CommandRouter::setApplicationHandler(ApplicationCommandHandler handler) { appHandler_ = std::move(handler); }

namespace {

// One pass over a message that builds nothing: checks that it is a JSON object nested no deeper than the
// bound and picks out its top-level "cmd". The parser underneath keeps its own stack, so the pass never
// recurses, whatever the message.
class MessageScan final : public nlohmann::json_sax<Json> {
 public:
  enum class Outcome { Complete, StoppedAtCommand, TooDeep, Invalid };

  // With `stopAtCommand`, the pass ends as soon as the command's name is known.
  static Outcome run(std::string_view message, bool stopAtCommand, std::optional<std::string>& command) {
    MessageScan scan(stopAtCommand);
    const bool complete = Json::sax_parse(message, &scan);
    command = std::move(scan.command_);
    // The parser returns false for a deliberate stop as well as for bad text, so the flags are
    // read before its result.
    if (scan.stopped_) return Outcome::StoppedAtCommand;
    if (scan.tooDeep_) return Outcome::TooDeep;
    // An array or a bare value is valid JSON but no command message, so it ends as Invalid.
    return complete && scan.topLevelObject_ ? Outcome::Complete : Outcome::Invalid;
  }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    // Takes the first string under a top-level "cmd"; a later duplicate is ignored, and so is a
    // "cmd" inside the arguments, which sits at depth 2 or more.
    if (depth_ == 1 && atCommand_ && !command_) {
      command_ = text;
      if (stopAtCommand_) {
        stopped_ = true;
        return false;
      }
    }
    return value();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topLevelObject_ = true;
    return enter();
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    // Set afresh at each key, so it holds only for the value directly after "cmd". If that value
    // is a number or an object, value() or enter() clears it and no command is found.
    atCommand_ = depth_ == 1 && name == "cmd";
    return true;
  }
  // Ends the pass with a plain false, so malformed text becomes Invalid rather than an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  explicit MessageScan(bool stopAtCommand) : stopAtCommand_(stopAtCommand) {}
  bool value() {
    atCommand_ = false;
    return true;
  }
  bool enter() {
    atCommand_ = false;
    // The top-level object is level 1, and a message of exactly kMaxMessageDepth levels still
    // passes. Returning false ends the parse at once.
    if (++depth_ <= kMaxMessageDepth) return true;
    tooDeep_ = true;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  bool stopAtCommand_;
  size_t depth_ = 0;
  bool atCommand_ = false;
  bool topLevelObject_ = false;
  bool tooDeep_ = false;
  bool stopped_ = false;
  std::optional<std::string> command_;
};

std::string tooLarge(size_t size) {
  return "command message too large: " + std::to_string(size) + " bytes (at most " + std::to_string(kMaxMessageBytes) +
         ")";
}

std::string tooDeep() {
  return "command message nested too deeply (more than " + std::to_string(kMaxMessageDepth) + " levels)";
}

}  // namespace

void CommandRouter::dispatch(const CallOrigin& origin, std::string_view message, Responder responder,
                             std::span<const uint8_t> payload) const {
  // The one place where page input enters native code: nothing thrown below may cross back into the page.
  try {
    // Sizes are tested before any parsing, so an oversized message costs no more than this
    // comparison.
    if (message.size() > kMaxMessageBytes) return responder.reject(tooLarge(message.size()));
    if (payload.size() > kMaxPayloadBytes) return responder.reject(tooLarge(payload.size()));
    // Every grant of the tables speaks for the callers of the one capability; anyone else (a frame that
    // lacks the channel's secret among them) is refused on the command's name alone.
    const bool trusted = callerHoldsCapability(tables_, origin);
    std::optional<std::string> command;
    // For a caller without the capability the scan stops at the name, so the rest of its message
    // is neither checked nor built.
    switch (MessageScan::run(message, !trusted, command)) {
      case MessageScan::Outcome::TooDeep:
        return responder.reject(tooDeep());
      case MessageScan::Outcome::Invalid:
        return responder.reject("invalid command message");
      case MessageScan::Outcome::StoppedAtCommand:
      case MessageScan::Outcome::Complete:
        break;
    }
    if (!command) return responder.reject("invalid command message");
    if (!trusted) return responder.reject(notAllowedByAcl(*command));

    // Reached only after a Complete scan, since a scan that stopped early belongs to a caller
    // refused just above.
    Json parsed = Json::parse(message);  // within the bounds checked above
    CommandCall call;
    // The name comes from the scan, so the name that is checked and the name that is run are the
    // same even if "cmd" appears twice.
    call.name = std::move(*command);
    call.origin = origin.pageOrigin;
    call.payload = payload;
    // "bytes" takes precedence: when it is present, "args" is not looked at. Null or missing
    // "args" leave the call's default in place.
    if (const auto it = parsed.find("bytes"); it != parsed.end()) {
      if (!it->is_array()) return responder.reject("invalid command message");
      std::vector<uint8_t> bytes;
      bytes.reserve(it->size());
      for (const auto& b : *it) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return responder.reject("invalid command message");
        bytes.push_back(static_cast<uint8_t>(b.get<unsigned>()));
      }
      call.bytes = std::move(bytes);
    } else if (const auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
      call.args = std::move(*args);
    }
    dispatchCall(origin, call, responder);
  } catch (const Json::parse_error&) {
    responder.reject("invalid command message");
  } catch (const std::exception& e) {
    // If the command had already answered before it threw, this rejection does nothing.
    responder.reject(std::string("internal error: ") + e.what());
  } catch (...) {
    responder.reject("internal error");
  }
}

void CommandRouter::dispatchCall(const CallOrigin& origin, const CommandCall& call, Responder& responder) const {
  const std::string& key = call.name;
  constexpr std::string_view kPrefix = "plugin:";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (key.rfind(kPrefix, 0) != 0) {
    // The application's own commands have no table entry; they are still only for the application's own
    // local pages in its own window, never for a page from elsewhere.
    if (!callerHoldsCapability(tables_, origin)) {
      responder.reject(notAllowedByAcl(key));
      return;
    }
    // The handler may decline a name yet have answered already; "not found" is sent only when no
    // answer was given.
    if (!appHandler_ || !appHandler_(call, responder)) {
      if (!responder.answered()) responder.reject("Command " + key + " not found");
    }
    return;
  }
  // Access is decided before the module is looked up, so a caller without a grant gets the same
  // refusal whether or not the module exists.
  if (!isCommandAllowed(tables_, key, origin)) {
    responder.reject(notAllowedByAcl(key));
    return;
  }
  const size_t bar = key.find('|', kPrefix.size());
  if (bar == std::string::npos) {
    responder.reject("Command " + key + " not found");
    return;
  }
  // For "plugin:resources|close" the prefix is 7 long and the bar is at 16, so the module is the 9
  // characters "resources" and the command passed on is "close".
  const std::string module = key.substr(kPrefix.size(), bar - kPrefix.size());
  const auto it = modules_.find(module);
  if (it == modules_.end()) {
    responder.reject("plugin " + module + " not found");
    return;
  }
  it->second->call(key.substr(bar + 1), call, responder);
}

// Waits for the running task but drops those still queued. They are swapped out under the lock and
// destroyed after the join, outside it, since destroying a task can run code of its own, such as
// the last answer of a Responder it holds. Must not run on the worker's own thread, which cannot
// join itself.
BackgroundWorker::~BackgroundWorker() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // A task posted during shutdown is discarded without running.
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // The thread starts with the first task, so an unused worker costs none. Starting it under the
    // lock keeps two posters from both creating one.
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_one();
}

void BackgroundWorker::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping takes priority over queued tasks, so shutdown waits for one task at most.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs without the lock, so it may post further tasks. An exception leaving a thread
    // would end the process, so it is logged here and the loop goes on.
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "[ipc] background task failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "[ipc] background task failed\n";
    }
  }
}

}  // namespace vexmoor
