// The test-control connection: a local socket through which a test harness drives the running shell
// with its real, persistent profile (run a script in the page, load a page, reload, resize the window).
// It exists only in the test build (see driven_shell.hpp), when started with --test-control=<socket
// path> and a token in VEXMOOR_TEST_CONTROL_TOKEN; the page has no way to reach it. This unit is the
// platform-free part: the options, and one connection's protocol (token first, then one JSON request
// per line).
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexmoor::platform {

struct TestControlOptions {
  std::filesystem::path socketPath;
  std::string token;
};

// The environment variable that carries the token. The shell removes it from its environment as it
// reads it, so the web view's processes never inherit it.
inline constexpr const char* kTestControlTokenVariable = "VEXMOOR_TEST_CONTROL_TOKEN";

// Why a token cannot be used (at least 32 characters of [A-Za-z0-9_-]), or nothing when it can.
std::optional<std::string> testControlTokenProblem(std::string_view token);

// Comparison whose time does not depend on where the texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

struct TestControlRequest {
  enum class Op { Evaluate, AddInitScript, Navigate, Reload, Title, Url, Resize };
  long long id = 0;
  Op op = Op::Evaluate;
  std::string text;  // Evaluate: the body of an async function; AddInitScript: a script; Navigate: the address
  int width = 0;     // Resize
  int height = 0;
};

// One connection's reading side. The first line must be the token; until it is, nothing else is read.
// A wrong token, an over-long line or a line that is not a request closes the connection: `feed` then
// returns what was read before and `closed()` tells why.
class TestControlSession {
 public:
  static constexpr size_t kMaximumLine = size_t{64} * 1024 * 1024;
  static constexpr int kMaximumDepth = 16;

  explicit TestControlSession(std::string token) : token_(std::move(token)) {}

  // Requests completed by `bytes`, in order. Malformed requests that still carry an id come back as
  // replies to send (see `refusals`), so the harness learns which call failed.
  std::vector<TestControlRequest> feed(std::string_view bytes);
  // Replies to requests that were refused while reading (unknown operation, missing field).
  std::vector<std::string> takeRefusals();

  bool authenticated() const { return authenticated_; }
  const std::optional<std::string>& closed() const { return closed_; }

 private:
  void line(std::string_view text, std::vector<TestControlRequest>& out);

  std::string token_;
  std::string pending_;
  bool authenticated_ = false;
  std::optional<std::string> closed_;
  std::vector<std::string> refusals_;
};

// One reply line: {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}, newline-terminated.
std::string testControlReply(long long id, const nlohmann::json& value);
std::string testControlError(long long id, std::string_view error);
// A line the shell sends unasked when the view reports that the page's web process ended:
// {"event":"webProcessEnded","reason":"crashed"|"exceeded its memory limit"|"was ended by the shell",
// "at":<ms since the epoch>}, newline-terminated. By it the harness tells a case whose page died under
// it from one that failed on its own.
std::string testControlWebProcessEnded(std::string_view reason, long long atMs);

}  // namespace vexmoor::platform
