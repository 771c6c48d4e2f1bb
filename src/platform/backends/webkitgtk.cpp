// Linux backend: one GTK 4 window whose whole client area is a WebKitGTK 6.0 web view. The local scheme
// and the command channel have units of their own (webkitgtk_scheme, webkitgtk_channel).
#include "platform/backends/webkitgtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backends/glib_owned.hpp"
#include "platform/backends/main_loop.hpp"
#include "platform/backends/webkitgtk_channel.hpp"
#include "platform/backends/webkitgtk_download.hpp"
#include "platform/backends/webkitgtk_scheme.hpp"
#include "platform/download_destination.hpp"
#include "platform/compositing_choice.hpp"
#include "platform/page_restart.hpp"
#include "platform/platform.hpp"

namespace vexmoor::platform {
namespace {

// Works around a crash of WebKitGTK 2.50.6: the first WebCodecs call kills the web process unless the
// page has asked a media element canPlayType() before. Asking once at document start avoids it. Remove
// when the WebKitGTK in use no longer crashes on a first WebCodecs call without it.
constexpr const char* kCanPlayTypeWorkaround = R"JS((() => {
  try { document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"'); } catch (_) {}
})();
)JS";

// Set at document start of a page the shell reloaded after its web process ended, so the page can tell
// the user and offer what it autosaved.
constexpr const char* kRestartedFlag =
    "Object.defineProperty(window, '__VEXMOOR_RESTARTED_AFTER_CRASH__', { value: true, configurable: true });";

// Asks the page to save its work now and waits for it; a page without the function has nothing to save.
constexpr const char* kSaveNow =
    "const save = window.__VEXMOOR_SAVE_NOW__; if (typeof save === 'function') await save(); return true;";
// Asks the page whether the window may close: it answers "close" (saved, not to be saved, or nothing to
// save) or "cancel" (the user keeps working). A page without the function has nothing to ask about.
constexpr const char* kAskToClose =
    "const ask = window.__VEXMOOR_CLOSE_REQUESTED__; if (typeof ask !== 'function') return 'close'; "
    "return String(await ask());";
// How long quitting waits for the page's save.
constexpr guint kSaveWaitMs = 3000;
// The folder dialog's "Include subfolders" choice.
constexpr const char* kSubfoldersChoice = "subfolders";

class WebKitGtkHost final : public Host {
 public:
  explicit WebKitGtkHost(std::unique_ptr<WebViewDriver> driver) : driver_(std::move(driver)) {}

  WindowState windowState() const override {
    WindowState s;
    if (window_ == nullptr) return s;
    s.title = gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
    s.innerWidth = webview_ ? gtk_widget_get_width(GTK_WIDGET(webview_)) : 0;
    s.innerHeight = webview_ ? gtk_widget_get_height(GTK_WIDGET(webview_)) : 0;
    s.outerWidth = gtk_widget_get_width(GTK_WIDGET(window_));
    s.outerHeight = gtk_widget_get_height(GTK_WIDGET(window_));
    if (s.innerWidth == 0) gtk_window_get_default_size(window_, &s.innerWidth, &s.innerHeight);
    if (s.outerWidth == 0) gtk_window_get_default_size(window_, &s.outerWidth, &s.outerHeight);
    s.scaleFactor = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    s.maximized = gtk_window_is_maximized(window_);
    s.fullscreen = gtk_window_is_fullscreen(window_);
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_)); surface && GDK_IS_TOPLEVEL(surface))
      s.minimized = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    s.focused = gtk_window_is_active(window_);
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    s.decorated = gtk_window_get_decorated(window_);
    s.resizable = gtk_window_get_resizable(window_);
    s.maximizable = s.resizable;
    s.closable = gtk_window_get_deletable(window_);
    s.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window_));
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    s.theme = dark ? "dark" : "light";
    return s;
  }

  void toggleMaximize() override {
    if (window_ == nullptr) return;
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  }

  void toggleDeveloperTools() override {
    if (webview_ == nullptr || !devtools_) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview_);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr)
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
  }

  void showMessageDialog(const MessageDialogRequest& request, std::function<void(bool)> done) override {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == "warning") type = GTK_MESSAGE_WARNING;
    if (request.kind == "error") type = GTK_MESSAGE_ERROR;
    GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                            request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(box), request.okLabel.empty() ? "OK" : request.okLabel.c_str(), GTK_RESPONSE_OK);
    if (!request.cancelLabel.empty())
      gtk_dialog_add_button(GTK_DIALOG(box), request.cancelLabel.c_str(), GTK_RESPONSE_CANCEL);
    using Done = std::function<void(bool)>;
    g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                            (*static_cast<Done*>(data))(response == GTK_RESPONSE_OK);
                            gtk_window_destroy(GTK_WINDOW(dialog));
                          }),
                          glib::make<Done>(std::move(done)), glib::destroyClosureData<Done>, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(box));
  }

  void showFileDialog(const FileDialogRequest& request, std::function<void(FilePick)> done) override {
    const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !request.title.empty() ? request.title.c_str() : request.save ? "Save File" : "Open File";
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title, window_, action, request.save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, request.multiple);
    for (const auto& f : request.filters) {
      g_autoptr(GtkFileFilter) filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        if (ext == "*")
          gtk_file_filter_add_pattern(filter, "*");
        else
          gtk_file_filter_add_suffix(filter, ext.c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
    if (request.directory) gtk_file_chooser_add_choice(fc, kSubfoldersChoice, "Include subfolders", nullptr, nullptr);
    if (!request.defaultPath.empty()) {
      const std::filesystem::path p(request.defaultPath);
      std::error_code ec;
      const bool isDir = std::filesystem::is_directory(p, ec);
      const std::filesystem::path folder = isDir ? p : p.parent_path();
      if (!folder.empty()) {
        g_autoptr(GFile) dir = g_file_new_for_path(folder.c_str());
        gtk_file_chooser_set_current_folder(fc, dir, nullptr);
      }
      if (request.save && !isDir) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
    using Done = std::function<void(FilePick)>;
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                            FilePick picked;
                            if (response == GTK_RESPONSE_ACCEPT) {
                              GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
                              g_autoptr(GListModel) files = gtk_file_chooser_get_files(fc);
                              for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                                g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
                                if (g_autofree char* path = g_file_get_path(file)) picked.paths.emplace_back(path);
                              }
                              const char* ticked = gtk_file_chooser_get_choice(fc, kSubfoldersChoice);
                              picked.subfolders = ticked != nullptr && g_strcmp0(ticked, "true") == 0;
                            }
                            (*static_cast<Done*>(data))(std::move(picked));
                            g_object_unref(dialog);  // the chooser's own reference, taken when it was made
                          }),
                          glib::make<Done>(std::move(done)), glib::destroyClosureData<Done>, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void prepareDownload(const DownloadPlan& plan, std::function<void(std::optional<std::filesystem::path>)> chosen,
                       std::function<void(std::optional<std::string>)> ended) override {
    if (downloads_ == nullptr) return chosen(std::nullopt);
    auto plant = [this, downloadName = plan.downloadName, chosen = std::move(chosen),
                  ended = std::move(ended)](std::optional<std::filesystem::path> path) mutable {
      if (path && downloads_ != nullptr) downloads_->expect(downloadName, *path, std::move(ended));
      chosen(downloads_ != nullptr ? std::move(path) : std::nullopt);
    };
    const std::string name = safeDownloadName(plan.name);
    if (const auto& folder = downloads_->answerFolder()) {
      if (takeAutomationDismissal(*folder)) return plant(std::nullopt);
      std::error_code ec;
      std::filesystem::create_directories(*folder, ec);
      return plant(downloadPathIn(*folder, name));
    }
    const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    const std::filesystem::path home = g_get_home_dir();
    FileDialogRequest request;
    request.save = true;
    request.title = "Export";
    request.defaultPath = (exportDialogFolder(plan.folder, videos ? videos : home / "Videos", home) / name).string();
    showFileDialog(request, [plant = std::move(plant)](FilePick picked) mutable {
      plant(picked.paths.empty() ? std::nullopt : std::optional<std::filesystem::path>(picked.paths.front()));
    });
  }

  void handOverFiles(const std::vector<std::filesystem::path>& paths, std::function<void(bool)> done) override {
    if (webview_ == nullptr || paths.empty()) return done(false);
    handedOver_ = paths;
    // Run as the shell's own script, which counts as the user's gesture: the input's chooser then opens.
    static const std::string script = [] {
      std::string text = "(() => { const input = document.querySelector('input[type=file][accept=\"";
      text.append(kReopenInputType).append("\"]'); if (!input) return false; input.click(); return true; })()");
      return text;
    }();
    webkit_web_view_evaluate_javascript(
        webview_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          (*done)(value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value));
        },
        new std::function<void(bool)>([this, done = std::move(done)](bool found) {
          if (!found) handedOver_.clear();
          done(found);
        }));
  }

  static bool isReopenInput(WebKitFileChooserRequest* request) {
    const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
    for (; types != nullptr && *types != nullptr; ++types)
      if (std::string_view(*types) == kReopenInputType) return true;
    return false;
  }

  std::string frameworkVersion() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
  }

 protected:
  int run_impl(const WindowOptions& window, const WebViewOptions& options) override {
    if (!gtk_init_check()) throw std::runtime_error("cannot open a display");
    label_ = window.label;
    devtools_ = options.developerTools;
    startUrl_ = options.startUrl;
    installIcon(window, options);

    g_autoptr(WebKitWebContext) context = webkit_web_context_new();
    for (const auto& scheme : schemes_) registerLocalScheme(context, scheme.name, scheme.handler, scheme.upload);

    std::error_code ec;
    std::filesystem::create_directories(options.dataFolder, ec);
    session_.reset(webkit_network_session_new(options.dataFolder.c_str(), options.cacheFolder.c_str()));
    const bool driven = driver_ != nullptr;
    downloads_ = std::make_unique<DownloadHandler>(
        driven ? driver_->saveFolder() : std::nullopt,
        [this](const std::string& name, std::function<void(std::optional<std::filesystem::path>)> done) {
          FileDialogRequest request;
          request.save = true;
          request.defaultPath = name;
          showFileDialog(request, [done = std::move(done)](FilePick picked) {
            done(picked.paths.empty() ? std::nullopt : std::optional<std::filesystem::path>(picked.paths.front()));
          });
        },
        [this](const std::string& uri) -> std::optional<std::string> {
          for (const auto& scheme : schemes_) {
            if (!uri.starts_with(scheme.name + ":")) continue;
            SchemeResponse response = scheme.handler(uri);
            if (response.status != 200) return std::nullopt;
            return std::move(response.body);
          }
          return std::nullopt;
        });

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    channel_ = std::make_unique<CommandChannel>(label_, messageHandler_);
    channel_->install(content);
    // Page scripts go only to the trusted origins; other pages get no channel. WebKit's patterns hold
    // no port, so a loopback origin's pattern covers its host; the channel's script itself then keeps
    // to the exact origins (and the shell checks the origin of every call).
    std::vector<std::string> patterns;
    patterns.reserve(options.trustedOrigins.size());
    for (const auto& origin : options.trustedOrigins) {
      const size_t host = origin.find("://");
      const size_t port = host == std::string::npos ? std::string::npos : origin.find(':', host + 3);
      patterns.push_back(origin.substr(0, port) + "/*");
    }
    std::vector<const char*> allow;
    allow.reserve(patterns.size() + 1);
    for (const auto& p : patterns) allow.push_back(p.c_str());
    allow.push_back(nullptr);
    auto addScript = [&](const std::string& source) {
      g_autoptr(WebKitUserScript) script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
      webkit_user_content_manager_add_script(content, script);
    };
    addScript(channel_->pageScript(options.trustedOrigins));
    addScript(kCanPlayTypeWorkaround);
    for (const auto& source : options.pageScripts) addScript(source);
    if (driven) driver_->prepare(context, content);

    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developerTools);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.writeConsoleToStdout);
    const auto environment = [](std::string_view name) -> std::optional<std::string> {
      const char* value = g_getenv(std::string(name).c_str());
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
    if (paintsWithoutCompositing(environment, "/dev/dri"))
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Service workers off, the web view's own way (the environment variable speaks to other web views).
    const glib::Owned<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "ServiceWorkers") == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }

    // A driven window has no user to press play: its page may start sound without a gesture, as a
    // test browser runs with its autoplay policy off. A user's window keeps WebKit's policy.
    g_autoptr(WebKitWebsitePolicies) policies =
        driven ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
                           : webkit_website_policies_new();
    webview_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session_.get(),
                     "user-content-manager", content, "settings", settings, "is-controlled-by-automation",
                     gboolean(driven && driver_->controlledByAutomation()), "website-policies", policies, nullptr));
    channel_->attach(webview_);
    // The web view's own session: under automation WebKit gives the view an ephemeral one of its own.
    downloads_->attach(webkit_web_view_get_network_session(webview_));
    g_signal_connect(webview_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(webview_, "run-file-chooser", G_CALLBACK(onRunFileChooser), this);
    g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(webview_, "load-changed", G_CALLBACK(onLoadChanged), this);

    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window_, window.title.c_str());
    gtk_window_set_default_size(window_, window.width, window.height);
    // The minimum inner size: the window cannot be dragged smaller than its content's minimum.
    gtk_widget_set_size_request(GTK_WIDGET(webview_), window.minWidth, window.minHeight);
    gtk_window_set_resizable(window_, window.resizable);
    gtk_window_set_decorated(window_, window.decorated);
    if (!window.iconName.empty()) gtk_window_set_icon_name(window_, window.iconName.c_str());
    gtk_window_set_child(window_, GTK_WIDGET(webview_));
    if (window.maximized) gtk_window_maximize(window_);
    if (window.fullscreen) gtk_window_fullscreen(window_);
    if (driven) driver_->attach(webview_, window_);

    loop_.reset(g_main_loop_new(nullptr, FALSE));
    // Closing the window asks the page first (it may ask the user to save, or keep the window), then lets
    // it save; the window goes when the loop has ended.
    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                       static_cast<WebKitGtkHost*>(self)->askToClose();
                       return TRUE;
                     }),
                     this);
    if (window.visible) gtk_window_present(window_);
    // A request to stop (logout, `kill`) lets the page save, then ends the event loop normally, so
    // storage is flushed. A second request ends it at once.
    const auto quit = +[](gpointer self) -> gboolean {
      static_cast<WebKitGtkHost*>(self)->requestQuit();
      return G_SOURCE_CONTINUE;
    };
    const guint sigterm = g_unix_signal_add(SIGTERM, quit, this);
    const guint sigint = g_unix_signal_add(SIGINT, quit, this);

    // Clear what the web view caches (memory and disk caches, service-worker registrations, Cache
    // Storage) before the first page loads. IndexedDB and local storage stay.
    WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session_.get());
    const auto types =
        WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                               WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE |
                               WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS | WEBKIT_WEBSITE_DATA_DOM_CACHE);
    webkit_website_data_manager_clear(data, types, 0, nullptr, onCachesCleared, this);
    // Should the clearing never report back, load the page anyway.
    clearTimeout_ = g_timeout_add_seconds(
        5,
        +[](gpointer self) -> gboolean {
          auto* host = static_cast<WebKitGtkHost*>(self);
          host->clearTimeout_ = 0;
          std::cerr << "[Shell] clearing the web view caches did not finish; loading the page" << std::endl;
          host->loadStartPage();
          return G_SOURCE_REMOVE;
        },
        this);

    g_main_loop_run(loop_.get());
    // Uploads still being answered read their bodies through the loop: from now on those reads fail.
    MainLoopBody::closeAll();
    if (driven) driver_->detach();

    for (guint* source : {&clearTimeout_, &restartTimer_, &saveTimeout_})
      if (*source != 0) g_source_remove(std::exchange(*source, 0));
    removeRestartFlag();
    g_source_remove(sigterm);
    g_source_remove(sigint);
    if (window_ != nullptr) gtk_window_destroy(window_);
    loop_.reset();
    webview_ = nullptr;
    window_ = nullptr;
    channel_.reset();
    session_.reset();
    downloads_.reset();
    return exitCode_;
  }

 private:
  // --- Closing the window: the page is asked, and answers once the user has (no time limit: the user
  // decides). Further requests while it is asking are the same request. A page that cannot answer (its
  // web process ended, or the shell's own page shows) lets the window close.
  void askToClose() {
    if (loop_ == nullptr) return;
    if (quitting_ || webview_ == nullptr || !started_) return requestQuit();
    if (askingToClose_) return;
    askingToClose_ = true;
    webkit_web_view_call_async_javascript_function(webview_, kAskToClose, -1, nullptr, nullptr, nullptr, nullptr,
                                                   onCloseAnswered, this);
  }

  static void onCloseAnswered(GObject* source, GAsyncResult* result, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    host->askingToClose_ = false;
    if (host->loop_ == nullptr) return;
    if (error != nullptr) {
      std::cerr << "[Shell] the page could not answer the close request: " << error->message << "; closing" << std::endl;
      return host->requestQuit();
    }
    g_autofree char* answer = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    if (g_strcmp0(answer, "cancel") == 0) {
      std::cerr << "[Shell] the page kept the window open" << std::endl;
      return;
    }
    host->requestQuit();
  }

  // --- Quitting: the page saves first (bounded).
  void requestQuit() {
    if (loop_ == nullptr) return;
    if (quitting_ || webview_ == nullptr || !started_) {
      g_main_loop_quit(loop_.get());
      return;
    }
    quitting_ = true;
    restarts_.quitting();
    saveTimeout_ = g_timeout_add(
        kSaveWaitMs,
        +[](gpointer self) -> gboolean {
          auto* host = static_cast<WebKitGtkHost*>(self);
          host->saveTimeout_ = 0;
          std::cerr << "[Shell] the page did not finish saving within " << kSaveWaitMs << " ms; quitting" << std::endl;
          if (host->loop_ != nullptr) g_main_loop_quit(host->loop_.get());
          return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_call_async_javascript_function(webview_, kSaveNow, -1, nullptr, nullptr, nullptr, nullptr,
                                                   onSavedBeforeQuit, this);
  }

  static void onSavedBeforeQuit(GObject* source, GAsyncResult* result, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) std::cerr << "[Shell] saving before quitting failed: " << error->message << std::endl;
    if (host->loop_ == nullptr || host->saveTimeout_ == 0) return;  // already quitting without it
    g_source_remove(std::exchange(host->saveTimeout_, 0));
    g_main_loop_quit(host->loop_.get());
  }

  // --- The page comes back after its web process ended unexpectedly (see PageRestarts: every end is
  // answered, whatever the window shows).
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended by the shell";
    std::cerr << "[Shell] web process ended (reason " << int(reason) << ": " << why << ")" << std::endl;
    const bool underGaveUpPage = host->restarts_.state() == PageRestarts::State::GaveUp;
    const auto answer =
        host->restarts_.processEnded(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API, PageRestartPolicy::Clock::now());
    switch (answer.kind) {
      case PageRestarts::Answer::Kind::Nothing:
        return;
      case PageRestarts::Answer::Kind::ShowGaveUpPage:
        if (underGaveUpPage)
          std::cerr << "[Shell] the shell's own page ended; showing it again" << std::endl;
        else
          std::cerr << "[Shell] the page ended " << host->restarts_.endsAtLoad()
                    << " times right after reloading; not reloading it again" << std::endl;
        host->showGaveUpPage();
        return;
      case PageRestarts::Answer::Kind::ReloadAfter:
        break;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answer.delay).count();
    std::cerr << "[Shell] reloading the page in " << ms << " ms" << std::endl;
    if (host->restartTimer_ != 0) g_source_remove(host->restartTimer_);
    host->restartTimer_ = g_timeout_add(
        guint(ms),
        +[](gpointer self) -> gboolean {
          auto* host = static_cast<WebKitGtkHost*>(self);
          host->restartTimer_ = 0;
          host->restartPage();
          return G_SOURCE_REMOVE;
        },
        host);
  }

  // The web view's address; once its web process has ended the view may have none, and the address
  // of the last document it committed stands in (the start page's before any).
  std::string currentAddress() const {
    const char* uri = webview_ != nullptr ? webkit_web_view_get_uri(webview_) : nullptr;
    if (uri != nullptr && *uri != '\0') return uri;
    return !committedAddress_.empty() ? committedAddress_ : startUrl_;
  }

  // In place of the page that keeps ending: what happened, and a start without restoring. Shown again
  // when its own web process ends.
  void showGaveUpPage() {
    if (webview_ == nullptr) return;
    const std::string address = currentAddress();
    const std::string link = restarts_.showingGaveUpPage(address);
    webkit_web_view_load_alternate_html(webview_, gaveUpPage(restarts_.endsAtLoad(), link).c_str(), address.c_str(),
                                        nullptr);
  }

  void restartPage() {
    if (webview_ == nullptr || restarts_.state() != PageRestarts::State::ReloadDue) return;
    if (restartFlag_ == nullptr) {
      restartFlag_.reset(webkit_user_script_new(kRestartedFlag, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(webview_), restartFlag_.get());
    }
    // A page started without restoring comes back offering its autosaved work.
    if (const auto address = restarts_.reloadNow(currentAddress(), PageRestartPolicy::Clock::now()))
      webkit_web_view_load_uri(webview_, address->c_str());
    else
      webkit_web_view_reload(webview_);
  }

  // The flag belongs to the reloaded document only: it goes once that document has loaded.
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    if (event == WEBKIT_LOAD_STARTED) host->restarts_.loadStarted();
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(host->webview_);
      if (uri != nullptr && *uri != '\0') host->committedAddress_ = uri;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    host->removeRestartFlag();
    if (host->driver_ == nullptr || host->loop_ == nullptr) return;
    if (const auto problem = host->driver_->pageLoaded()) {
      std::cerr << "[Shell] " << *problem << std::endl;
      host->exitCode_ = 2;
      g_main_loop_quit(host->loop_.get());
    }
  }

  void removeRestartFlag() {
    if (restartFlag_ == nullptr) return;
    if (webview_ != nullptr)
      webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(webview_), restartFlag_.get());
    restartFlag_.reset();
  }

  void loadStartPage() {
    if (started_ || webview_ == nullptr) return;
    started_ = true;
    webkit_web_view_load_uri(webview_, startUrl_.c_str());
  }

  static void onCachesCleared(GObject* source, GAsyncResult* result, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    g_autoptr(GError) error = nullptr;
    if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
      std::cerr << "[Shell] clearing the web view caches failed: " << (error ? error->message : "") << std::endl;
    }
    if (host->loop_ == nullptr) return;
    if (host->clearTimeout_ != 0) {
      g_source_remove(host->clearTimeout_);
      host->clearTimeout_ = 0;
    }
    host->loadStartPage();
  }

  // confirm() is the web view's own modal yes/no box; the page waits until it is answered.
  // A file input of the page: the shell shows the chooser itself, so that it knows which files the user chose
  // (the media worker may then read one where it lies) before the page gets them.
  static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    if (isReopenInput(request)) {
      // Answered from the files the shell handed over, never by asking; nothing handed over: nothing chosen.
      std::vector<std::filesystem::path> paths = std::move(host->handedOver_);
      host->handedOver_.clear();
      if (paths.empty()) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
      }
      if (host->chosenFilesHandler_) host->chosenFilesHandler_(paths);
      std::vector<const char*> names;
      for (const auto& p : paths) names.push_back(p.c_str());
      names.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, names.data());
      return TRUE;
    }
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(multiple ? "Select Files" : "Select File",
                                                                host->window_, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
      gtk_file_chooser_set_filter(fc, filter);
    struct Pending {
      WebKitGtkHost* host;
      glib::Owned<WebKitFileChooserRequest> request;
    };
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          WebKitFileChooserRequest* request = pending->request.get();
          std::vector<std::filesystem::path> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            g_autoptr(GListModel) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
            for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
              g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
              if (g_autofree char* path = g_file_get_path(file)) paths.emplace_back(path);
            }
          }
          if (paths.empty()) {
            webkit_file_chooser_request_cancel(request);
          } else {
            if (pending->host->chosenFilesHandler_) pending->host->chosenFilesHandler_(paths);
            std::vector<const char*> names;
            for (const auto& p : paths) names.push_back(p.c_str());
            names.push_back(nullptr);
            webkit_file_chooser_request_select_files(request, names.data());
          }
          g_object_unref(dialog);  // the chooser's own reference, taken when it was made
        }),
        glib::make<Pending>(Pending{host, glib::Owned<WebKitFileChooserRequest>(WEBKIT_FILE_CHOOSER_REQUEST(
                                                g_object_ref(request)))}),
        glib::destroyClosureData<Pending>, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    webkit_script_dialog_ref(dialog);
    GtkWidget* box = gtk_message_dialog_new(
        host->window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_YES_NO, "%s", webkit_script_dialog_get_message(dialog));
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* box, int response, gpointer data) {
          auto* d = static_cast<WebKitScriptDialog*>(data);
          webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_YES);
          webkit_script_dialog_close(d);
          gtk_window_destroy(GTK_WINDOW(box));
        }),
        dialog, [](gpointer data, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(box));
    return TRUE;
  }

  // GTK 4 takes window icons from the icon theme: write the icon where the theme looks for it.
  static void installIcon(const WindowOptions& window, const WebViewOptions& options) {
    if (window.iconSize <= 0 || window.iconName.empty()) return;
    const std::filesystem::path folder = options.dataFolder.parent_path() / "Icons";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    g_autoptr(GBytes) pixels = g_bytes_new(window.iconRgba.data(), window.iconRgba.size());
    g_autoptr(GdkTexture) texture = gdk_memory_texture_new(window.iconSize, window.iconSize, GDK_MEMORY_R8G8B8A8,
                                                           pixels, size_t(window.iconSize) * 4);
    const std::string file = (folder / (window.iconName + ".png")).string();
    gdk_texture_save_to_png(texture, file.c_str());
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()), folder.c_str());
    gtk_window_set_default_icon_name(window.iconName.c_str());
  }

  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  glib::Owned<WebKitNetworkSession> session_;
  glib::Owned<GMainLoop, g_main_loop_unref> loop_;
  std::unique_ptr<CommandChannel> channel_;
  std::unique_ptr<DownloadHandler> downloads_;
  guint clearTimeout_ = 0;
  guint restartTimer_ = 0;
  guint saveTimeout_ = 0;
  bool quitting_ = false;
  bool askingToClose_ = false;
  PageRestarts restarts_;
  std::string committedAddress_;  // the address of the last document the view committed
  glib::Owned<WebKitUserScript, webkit_user_script_unref> restartFlag_;
  bool started_ = false;
  bool devtools_ = true;
  std::vector<std::filesystem::path> handedOver_;  // for the page's reopening input (handOverFiles)
  int exitCode_ = 0;
  std::unique_ptr<WebViewDriver> driver_;
  std::string label_;
  std::string startUrl_;
};

}  // namespace

std::unique_ptr<Host> createHost() { return std::make_unique<WebKitGtkHost>(nullptr); }

std::unique_ptr<Host> createDrivenHost(std::unique_ptr<WebViewDriver> driver) {
  return std::make_unique<WebKitGtkHost>(std::move(driver));
}

}  // namespace vexmoor::platform
