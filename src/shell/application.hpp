// Putting the program together: the builder collects plug-ins and the command handler, the application
// joins them with the context and the platform host and runs the window.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "shell/context.hpp"
#include "shell/fs_scope.hpp"
#include "shell/ipc.hpp"
#include "shell/local_data.hpp"
#include "shell/modules.hpp"

namespace vexmoor {

// What a plug-in gets when the application initialises it.
struct PluginEnvironment {
  platform::Host& host;
  std::shared_ptr<FsScope> scope;
  std::shared_ptr<ResourceTable> resources;
};
using PluginFactory = std::function<std::shared_ptr<CommandModule>(PluginEnvironment&)>;

struct RunOptions {
  bool writeConsoleToStdout = false;  // the page's console lines go to standard output
  // The web view may be driven by a WebDriver (WebKitWebDriver starts the program with --automation);
  // for test runs only. Implies writing the page's console lines to standard output.
  bool automation = false;
  // Test runs only: a harness drives the page through a local control socket while the web view keeps
  // its real, persistent profile. Set by `--test-control=<socket path>`; the token comes from
  // VEXMOOR_TEST_CONTROL_TOKEN. Also forwards the page's console lines to standard output.
  std::optional<platform::TestControlOptions> testControl;
};

// Reads the command line: `--automation` turns on `RunOptions::automation`, `--test-control=<path>` the
// control socket (its token is read by runShell). Other arguments are reported on standard error and
// ignored.
RunOptions parseRunOptions(int argc, const char* const* argv, RunOptions defaults = {});

class Application {
 public:
  Application(ApplicationContext context, std::unique_ptr<platform::Host> host, WebViewFolders folders,
              RunOptions options, const std::map<std::string, PluginFactory>& plugins,
              ApplicationCommandHandler handler);

  // Opens the windows marked for start-up and runs the event loop; returns its exit code.
  int run();

  const CommandRouter& router() const { return router_; }

 private:
  ApplicationContext context_;
  std::unique_ptr<platform::Host> host_;
  WebViewFolders folders_;
  RunOptions options_;
  CommandRouter router_;
};

class ApplicationBuilder {
 public:
  // A plug-in registered under a name the builder already holds replaces the earlier one.
  ApplicationBuilder& plugin(const std::string& name, PluginFactory factory);
  // Replaces the handler of the application's own commands.
  ApplicationBuilder& invokeHandler(ApplicationCommandHandler handler);

  std::unique_ptr<Application> build(ApplicationContext context, std::unique_ptr<platform::Host> host,
                                     WebViewFolders folders, RunOptions options);

 private:
  std::map<std::string, PluginFactory> plugins_;
  ApplicationCommandHandler handler_ = [](const CommandCall&, Responder&) { return false; };
};

// The whole start-up: local data folder, cache reset, browser arguments, builder, context on its start-up
// thread, event loop. Ends the process with the loop's exit code (101 when the context cannot be created).
[[noreturn]] void runShell(EmbeddedAssetTable (*assets)(), RunOptions options = {});

}  // namespace vexmoor
