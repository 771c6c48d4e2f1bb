// Linux backend: one GTK 4 window whose whole client area is a WebKitGTK 6.0 web view.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "platform/page_restart.hpp"
#include "platform/platform.hpp"

namespace vexmoor::platform {
namespace {

constexpr const char* kMessageHandler = "vexmoor";

// The primitive the page scripts build on: post a text, get a promise of the reply text. The message
// handler is visible in every frame of the page, sandboxed and other-origin frames included, but the
// address the shell checks is the top page's. So each message carries a secret of this run that only
// this script (injected into the top frame of the shell's own pages) holds in its closure; a message
// without it is treated as coming from an unknown origin and refused.
std::string ipcScript(const std::string& secret) {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexmoor;
  if (!handler || window.__VEXMOOR_IPC__) return;
  const secret = ')JS" +
         secret + R"JS(';
  const post = (text) => handler.postMessage(secret + '\n' + String(text));
  Object.defineProperty(window, '__VEXMOOR_IPC__', { value: Object.freeze({ post }), enumerable: false });
})();
)JS";
}

std::string randomSecret() {
  std::random_device device;
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    secret += part;
  }
  return secret;
}

// Works around a crash of WebKitGTK 2.50.6: the first WebCodecs call kills the web process unless the
// page has asked a media element canPlayType() before. Asking once at document start avoids it. Remove
// when the WebKitGTK in use no longer crashes on a first WebCodecs call without it.
constexpr const char* kCanPlayTypeWorkaround = R"JS((() => {
  try { document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"'); } catch (_) {}
})();
)JS";

// Under automation WebKit no longer writes the page's console to standard output, and a WebDriver has no
// console of its own: in that mode this script hands each console line and uncaught error to the shell,
// which prints it as "[Page] <level>: <text>".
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

// Set at document start of a page the shell reloaded after its web process ended, so the page can tell
// the user and offer what it autosaved.
constexpr const char* kRestartedFlag =
    "Object.defineProperty(window, '__VEXMOOR_RESTARTED_AFTER_CRASH__', { value: true, configurable: true });";

// Asks the page to save its work now and waits for it; a page without the function has nothing to save.
constexpr const char* kSaveNow =
    "const save = window.__VEXMOOR_SAVE_NOW__; if (typeof save === 'function') await save(); return true;";
// How long quitting waits for the page's save.
constexpr guint kSaveWaitMs = 3000;

struct SchemeJob {
  SchemeHandler handler;
  std::string url;
  SchemeResponse response;
};

// Answers one request off the main thread: the lookup decompresses, which may take a while for big files.
void schemeWorker(GTask* task, gpointer, gpointer taskData, GCancellable*) {
  auto* job = static_cast<SchemeJob*>(taskData);
  try {
    job->response = job->handler(job->url);
  } catch (const std::exception& e) {
    job->response = SchemeResponse{};
    job->response.status = 500;
    job->response.contentType = "text/plain";
    job->response.body = std::string("internal error: ") + e.what();
  }
  g_task_return_boolean(task, TRUE);
}

void schemeDone(GObject* source, GAsyncResult* result, gpointer) {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
  auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
  auto* body = new std::string(std::move(job->response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, job->response.status,
                                        job->response.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, job->response.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job->response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_replace(headers, "Content-Type", job->response.contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handler = static_cast<const SchemeHandler*>(data);
  GTask* task = g_task_new(request, nullptr, schemeDone, nullptr);
  g_task_set_task_data(task, new SchemeJob{*handler, webkit_uri_scheme_request_get_uri(request), {}},
                       [](gpointer p) { delete static_cast<SchemeJob*>(p); });
  g_task_run_in_thread(task, schemeWorker);
  g_object_unref(task);
}

// Keeps a page's pending reply alive until it is answered.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool sent = false;
  ~PendingReply() {
    if (!sent) webkit_script_message_reply_return_error_message(reply, "the native side dropped the call");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

class WebKitGtkHost final : public Host {
 public:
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
    auto* callback = new std::function<void(bool)>(std::move(done));
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
          auto* cb = static_cast<std::function<void(bool)>*>(data);
          (*cb)(response == GTK_RESPONSE_OK);
          gtk_window_destroy(GTK_WINDOW(dialog));
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(box));
  }

  void showFileDialog(const FileDialogRequest& request,
                      std::function<void(std::vector<std::filesystem::path>)> done) override {
    const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !request.title.empty() ? request.title.c_str() : request.save ? "Save File" : "Open File";
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title, window_, action, request.save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, request.multiple);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        if (ext == "*")
          gtk_file_filter_add_pattern(filter, "*");
        else
          gtk_file_filter_add_suffix(filter, ext.c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);
      g_object_unref(filter);
    }
    if (!request.defaultPath.empty()) {
      const std::filesystem::path p(request.defaultPath);
      std::error_code ec;
      const bool isDir = std::filesystem::is_directory(p, ec);
      const std::filesystem::path folder = isDir ? p : p.parent_path();
      if (!folder.empty()) {
        GFile* dir = g_file_new_for_path(folder.c_str());
        gtk_file_chooser_set_current_folder(fc, dir, nullptr);
        g_object_unref(dir);
      }
      if (request.save && !isDir) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
    auto* callback = new std::function<void(std::vector<std::filesystem::path>)>(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
          auto* cb = static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
          std::vector<std::filesystem::path> picked;
          if (response == GTK_RESPONSE_ACCEPT) {
            GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
            for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
              auto* file = G_FILE(g_list_model_get_item(files, i));
              if (char* path = g_file_get_path(file)) {
                picked.emplace_back(path);
                g_free(path);
              }
              g_object_unref(file);
            }
            g_object_unref(files);
          }
          (*cb)(std::move(picked));
          g_object_unref(dialog);
        }),
        callback,
        [](gpointer data, GClosure*) {
          delete static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
        },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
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

    WebKitWebContext* context = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& scheme : schemes_) {
      webkit_web_context_register_uri_scheme(context, scheme.name.c_str(), onSchemeRequest,
                                             new SchemeHandler(scheme.handler),
                                             [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
      // A secure origin, so the page is a secure context (IndexedDB, WebCodecs, Web Crypto); CORS-enabled,
      // so module scripts, workers and fetches of the same origin load.
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.name.c_str());
    }

    std::error_code ec;
    std::filesystem::create_directories(options.dataFolder, ec);
    session_ = webkit_network_session_new(options.dataFolder.c_str(), options.cacheFolder.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vexmoor", G_CALLBACK(onPageMessage), this);
    // Page scripts go only to the trusted origins; other pages get no channel.
    std::vector<std::string> patterns;
    patterns.reserve(options.trustedOrigins.size());
    for (const auto& origin : options.trustedOrigins) patterns.push_back(origin + "/*");
    std::vector<const char*> allow;
    allow.reserve(patterns.size() + 1);
    for (const auto& p : patterns) allow.push_back(p.c_str());
    allow.push_back(nullptr);
    auto addScript = [&](const std::string& source) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    secret_ = randomSecret();
    addScript(ipcScript(secret_));
    addScript(kCanPlayTypeWorkaround);
    for (const auto& source : options.pageScripts) addScript(source);
    if (options.automation) {
      webkit_user_content_manager_register_script_message_handler(content, "vexmoorConsole", nullptr);
      g_signal_connect(content, "script-message-received::vexmoorConsole",
                       G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
                         char* text = jsc_value_to_string(value);
                         std::cout << "[Page] " << (text ? text : "") << std::endl;
                         g_free(text);
                       }),
                       nullptr);
      WebKitUserScript* script = webkit_user_script_new(kConsoleForwarder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }

    if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developerTools);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.writeConsoleToStdout);
    // Service workers off, the web view's own way (the environment variable speaks to other web views).
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "ServiceWorkers") == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);

    webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session_,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", gboolean(options.automation), nullptr));
    if (options.automation) {
      // A WebDriver session drives the one window's web view.
      g_signal_connect(context, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                            return static_cast<WebKitGtkHost*>(self)->webview_;
                                          }),
                                          self);
                       }),
                       this);
    }
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(webview_, "script-dialog", G_CALLBACK(onScriptDialog), this);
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

    loop_ = g_main_loop_new(nullptr, FALSE);
    // Closing the window lets the page save first; the window goes when the loop has ended.
    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                       static_cast<WebKitGtkHost*>(self)->requestQuit();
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
    WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session_);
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

    g_main_loop_run(loop_);

    for (guint* source : {&clearTimeout_, &restartTimer_, &saveTimeout_})
      if (*source != 0) g_source_remove(std::exchange(*source, 0));
    removeRestartFlag();
    g_source_remove(sigterm);
    g_source_remove(sigint);
    if (window_ != nullptr) gtk_window_destroy(window_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    webview_ = nullptr;
    window_ = nullptr;
    g_object_unref(session_);
    session_ = nullptr;
    return 0;
  }

 private:
  // --- Quitting: the page saves first (bounded).
  void requestQuit() {
    if (loop_ == nullptr) return;
    if (quitting_ || webview_ == nullptr || !started_) {
      g_main_loop_quit(loop_);
      return;
    }
    quitting_ = true;
    saveTimeout_ = g_timeout_add(
        kSaveWaitMs,
        +[](gpointer self) -> gboolean {
          auto* host = static_cast<WebKitGtkHost*>(self);
          host->saveTimeout_ = 0;
          std::cerr << "[Shell] the page did not finish saving within " << kSaveWaitMs << " ms; quitting" << std::endl;
          if (host->loop_ != nullptr) g_main_loop_quit(host->loop_);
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
    g_main_loop_quit(host->loop_);
  }

  // --- The page comes back after its web process ended unexpectedly.
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended by the shell";
    std::cerr << "[Shell] web process ended (reason " << int(reason) << ": " << why << ")" << std::endl;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || host->quitting_ || host->restartTimer_ != 0) return;
    const auto delay = host->restartPolicy_.pageEnded(PageRestartPolicy::Clock::now());
    if (!delay) {
      std::cerr << "[Shell] the page ended " << host->restartPolicy_.endsAtLoad()
                << " times right after reloading; not reloading it again" << std::endl;
      return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*delay).count();
    std::cerr << "[Shell] reloading the page in " << ms << " ms" << std::endl;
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

  void restartPage() {
    if (webview_ == nullptr) return;
    if (restartFlag_ == nullptr) {
      restartFlag_ = webkit_user_script_new(kRestartedFlag, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(webview_), restartFlag_);
    }
    restartPolicy_.reloaded(PageRestartPolicy::Clock::now());
    webkit_web_view_reload(webview_);
  }

  // The flag belongs to the reloaded document only: it goes once that document has loaded.
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WebKitGtkHost*>(self)->removeRestartFlag();
  }

  void removeRestartFlag() {
    if (restartFlag_ == nullptr) return;
    if (webview_ != nullptr)
      webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(webview_), restartFlag_);
    webkit_user_script_unref(std::exchange(restartFlag_, nullptr));
  }

  void loadStartPage() {
    if (started_ || webview_ == nullptr) return;
    started_ = true;
    webkit_web_view_load_uri(webview_, startUrl_.c_str());
  }

  static void onCachesCleared(GObject* source, GAsyncResult* result, gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    GError* error = nullptr;
    if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
      std::cerr << "[Shell] clearing the web view caches failed: " << (error ? error->message : "") << std::endl;
      g_clear_error(&error);
    }
    if (host->loop_ == nullptr) return;
    if (host->clearTimeout_ != 0) {
      g_source_remove(host->clearTimeout_);
      host->clearTimeout_ = 0;
    }
    host->loadStartPage();
  }

  static gboolean onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto* host = static_cast<WebKitGtkHost*>(self);
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "invalid command message");
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    PageMessage message;
    message.windowLabel = host->label_;
    message.webviewLabel = host->label_;
    message.text = text ? text : "";
    g_free(text);
    const std::string prefix = host->secret_ + "\n";
    if (message.text.rfind(prefix, 0) == 0) {
      message.text.erase(0, prefix.size());
      const char* uri = host->webview_ ? webkit_web_view_get_uri(host->webview_) : nullptr;
      message.pageUrl = uri ? uri : "";
    }  // otherwise no page address: the call counts as coming from an unknown origin
    std::shared_ptr<PendingReply> pending(new PendingReply{webkit_script_message_reply_ref(reply),
                                                           JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    if (!host->messageHandler_) return TRUE;  // `pending` rejects the call
    host->messageHandler_(message, [pending](const std::string& json) {
      if (pending->sent) return;
      pending->sent = true;
      JSCValue* answer = jsc_value_new_string(pending->context, json.c_str());
      webkit_script_message_reply_return_value(pending->reply, answer);
      g_object_unref(answer);
    });
    return TRUE;
  }

  // confirm() is the web view's own modal yes/no box; the page waits until it is answered.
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
    GBytes* pixels = g_bytes_new(window.iconRgba.data(), window.iconRgba.size());
    GdkTexture* texture = gdk_memory_texture_new(window.iconSize, window.iconSize, GDK_MEMORY_R8G8B8A8, pixels,
                                                 size_t(window.iconSize) * 4);
    const std::string file = (folder / (window.iconName + ".png")).string();
    gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    g_bytes_unref(pixels);
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()), folder.c_str());
    gtk_window_set_default_icon_name(window.iconName.c_str());
  }

  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint clearTimeout_ = 0;
  guint restartTimer_ = 0;
  guint saveTimeout_ = 0;
  bool quitting_ = false;
  PageRestartPolicy restartPolicy_;
  WebKitUserScript* restartFlag_ = nullptr;
  bool started_ = false;
  bool devtools_ = true;
  std::string label_;
  std::string startUrl_;
  std::string secret_;
};

}  // namespace

std::unique_ptr<Host> createHost() { return std::make_unique<WebKitGtkHost>(); }

}  // namespace vexmoor::platform
