// The shell as the test lanes run it: the editor's own start-up, with something other than a user
// driving its web view, chosen on the command line:
//   --test-control=<socket path>  a harness drives the page through a local socket (its token in
//                                 VEXMOOR_TEST_CONTROL_TOKEN) while the web view keeps its real profile;
//   --automation                  WebKitWebDriver may start sessions on the web view;
//   --own-origin=http://127.0.0.1:<port>
//                                 the pages of the harness's own server on this machine get the command
//                                 channel as the editor's pages do (no other origin can be named).
// Without either it runs as the editor does. Only test executables link this; the editor users run
// has neither option.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/application.hpp"
#include "testing/test_control.hpp"

namespace vexmoor {

struct DriverOptions {
  bool automation = false;
  std::optional<platform::TestControlOptions> testControl;  // its token is read by runDrivenShell
  std::optional<std::string> ownOrigin;                     // "http://127.0.0.1:<port>"
};

// Takes one argument that names a driver; false for any other.
bool claimDriverOption(std::string_view argument, DriverOptions& options);

// Reads the token and the command line (exit code 2 for an unknown option or an unusable token), then
// runs the shell as runShell does.
[[noreturn]] void runDrivenShell(EmbeddedAssetTable (*assets)(), int argc, const char* const* argv,
                                 RunOptions defaults = {});

}  // namespace vexmoor
