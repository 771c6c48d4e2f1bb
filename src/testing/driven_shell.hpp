// The shell as the test lanes run it: the editor's own start-up, with something other than a user
// driving its web view, chosen on the command line:
//   --test-control=<socket path>  a harness drives the page through a local socket (its token in
//                                 VEXMOOR_TEST_CONTROL_TOKEN) while the web view keeps its real profile;
//   --automation                  WebKitWebDriver may start sessions on the web view;
//   --channel-origin=<origin>     pages of that origin (the test lanes' page server on 127.0.0.1) get the
//                                 command channel as the shell's own pages do, so tests of the page's
//                                 modules reach the shell's plug-ins.
// Without either it runs as the editor does. Only test executables link this; the editor users run
// has neither option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.hpp"
#include "testing/test_control.hpp"

namespace vexmoor {

struct DriverOptions {
  bool automation = false;
  std::optional<platform::TestControlOptions> testControl;  // its token is read by runDrivenShell
  std::vector<std::string> channelOrigins;
};

// Takes one argument that names a driver; false for any other.
bool claimDriverOption(std::string_view argument, DriverOptions& options);

// Reads the token and the command line (exit code 2 for an unknown option or an unusable token), then
// runs the shell as runShell does.
[[noreturn]] void runDrivenShell(EmbeddedAssetTable (*assets)(), int argc, const char* const* argv,
                                 RunOptions defaults = {});

}  // namespace vexmoor
