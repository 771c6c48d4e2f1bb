#include "testing/driven_shell.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/backends/webkitgtk.hpp"
#include "platform/download_destination.hpp"
#include "platform/system.hpp"
#include "testing/webkitgtk_testctl.hpp"

namespace vexmoor {
namespace {

// Under automation WebKit no longer writes the page's console to standard output, and a WebDriver has no
// console of its own: a driven page hands each console line and uncaught error to the shell, which
// prints it as "[Page] <level>: <text>".
constexpr const char* kConsoleForwarder = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexmoorConsole;
  if (!handler) return;
  const text = (value) => {
    if (value instanceof Error) return value.stack ? `${value.message}\n${value.stack}` : String(value);
    if (typeof value === 'object' && value !== null) { try { return JSON.stringify(value); } catch (_) { return String(value); } }
    return String(value);
  };
  const send = (level, args) => { try { handler.postMessage(level + ': ' + Array.from(args, text).join(' ')); } catch (_) {} };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => { send(level, args); original(...args); };
  }
  window.addEventListener('error', (event) => send('pageerror', [event.error ?? event.message]));
  window.addEventListener('unhandledrejection', (event) => send('pageerror', ['Unhandled rejection:', event.reason]));
})();
)JS";

class TestDriver final : public platform::WebViewDriver {
 public:
  explicit TestDriver(DriverOptions options) : options_(std::move(options)) {}

  void prepare(WebKitWebContext* context, WebKitUserContentManager* content) override {
    webkit_user_content_manager_register_script_message_handler(content, "vexmoorConsole", nullptr);
    g_signal_connect(content, "script-message-received::vexmoorConsole",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
                       g_autofree char* text = jsc_value_to_string(value);
                       std::cout << "[Page] " << (text ? text : "") << std::endl;
                     }),
                     nullptr);
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(kConsoleForwarder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    if (!options_.automation) return;
    webkit_web_context_set_automation_allowed(context, TRUE);
    // A WebDriver session drives the one window's web view.
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<TestDriver*>(self)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  bool controlledByAutomation() const override { return options_.automation; }

  // A driven window has no user to answer the save dialog: a test may answer it with a folder.
  std::optional<std::filesystem::path> saveFolder() const override {
    return platform::automationSaveFolder(true, g_getenv(platform::kAutomationSaveDirVariable));
  }

  void attach(WebKitWebView* view, GtkWindow* window) override {
    view_ = view;
    window_ = window;
  }

  // The control socket opens once the start page has loaded, so that what the harness loads is never
  // replaced by the start page.
  std::optional<std::string> pageLoaded() override {
    if (!options_.testControl || control_ != nullptr) return std::nullopt;
    std::string error;
    control_ = platform::TestControlServer::start(*options_.testControl, view_, window_, error);
    if (control_ == nullptr) {
      options_.testControl.reset();
      return "test control: " + error;
    }
    std::cerr << "[Shell] test control listening" << std::endl;
    return std::nullopt;
  }

  void detach() override { control_.reset(); }

 private:
  DriverOptions options_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<platform::TestControlServer> control_;
};

}  // namespace

// "http://127.0.0.1:<port>" with a port of 1 to 65535 written plainly: the only origin a test run may
// give the channel to, a server on this machine.
bool isLoopbackOrigin(std::string_view origin) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (origin.substr(0, prefix.size()) != prefix) return false;
  const std::string_view port = origin.substr(prefix.size());
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  long value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

bool claimDriverOption(std::string_view argument, DriverOptions& options) {
  constexpr std::string_view control = "--test-control=";
  constexpr std::string_view own = "--own-origin=";
  if (argument.substr(0, own.size()) == own && isLoopbackOrigin(argument.substr(own.size()))) {
    options.ownOrigin = std::string(argument.substr(own.size()));
    return true;
  }
  if (argument == "--automation") {
    options.automation = true;
    return true;
  }
  if (argument.substr(0, control.size()) == control && argument.size() > control.size()) {
    options.testControl = platform::TestControlOptions{std::string(argument.substr(control.size())), ""};
    return true;
  }
  return false;
}

void runDrivenShell(EmbeddedAssetTable (*assets)(), int argc, const char* const* argv, RunOptions defaults) {
  // The token leaves the environment before any other process starts, so none inherits it.
  const auto token = platform::takeEnvironmentVariable(platform::kTestControlTokenVariable);
  DriverOptions driver;
  RunOptions options =
      parseRunOptions(argc, argv, defaults, [&](std::string_view arg) { return claimDriverOption(arg, driver); });
  if (driver.testControl) {
    driver.testControl->token = token.value_or("");
    if (const auto problem = platform::testControlTokenProblem(driver.testControl->token)) {
      std::cerr << "[Shell] --test-control: " << *problem << " (set " << platform::kTestControlTokenVariable << ")"
                << std::endl;
      std::exit(2);
    }
  }
  if (driver.ownOrigin) options.ownOrigins.push_back(*driver.ownOrigin);
  if (!driver.automation && !driver.testControl) runShell(assets, options);
  // A WebDriver has no console of its own: the page's lines go to standard output.
  if (driver.automation) options.writeConsoleToStdout = true;
  runShell(assets, options, [driver] { return platform::createDrivenHost(std::make_unique<TestDriver>(driver)); });
}

}  // namespace vexmoor
