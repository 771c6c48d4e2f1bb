// Putting the program together: the builder collects plug-ins and the command handler, the application
// joins them with the context and the platform host and runs the window.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "shell/context.hpp"
#include "shell/fs_scope.hpp"
#include "shell/input_picks.hpp"
#include "shell/ipc.hpp"
#include "shell/local_data.hpp"
#include "shell/modules.hpp"
#include "shell/uploads.hpp"

namespace vexmoor {

// What a plug-in gets when the application initialises it.
struct PluginEnvironment {
  platform::Host& host;
  std::shared_ptr<FsScope> scope;
  std::shared_ptr<ResourceTable> resources;
  std::shared_ptr<InputPicks> picks;  // the files chosen through the page's file input
  std::shared_ptr<UploadRoutes> uploads;  // where request bodies on the local scheme go
  std::shared_ptr<ChosenDestinations> destinations;  // the paths chosen in export save dialogs
};
using PluginFactory = std::function<std::shared_ptr<CommandModule>(PluginEnvironment&)>;

struct RunOptions {
  bool writeConsoleToStdout = false;  // the page's console lines go to standard output
  // Origins whose pages count as the editor's own, beside the local scheme: empty in the editor; a test
  // build may name its test server's loopback origin so that its pages get the channel as the editor's do.
  std::vector<std::string> ownOrigins;
};

// Reads the command line. The editor takes no options of its own: `claim` (a test build's entry) may
// take arguments by returning true for them; any other argument ends the process with exit code 2 and
// "unknown option: <argument>" on standard error.
RunOptions parseRunOptions(int argc, const char* const* argv, RunOptions defaults = {},
                           const std::function<bool(std::string_view)>& claim = {});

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
  std::shared_ptr<UploadRoutes> uploads_;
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
// `createHost` makes the window's host (a test build passes one with a driver).
[[noreturn]] void runShell(EmbeddedAssetTable (*assets)(), RunOptions options = {},
                           const std::function<std::unique_ptr<platform::Host>()>& createHost = platform::createHost);

}  // namespace vexmoor
