/*
 * Turns one connection's bytes into checked requests and builds the JSON lines that go back,
 * without touching a socket or a web view. `feed` gathers bytes into lines and hands them to
 * `line`, which takes the first as the token and later ones as requests. A request with an id but
 * a bad field becomes an error reply kept until `takeRefusals`, while a broken line sets `closed_`
 * and ends the reading. The caller runs `feed`, sends the refusals, then looks at `closed()`.
 */
#include "testing/test_control.hpp"

#include <algorithm>
#include <utility>

namespace vexmoor::platform {

using Json = nlohmann::json;

std::optional<std::string> testControlTokenProblem(std::string_view token) {
  if (token.size() < 32) return "the test-control token must have at least 32 characters";
  const bool plain = std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!plain) return "the test-control token may only hold letters, digits, '-' and '_'";
  return std::nullopt;
}

// A difference in length is put into `diff` at the start, and the loop still runs to the end of
// the longer text, with zeros for the shorter one. "ab" against "abc" starts at 1, and since bits
// are only added it stays nonzero.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::vector<TestControlRequest> TestControlSession::feed(std::string_view bytes) {
  std::vector<TestControlRequest> out;
  if (closed_) return out;
  size_t start = 0;
  while (start < bytes.size() && !closed_) {
    const size_t end = bytes.find('\n', start);
    const std::string_view part =
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Before the token, a line longer than any token is refused at once.
    const size_t limit = authenticated_ ? kMaximumLine : 1024;
    // Checked before the append, so `pending_` stays within the limit. The limit is chosen anew
    // for each line: when the token and a request arrive in one chunk, the first line is held to
    // 1024 and the second to `kMaximumLine`.
    if (pending_.size() + part.size() > limit) {
      closed_ = authenticated_ ? "request line too long" : "no token";
      break;
    }
    pending_.append(part);
    if (end == std::string_view::npos) break;
    std::string text;
    text.swap(pending_);
    line(text, out);
    start = end + 1;
  }
  return out;
}

std::vector<std::string> TestControlSession::takeRefusals() { return std::exchange(refusals_, {}); }

void TestControlSession::line(std::string_view text, std::vector<TestControlRequest>& out) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (!authenticated_) {
    if (!constantTimeEqual(text, token_)) {
      closed_ = "wrong token";
      return;
    }
    authenticated_ = true;
    return;
  }
  if (text.empty()) return;
  // The parser reports a depth of 0 for the request object and 1 for its members. Once the depth
  // passes `kMaximumDepth` the flag stays set, which tells deep nesting from plain bad JSON below.
  bool tooDeep = false;
  const Json::parser_callback_t depthCheck = [&tooDeep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaximumDepth) tooDeep = true;
    return !tooDeep;
  };
  Json request = Json::parse(text, depthCheck, /*allow_exceptions=*/false);
  // Without an integer id no reply could be matched to its call, so the connection closes instead
  // of adding a refusal.
  if (tooDeep || request.is_discarded() || !request.is_object() || !request.contains("id") ||
      !request["id"].is_number_integer()) {
    closed_ = tooDeep ? "request nested too deeply" : "not a request";
    return;
  }
  TestControlRequest r;
  r.id = request["id"].get<long long>();
  const auto str = [&](const char* key) -> std::optional<std::string> {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto op = str("op").value_or("");
  if (op == "evaluate" || op == "addInitScript" || op == "navigate") {
    const char* key = op == "navigate" ? "url" : "script";
    const auto field = str(key);
    if (!field) {
      refusals_.push_back(testControlError(r.id, op + " needs a " + key));
      return;
    }
    r.op = op == "evaluate"        ? TestControlRequest::Op::Evaluate
           : op == "addInitScript" ? TestControlRequest::Op::AddInitScript
                                   : TestControlRequest::Op::Navigate;
    r.text = *field;
  } else if (op == "reload") {
    r.op = TestControlRequest::Op::Reload;
  } else if (op == "title") {
    r.op = TestControlRequest::Op::Title;
  } else if (op == "url") {
    r.op = TestControlRequest::Op::Url;
  } else if (op == "resize") {
    // A missing, fractional or textual size becomes 0 and fails the range check: a width of 800.5
    // is refused just as 0 is.
    const auto size = [&](const char* key) {
      const auto it = request.find(key);
      return it != request.end() && it->is_number_integer() ? it->get<long long>() : 0;
    };
    const long long w = size("width"), h = size("height");
    if (w < 1 || h < 1 || w > 16384 || h > 16384) {
      refusals_.push_back(testControlError(r.id, "resize needs a width and a height from 1 to 16384"));
      return;
    }
    r.op = TestControlRequest::Op::Resize;
    r.width = int(w);
    r.height = int(h);
  } else {
    refusals_.push_back(testControlError(r.id, "unknown operation: " + op));
    return;
  }
  out.push_back(std::move(r));
}

// `replace` substitutes invalid UTF-8, where the default handler would throw. Newlines inside
// strings are escaped, so the one added here is the only one and ends the line.
std::string testControlReply(long long id, const Json& value) {
  return Json{{"id", id}, {"ok", true}, {"value", value}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string testControlWebProcessEnded(std::string_view reason, long long atMs) {
  return Json{{"event", "webProcessEnded"}, {"reason", std::string(reason)}, {"at", atMs}}.dump(
             -1, ' ', false, Json::error_handler_t::replace) +
         "\n";
}

std::string testControlError(long long id, std::string_view error) {
  return Json{{"id", id}, {"ok", false}, {"error", std::string(error)}}.dump(-1, ' ', false,
                                                                             Json::error_handler_t::replace) +
         "\n";
}

}  // namespace vexmoor::platform
