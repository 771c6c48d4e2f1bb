/*
 * Lets a test drive the web view over a Unix socket. Once the token and path pass, start() binds
 * the socket and connects the signals; each accepted connection then loops between readMore and
 * onRead, which feeds the bytes to its session and hands the parsed requests to handle. Quick
 * requests are answered at once, while scripts and navigations leave a Waiter that a later
 * callback answers. All of it runs in main loop callbacks sharing one Impl without a lock, and the
 * view must outlive the server, whose destructor still uses it.
 */
#include "platform/backends/webkitgtk_testctl.hpp"

#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/backends/glib_owned.hpp"

namespace vexmoor::platform {

using Json = nlohmann::json;

namespace {

// With four connections open, onIncoming refuses a fifth.
constexpr size_t kMaximumConnections = 4;
// A navigation that has not started a load within this time stayed in its document (an address that
// differs only after '#'): it is complete.
constexpr guint kSameDocumentWaitMs = 1000;

// What a script's result becomes in the reply: strings as they are, other values through JSON.
Json jsonOf(JSCValue* value) {
  // Undefined and null both become JSON null. The string "7" stays a string, while the number 7 is
  // written as JSON text and parsed back to a number.
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  if (jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    return std::string(text ? text : "");
  }
  g_autofree char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) return nullptr;
  // Unparsable text yields null instead of an exception, which would have to unwind through GLib's
  // C frames, since onEvaluated calls this.
  Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

}  // namespace

// Signals and the timer hold this object's raw address, so it stays in one heap allocation while
// its unique_ptr moves.
struct TestControlServer::Impl {
  // Shared by the connections list and the pending read, so it can outlive the Impl; callbacks
  // must check `server` before using it.
  struct Connection {
    Impl* server = nullptr;  // null once the server is gone
    glib::Owned<GSocketConnection> stream;
    glib::Owned<GCancellable> cancellable;
    TestControlSession session;
    std::array<char, 64 * 1024> buffer{};

    Connection(Impl* s, GSocketConnection* c, std::string token)
        : server(s),
          stream(G_SOCKET_CONNECTION(g_object_ref(c))),
          cancellable(g_cancellable_new()),
          session(std::move(token)) {}

    // The write blocks until the whole line is out, so replies never interleave. After close() it
    // does nothing, which lets late results arrive without harm.
    void send(const std::string& line) {
      if (stream == nullptr) return;
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(stream.get()));
      g_autoptr(GError) error = nullptr;
      if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, cancellable.get(), &error))
        std::cerr << "[Shell] test control: writing a reply failed: " << (error ? error->message : "") << std::endl;
    }

    // May be called twice. Cancelling makes a pending read call back, and onRead stops there
    // because the stream is null by then.
    void close() {
      if (stream == nullptr) return;
      g_cancellable_cancel(cancellable.get());
      g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, nullptr);
      stream.reset();
    }
  };
  using ConnectionRef = std::shared_ptr<Connection>;

  // Who gets a delayed reply, and under which request id. The reference is weak so that a slow
  // script does not keep a dropped connection alive.
  struct Waiter {
    std::weak_ptr<Connection> connection;
    long long id;
  };

  std::string token;
  std::string socketPath;
  // Borrowed, like the window below.
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  glib::Owned<GSocketService> service;
  std::list<ConnectionRef> connections;
  // Navigations not yet answered; the next finish, timeout or process end answers them all
  // together.
  std::vector<Waiter> navigations;
  // Whether a load has begun since the latest startNavigation.
  bool loadStarted = false;
  // Zero when no timer is pending.
  guint sameDocumentTimer = 0;
  gulong loadChangedHandler = 0;
  gulong terminatedHandler = 0;
  // Kept so that the destructor can take exactly these scripts off the view's content manager.
  std::vector<glib::Owned<WebKitUserScript, webkit_user_script_unref>> initScripts;

  ~Impl() {
    // The timer and the view's signals go first, since they would otherwise call into a destroyed
    // Impl.
    if (sameDocumentTimer != 0) g_source_remove(sameDocumentTimer);
    if (loadChangedHandler != 0) g_signal_handler_disconnect(view, loadChangedHandler);
    if (terminatedHandler != 0) g_signal_handler_disconnect(view, terminatedHandler);
    if (service != nullptr) {
      g_socket_service_stop(service.get());
      g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
    }
    for (auto& c : connections) {
      // A pending read or script may still hold this connection; the null tells its callback that
      // the server is gone.
      c->server = nullptr;
      c->close();
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    for (auto& script : initScripts) webkit_user_content_manager_remove_script(content, script.get());
    ::unlink(socketPath.c_str());
  }

  // --- Connections: the peer must be this user; then the session reads the token and the requests.
  static gboolean onIncoming(GSocketService*, GSocketConnection* stream, GObject*, gpointer self) {
    auto* server = static_cast<Impl*>(self);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GCredentials) credentials = g_socket_get_credentials(g_socket_connection_get_socket(stream), &error);
    // A peer whose credentials cannot be read counts as another user and is refused.
    const bool sameUser = credentials != nullptr && g_credentials_get_unix_user(credentials, nullptr) == getuid();
    if (!sameUser || server->connections.size() >= kMaximumConnections) {
      std::cerr << "[Shell] test control: refused a connection ("
                << (!sameUser ? "peer is not this user" : "too many connections") << ")" << std::endl;
      g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
      return TRUE;
    }
    auto connection = std::make_shared<Connection>(server, stream, server->token);
    server->connections.push_back(connection);
    readMore(connection);
    return TRUE;
  }

  static void readMore(const ConnectionRef& connection) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection->stream.get()));
    // The read owns a heap-allocated reference, which keeps the buffer alive until onRead takes it
    // back. Only one read may be pending on a stream, so the next starts after the last was
    // handled.
    g_input_stream_read_async(in, connection->buffer.data(), connection->buffer.size(), G_PRIORITY_DEFAULT,
                              connection->cancellable.get(), onRead, new ConnectionRef(connection));
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<ConnectionRef> ref(static_cast<ConnectionRef*>(data));
    const ConnectionRef connection = *ref;
    g_autoptr(GError) error = nullptr;
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    Impl* server = connection->server;
    if (server == nullptr || connection->stream == nullptr) return;
    // Zero is the end of the stream and a negative count an error, including cancellation; either
    // ends the connection.
    if (read <= 0) {
      server->drop(connection);
      return;
    }
    // One read may complete several requests or none.
    const auto requests = connection->session.feed(std::string_view(connection->buffer.data(), size_t(read)));
    for (const auto& refusal : connection->session.takeRefusals()) connection->send(refusal);
    for (const auto& request : requests) server->handle(connection, request);
    // Checked last, so refusals and requests from the same bytes are still dealt with before the
    // connection goes.
    if (const auto& why = connection->session.closed()) {
      std::cerr << "[Shell] test control: closed a connection (" << *why << ")" << std::endl;
      server->drop(connection);
      return;
    }
    readMore(connection);
  }

  // The caller must hold its own reference, as onRead does, because removal from the list may
  // release the server's last one.
  void drop(const ConnectionRef& connection) {
    connection->close();
    connections.remove(connection);
  }

  // --- Requests.
  void handle(const ConnectionRef& connection, const TestControlRequest& request) {
    using Op = TestControlRequest::Op;
    // Replies can leave in another order than the requests came, because evaluations and
    // navigations finish later; the id pairs them.
    switch (request.op) {
      case Op::Evaluate:
        // The text runs as the body of an async function, so it needs `return` to give a value,
        // and a returned promise is awaited. onEvaluated frees the Waiter.
        webkit_web_view_call_async_javascript_function(view, request.text.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, onEvaluated, new Waiter{connection, request.id});
        return;
      case Op::AddInitScript: {
        // Runs in the top frame before the page's own scripts, from the next document on; the
        // current one is not touched.
        glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(request.text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script.get());
        initScripts.push_back(std::move(script));
        connection->send(testControlReply(request.id, true));
        return;
      }
      case Op::Navigate:
      case Op::Reload:
        // Comes before the load call, so that a start signalled during that call is not reset.
        startNavigation({connection, request.id});
        if (request.op == Op::Navigate)
          webkit_web_view_load_uri(view, request.text.c_str());
        else
          webkit_web_view_reload(view);
        return;
      case Op::Title: {
        const char* title = webkit_web_view_get_title(view);
        connection->send(testControlReply(request.id, std::string(title ? title : "")));
        return;
      }
      case Op::Url: {
        const char* uri = webkit_web_view_get_uri(view);
        connection->send(testControlReply(request.id, std::string(uri ? uri : "")));
        return;
      }
      case Op::Resize:
        gtk_window_set_default_size(window, request.width, request.height);
        connection->send(testControlReply(request.id, true));
        return;
    }
  }

  static void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Frees the Waiter on every path. The Impl is reached only through the connection, so this may
    // run after the server is gone.
    const std::unique_ptr<Waiter> waiter(static_cast<Waiter*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const auto connection = waiter->connection.lock();
    if (connection == nullptr || connection->server == nullptr) return;
    connection->send(error != nullptr ? testControlError(waiter->id, error->message)
                                      : testControlReply(waiter->id, jsonOf(value)));
  }

  void startNavigation(Waiter waiter) {
    navigations.push_back(std::move(waiter));
    loadStarted = false;
    // Each navigation restarts the wait: with one at 0 ms and another at 600 ms and no load
    // started, both are answered at 1600 ms.
    if (sameDocumentTimer != 0) g_source_remove(sameDocumentTimer);
    sameDocumentTimer = g_timeout_add(
        kSameDocumentWaitMs,
        +[](gpointer self) -> gboolean {
          auto* server = static_cast<Impl*>(self);
          // The source goes away on return, so its id must not be left for the destructor to
          // remove.
          server->sameDocumentTimer = 0;
          // Once a load has started, its finish answers instead, however long it takes.
          if (!server->loadStarted) server->finishNavigations(std::nullopt);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void finishNavigations(const std::optional<std::string>& error) {
    // The list is emptied before replying, so each waiter is answered once; loads nobody waits for
    // find it empty.
    for (const auto& waiter : std::exchange(navigations, {}))
      if (const auto connection = waiter.connection.lock())
        connection->send(error ? testControlError(waiter.id, *error) : testControlReply(waiter.id, true));
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* server = static_cast<Impl*>(self);
    if (event == WEBKIT_LOAD_STARTED) server->loadStarted = true;
    // A finish with no start since the request belongs to an earlier load. WebKit also reports a
    // finish after a failed load, so the reply means the navigation ended.
    if (event == WEBKIT_LOAD_FINISHED && server->loadStarted) server->finishNavigations(std::nullopt);
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    // No finish will follow from a dead process, so the waiters get an error now.
    static_cast<Impl*>(self)->finishNavigations("the web process ended");
  }
};

TestControlServer::TestControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
TestControlServer::~TestControlServer() = default;

std::unique_ptr<TestControlServer> TestControlServer::start(const TestControlOptions& options, WebKitWebView* view,
                                                            GtkWindow* window, std::string& error) {
  if (const auto problem = testControlTokenProblem(options.token)) {
    error = *problem;
    return nullptr;
  }
  struct stat existing {};
  // lstat also sees a dangling symlink. Requiring a free path means the file unlinked at the end
  // is the one bound here.
  if (::lstat(options.socketPath.c_str(), &existing) == 0) {
    error = "the test-control socket path already exists: " + options.socketPath.string();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->token = options.token;
  impl->socketPath = options.socketPath.string();
  impl->view = view;
  impl->window = window;
  impl->service.reset(g_socket_service_new());
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(impl->socketPath.c_str());
  g_autoptr(GError) failure = nullptr;
  // Only this user may open the socket: it is created with mode 0600.
  const mode_t previous = ::umask(0177);
  // Binding creates the file, and 0777 less the mask 0177 gives 0600. The mask is process-wide, so
  // it is put back straight after, whether or not this worked.
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service.get()), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &failure);
  ::umask(previous);
  if (!listening) {
    error = std::string("cannot listen on the test-control socket: ") + (failure ? failure->message : "");
    // Keeps the destructor from unlinking a file that something else put at this path.
    impl->socketPath.clear();
    return nullptr;
  }
  g_signal_connect(impl->service.get(), "incoming", G_CALLBACK(Impl::onIncoming), impl.get());
  impl->loadChangedHandler = g_signal_connect(view, "load-changed", G_CALLBACK(Impl::onLoadChanged), impl.get());
  impl->terminatedHandler =
      g_signal_connect(view, "web-process-terminated", G_CALLBACK(Impl::onTerminated), impl.get());
  g_socket_service_start(impl->service.get());
  return std::unique_ptr<TestControlServer>(new TestControlServer(std::move(impl)));
}

}  // namespace vexmoor::platform
