/*
 * Starts the program and connects the page to native code. runShell prepares the web view's
 * folders and environment, collects plug-in factories in the builder, creates the context on its
 * own thread and then builds and runs an Application. The constructor fills the router with
 * modules that share one resource table, and run() registers the local scheme and the message
 * handler before it enters the host's event loop. Page calls go to the router with an origin taken
 * from the page's URL, while request bodies go to the upload routes. Both paths test the caller
 * against the same list of origins.
 */
#include "shell/application.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "assets/asset_lookup.hpp"
#include "media/interpolation_plugin.hpp"
#include "media/media_plugin.hpp"
#include "media/sound_pieces.hpp"
#include "shell/core_modules.hpp"
#include "platform/system.hpp"
#include "shell/greet.hpp"
#include "shell/page_scripts.hpp"

namespace vexmoor {

namespace {

// Prints in the form of a Rust panic and exits with 101, the exit code Rust uses for one.
// std::exit does not unwind the stack, so locals of the calling functions are not destroyed.
[[noreturn]] void panic(const std::string& message) {
  std::cerr << "thread 'main' panicked: " << message << std::endl;
  std::exit(101);
}

// 8 × 1024 × 1024 = 8388608 bytes. The error text in runShell names this size too, so the two
// change together.
constexpr size_t kStartupStack = size_t{8} * 1024 * 1024;
// WebView2 reads this variable when its environment is created, so it has to be set before the
// host opens a web view.
constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
constexpr const char* kBrowserArguments = "--disable-features=ServiceWorker";
constexpr const char* kIdentifier = "com.vexmoor.editor";

}  // namespace

// The router is built from context_.accessControl and not from the parameter, which has been moved
// from by then. This relies on context_ being declared before router_ in the class, since members
// are initialised in declaration order.
Application::Application(ApplicationContext context, std::unique_ptr<platform::Host> host, WebViewFolders folders,
                         RunOptions options, const std::map<std::string, PluginFactory>& plugins,
                         ApplicationCommandHandler handler)
    : context_(std::move(context)),
      host_(std::move(host)),
      folders_(std::move(folders)),
      options_(options),
      router_(context_.accessControl) {
  // Needs at least one configured window, as front() on an empty list is undefined.
  // createApplicationContext supplies exactly one.
  const std::string label = context_.configuration.windows.front().label;
  // The core modules first, then the plug-ins.
  auto resources = std::make_shared<ResourceTable>();
  router_.registerModule("app", std::make_shared<AppModule>(context_, *host_));
  router_.registerModule("window", std::make_shared<WindowModule>(*host_, label));
  router_.registerModule("webview", std::make_shared<WebviewModule>(*host_, label));
  router_.registerModule("resources", std::make_shared<ResourcesModule>(resources));
  router_.registerModule("path", std::make_shared<PathModule>());
  router_.registerModule("event", std::make_shared<EventModule>());
  router_.registerModule("image", std::make_shared<ImageModule>(resources));
  router_.registerModule("menu", std::make_shared<MenuModule>(resources));
  auto picks = std::make_shared<InputPicks>();
  // The callback holds its own reference to the list, so the list lives on after the constructor
  // returns. The same list goes into env below, which is how plug-ins learn of files chosen in the
  // page.
  host_->setChosenFilesHandler([picks](const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) picks->add(path);
  });
  // Made before env, which copies the pointer, and kept as a member because run() later passes the
  // same object to the scheme's upload handler. What a plug-in registers there is thus what a
  // request body meets.
  uploads_ = std::make_shared<UploadRoutes>(kLocalOrigin);
  // Lives only until the constructor returns. A factory may copy the shared pointers or bind the
  // host, but must not keep a reference to env itself.
  PluginEnvironment env{*host_, std::make_shared<FsScope>(), resources, picks, uploads_,
                        std::make_shared<ChosenDestinations>()};
  // The map is walked in name order, not in the order of the plugin() calls: dialog, export, fs,
  // interpolation, media, sound. No factory may count on another having run because it was
  // registered earlier.
  for (const auto& [name, factory] : plugins) router_.registerModule(name, factory(env));
  router_.setApplicationHandler(std::move(handler));
}

int Application::run() {
  const WindowSettings& settings = context_.configuration.windows.front();
  auto assets = context_.assets;
  assets->setup();
  std::vector<std::string> trusted = {kLocalOrigin};
  if (isDevelopmentBuild()) trusted.push_back(context_.configuration.devServer.origin());
  trusted.insert(trusted.end(), options_.ownOrigins.begin(), options_.ownOrigins.end());

  // Bodies sent on the local scheme are taken only from the editor's own pages (see uploadFromTrustedPage).
  // The route then checks the job's token, which only the channel hands out.
  host_->registerScheme(
      kLocalScheme, [assets](std::string_view url) { return answerLocalRequest(*assets, url, kLocalOrigin); },
      [uploads = uploads_, trusted](const platform::SchemeUpload& upload) {
        // Tested before the method and before the upload routes see the request, so a body from
        // another origin never reaches a job. This refusal also returns before the response
        // headers below are added.
        if (!uploadFromTrustedPage(upload, trusted))
          return UploadRoutes::refusal(403, "uploads are taken from the editor's own pages only");
        // A wrong method still passes through the header lines below, so the editor's own page can
        // read the 405 instead of seeing a bare network error.
        SchemeResponse response = upload.method == "POST" ? uploads->answer(upload)
                                                          : UploadRoutes::refusal(405, "uploads are POSTed");
        // In development the page comes from an http origin while the upload goes to the local
        // scheme, so the browser needs this header before it lets the page read the answer. The
        // caller's origin is echoed, and Vary tells caches that the response depends on it.
        response.headers.emplace_back("Access-Control-Allow-Origin", upload.origin);
        response.headers.emplace_back("Vary", "Origin");
        return response;
      });
  // Captures this, so the Application must stay alive while the host can deliver messages. The
  // host is its member and the loop runs inside run(), which keeps that true.
  host_->setMessageHandler([this, trusted](const platform::PageMessage& message, const platform::ReplySender& send) {
    CallOrigin origin;
    origin.windowLabel = message.windowLabel;
    origin.webviewLabel = message.webviewLabel;
    origin.pageOrigin = pageOriginOf(message.pageUrl);
    // Rests on the URL the host reports, never on something the message text says about itself.
    // The match is exact, so another port or scheme makes the page a remote one.
    origin.localPage = std::find(trusted.begin(), trusted.end(), origin.pageOrigin) != trusted.end();
    // The replace handler turns invalid UTF-8, such as bytes from an odd file name, into the
    // replacement character. With the default handler dump() would throw and the page would get no
    // reply.
    router_.dispatch(
        origin, message.text,
        Responder([send](const Json& reply) { send(reply.dump(-1, ' ', false, Json::error_handler_t::replace)); }),
        message.bytes);
  });

  // The host is given WindowOptions and not WindowSettings, so a setting reaches the window only
  // by being copied here.
  platform::WindowOptions window;
  window.label = settings.label;
  window.title = settings.title;
  window.width = settings.innerSize.width;
  window.height = settings.innerSize.height;
  window.minWidth = settings.minInnerSize.width;
  window.minHeight = settings.minInnerSize.height;
  window.resizable = settings.resizable;
  window.decorated = settings.decorations;
  window.maximized = settings.maximized;
  window.fullscreen = settings.fullscreen;
  window.visible = settings.visible;
  window.focus = settings.focus;
  window.iconName = context_.configuration.identifier;
  window.iconRgba = context_.defaultWindowIcon.rgba;
  // One number stands for both sides, so the icon has to be square. It is 32 × 32 in the context.
  window.iconSize = context_.defaultWindowIcon.width;

  platform::WebViewOptions webview;
  // Development builds load the page from the development server; release builds never contact it.
  webview.startUrl =
      isDevelopmentBuild() ? context_.configuration.devServer.url() : std::string(kLocalOrigin) + "/" + settings.url;
  webview.dataFolder = folders_.data;
  webview.cacheFolder = folders_.cache;
  // Copied and then extended: the context's scripts keep their place at the front, and the dialog
  // and frame scripts follow.
  webview.pageScripts = context_.pageApiScripts;
  webview.pageScripts.push_back(dialogPluginPageScript());
  for (auto& script : framePageScripts()) webview.pageScripts.push_back(std::move(script));
  webview.trustedOrigins = trusted;
  webview.developerTools = settings.devtools;
  webview.writeConsoleToStdout = options_.writeConsoleToStdout;
  return host_->run(window, webview);
}

// Only stores the factory. It runs later, in the Application constructor, when the host and the
// shared objects exist.
ApplicationBuilder& ApplicationBuilder::plugin(const std::string& name, PluginFactory factory) {
  plugins_[name] = std::move(factory);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invokeHandler(ApplicationCommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

// Moves the handler out of the builder, so a builder serves for one build. The plug-in factories
// are only read and stay where they are.
std::unique_ptr<Application> ApplicationBuilder::build(ApplicationContext context, std::unique_ptr<platform::Host> host,
                                                       WebViewFolders folders, RunOptions options) {
  return std::make_unique<Application>(std::move(context), std::move(host), std::move(folders), options, plugins_,
                                       std::move(handler_));
}

// The defaults are taken by value and returned as they came in. A claim that changes the caller's
// own RunOptions object therefore does not change this result.
RunOptions parseRunOptions(int argc, const char* const* argv, RunOptions defaults,
                           const std::function<bool(std::string_view)>& claim) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (claim && claim(arg)) continue;
    std::cerr << "unknown option: " << arg << std::endl;
    std::exit(2);
  }
  return defaults;
}

void runShell(EmbeddedAssetTable (*assets)(), RunOptions options,
              const std::function<std::unique_ptr<platform::Host>()>& createHost) {
  // 1. The local application-data folder.
  const auto base = localDataFolder(platform::environmentVariable, platform::systemLocalDataFolder());
  // 2. Clear the web view's caches. The storage that holds the user's work (IndexedDB, local storage) is
  //    kept: autosaves, crash-recovery slots and the key vault must survive a restart.
  const WebViewFolders folders = webViewFolders(base, kIdentifier);
  // Done before the host is created, so this run's web view has not yet opened its cache.
  removeWebViewCaches(folders);
  // 3. Browser arguments and, without a GPU, the drawing variables for the web view (its own processes
  //    inherit the environment).
  if (const auto error = platform::setEnvironmentVariable(kBrowserArgumentsVariable, kBrowserArguments))
    panic(std::string("failed to set environment variable ") + kBrowserArgumentsVariable + "=" + kBrowserArguments +
          ": " + *error);
  if (const auto error = platform::prepareSoftwareDrawing())
    panic(std::string("failed to set environment variable ") + *error);
  // 4.–7. The builder, the dialog plug-in, the file-system plug-in, the command handler.
  ApplicationBuilder builder;
  builder.plugin("dialog", [](PluginEnvironment& env) { return std::make_shared<DialogPlugin>(env.host, env.scope); });
  builder.plugin("export", [](PluginEnvironment& env) { return std::make_shared<ExportPlugin>(env.host, env.destinations); });
  builder.plugin("fs", [](PluginEnvironment& env) { return std::make_shared<FsPlugin>(env.scope, env.resources); });
  // Capturing folders by reference works because the factory runs inside builder.build() further
  // down, while this function's locals are alive. A factory kept for later would need a copy.
  builder.plugin("media", [&folders](PluginEnvironment& env) {
    // Beside the web view's data, which holds the projects that name these references.
    auto references = std::make_shared<MediaReferences>(folders.data / "media-references.json");
    // Job folders beside the media folder, on its file system: a result kept moves there without a copy,
    // and nothing is staged in the system's temporary folder (often held in memory).
    return std::make_shared<MediaPlugin>(
        env.scope, folders.application / "Media jobs", env.picks, env.uploads, env.destinations, references,
        [&host = env.host](const std::vector<std::filesystem::path>& paths, std::function<void(bool)> done) {
          // Bound to the Host object, which the Application owns, and not to env, which is gone by
          // the time files are handed over.
          host.handOverFiles(paths, std::move(done));
        },
        folders.application / "Media");
  });
  builder.plugin("interpolation", [](PluginEnvironment& env) { return std::make_shared<InterpolationPlugin>(env.uploads); });
  builder.plugin("sound", [](PluginEnvironment& env) { return std::make_shared<SoundPiecesPlugin>(env.picks, env.uploads); });
  builder.invokeHandler(handleApplicationCommand);
  // 8. The context, on its own start-up thread with an 8 MiB stack, joined at once.
  std::optional<ApplicationContext> context;
  bool failed = false;
  const std::string threadName = "create-gen-ctx";
  // An exception that left a thread's function would end the process through std::terminate, so
  // both catch blocks record it in failed instead. The returned error covers only the failure to
  // run the thread. The captures by reference hold because the thread is joined before this call
  // returns.
  if (const auto error = platform::runOnThread(threadName, kStartupStack, [&] {
        try {
          context.emplace(createApplicationContext(assets()));
        } catch (const std::exception& e) {
          std::cerr << "thread '" << threadName << "' panicked: " << e.what() << std::endl;
          failed = true;
        } catch (...) {
          std::cerr << "thread '" << threadName << "' panicked" << std::endl;
          failed = true;
        }
      }))
    panic("unable to create thread with 8MiB stack: " + *error);
  if (failed || !context) {
    std::cerr << "the generated context panicked during creation" << std::endl;
    std::exit(101);
  }
  // 9. The application from the builder and the context.
  std::unique_ptr<Application> app;
  try {
    // The context is moved from here and must not be read afterwards. An exception from
    // createHost, a plug-in factory or a module's constructor ends in the catch below.
    app = builder.build(std::move(*context), createHost(), folders, options);
  } catch (const std::exception& e) {
    panic(std::string("error while running the application: ") + e.what());
  }
  // 10. The event loop; the process ends with its exit code.
  int code = 0;
  try {
    code = app->run();
  } catch (const std::exception& e) {
    panic(std::string("error while running the application: ") + e.what());
  }
  // Leaves without destroying app or the other locals, so clean-up that must happen belongs before
  // run() returns.
  std::exit(code);
}

}  // namespace vexmoor
