/*
 * Serves a Unix socket through which a harness drives one web view, and replies in JSON lines.
 * `start` places the socket and connects the view's signals; an accepted connection then loops
 * between `readMore` and `onRead`, whose session yields the requests for `handle`. Simple requests
 * are answered at once, Evaluate from its callback, and Navigate and Reload when the view's load
 * or address signals show that they are done. All this runs in main-loop callbacks, so the shared
 * lists have no lock. Pending answers hold connections weakly, so a connection may go before its
 * answer is ready.
 */
#include "testing/webkitgtk_testctl.hpp"

#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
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

// A connection counts from its acceptance, before it has sent the token, until `drop`: with four
// open, a fifth is closed at once.
constexpr size_t kMaximumConnections = 4;

// Run in the page before a navigation: an address that differs from the page's only after '#' is a
// navigation within the document, which WebKit reports with no load events. The page makes it at once
// (assigning such an address moves to it before the assignment returns) and answers with the address;
// any other address is left to a load, and the answer is null.
constexpr const char* kSameDocumentNavigation = R"JS(
const target = new URL(url, location.href);
const withoutFragment = (address) => address.split('#')[0];
if (target.hash === '' || withoutFragment(target.href) !== withoutFragment(location.href)) return null;
location.href = target.href;
return location.href;
)JS";

// What a script's result becomes in the reply: strings as they are, other values through JSON.
Json jsonOf(JSCValue* value) {
  // Undefined becomes JSON null, and so does a value without JSON text, such as a function, so the
  // reply still carries a `value`.
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  if (jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    return std::string(text ? text : "");
  }
  g_autofree char* json = jsc_value_to_json(value, 0);
  if (json == nullptr) return nullptr;
  Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// A listening socket at `path` that only this user can open. It is bound in a folder of its own beside
// `path` (mode 0700, so nobody else reaches it there), given mode 0600, set listening, and only then
// linked to `path`: the link fails when `path` exists, so nothing that was there is used or replaced.
// The process umask is left alone.
GSocket* listenPrivately(const std::filesystem::path& path, std::string& error) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  std::string folder = (parent / ".vexmoor-control-XXXXXX").string();
  // Both names must fit `sun_path` with a closing zero byte, and "/s" adds two characters to the
  // folder. Where `sun_path` has 108 bytes, a folder name of 105 gives 107 and fits, while one of
  // 106 gives 108 and is refused.
  if (folder.size() + 2 >= sizeof(sockaddr_un::sun_path) || path.string().size() >= sizeof(sockaddr_un::sun_path)) {
    error = "the test-control socket path is too long: " + path.string();
    return nullptr;
  }
  if (::mkdtemp(folder.data()) == nullptr) {
    error = "cannot make a private folder beside the test-control socket: " + std::string(std::strerror(errno));
    return nullptr;
  }
  const std::string inside = folder + "/s";
  // Undoes what has been made so far. Before the bind there is no socket file, so `unlink` merely
  // fails and `rmdir` removes the empty folder. The message is built before the call, so these two
  // cannot change the `errno` it reports.
  const auto fail = [&](const std::string& why) -> GSocket* {
    ::unlink(inside.c_str());
    ::rmdir(folder.c_str());
    error = why;
    return nullptr;
  };
  g_autoptr(GError) failure = nullptr;
  g_autoptr(GSocket) socket =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &failure);
  if (socket == nullptr) return fail(std::string("cannot make the test-control socket: ") + failure->message);
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(inside.c_str());
  if (!g_socket_bind(socket, address, FALSE, &failure))
    return fail(std::string("cannot bind the test-control socket: ") + failure->message);
  if (::chmod(inside.c_str(), 0600) != 0)
    return fail("cannot make the test-control socket private: " + std::string(std::strerror(errno)));
  // Listening comes before the link, so a harness that waits for `path` to appear can connect as
  // soon as it does.
  if (!g_socket_listen(socket, &failure))
    return fail(std::string("cannot listen on the test-control socket: ") + failure->message);
  // A hard link gives the same socket a second name, so the first name and its folder can be
  // removed afterwards while `path` still leads to it.
  if (::link(inside.c_str(), path.c_str()) != 0)
    return fail(errno == EEXIST
                    ? "the test-control socket path already exists: " + path.string()
                    : "cannot place the test-control socket at " + path.string() + ": " + std::strerror(errno));
  ::unlink(inside.c_str());
  ::rmdir(folder.c_str());
  return static_cast<GSocket*>(g_steal_pointer(&socket));
}

}  // namespace

// Signal handlers and connections reach this object through plain pointers, so it must stay at one
// address, and its destructor has to cut them off. `view` and `window` are borrowed; the view must
// still be alive when the destructor runs.
struct TestControlServer::Impl {
  // Shared by the server's list and the read under way, so that `buffer` stays valid until the
  // read's callback has run, even after `drop`.
  struct Connection {
    Impl* server = nullptr;  // null once the server is gone
    glib::Owned<GSocketConnection> stream;
    glib::Owned<GCancellable> cancellable;
    TestControlSession session;
    std::array<char, 64 * 1024> buffer{};

    // Takes its own reference to the stream, which has to last beyond the "incoming" signal that
    // delivered it.
    Connection(Impl* s, GSocketConnection* c, std::string token)
        : server(s),
          stream(G_SOCKET_CONNECTION(g_object_ref(c))),
          cancellable(g_cancellable_new()),
          session(std::move(token)) {}

    // Blocks until the whole line is written, so two lines on one connection cannot mix. After
    // `close` it does nothing. A failed write is only logged; closing is left to the reading side.
    void send(const std::string& line) {
      if (stream == nullptr) return;
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(stream.get()));
      g_autoptr(GError) error = nullptr;
      if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, cancellable.get(), &error))
        std::cerr << "[Shell] test control: writing a reply failed: " << (error ? error->message : "") << std::endl;
    }

    void close() {
      if (stream == nullptr) return;
      // Makes a read under way end with an error; its callback then finds `stream` null and stops
      // instead of reading on.
      g_cancellable_cancel(cancellable.get());
      g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, nullptr);
      stream.reset();
    }
  };
  using ConnectionRef = std::shared_ptr<Connection>;

  // Whom to answer when an asynchronous step ends. If the connection has gone by then, the weak
  // pointer yields null and the answer is dropped.
  struct Waiter {
    std::weak_ptr<Connection> connection;
    long long id;
  };

  std::string token;
  std::string socketPath;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  glib::Owned<GSocketService> service;
  std::list<ConnectionRef> connections;
  std::vector<Waiter> navigations;
  // False from `startLoad` until the next start event, so that the end of an earlier load is not
  // taken for the end of the requested one.
  bool loadStarted = false;
  // Navigations within the document: answered when the view's address is theirs.
  struct SameDocumentWaiter {
    Waiter waiter;
    std::string address;
  };
  std::vector<SameDocumentWaiter> sameDocument;
  gulong loadChangedHandler = 0;
  gulong uriHandler = 0;
  gulong terminatedHandler = 0;
  std::vector<glib::Owned<WebKitUserScript, webkit_user_script_unref>> initScripts;

  // Also runs when `start` gives up halfway, so a handler id may still be 0. Signals and the
  // listener are cut off first, so that nothing new comes in while the connections are closed.
  ~Impl() {
    if (loadChangedHandler != 0) g_signal_handler_disconnect(view, loadChangedHandler);
    if (uriHandler != 0) g_signal_handler_disconnect(view, uriHandler);
    if (terminatedHandler != 0) g_signal_handler_disconnect(view, terminatedHandler);
    if (service != nullptr) {
      g_socket_service_stop(service.get());
      g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
    }
    for (auto& c : connections) {
      // A cancelled read still calls `onRead` from the main loop later, when this object no longer
      // exists; the null pointer tells it so.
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
    // Credentials that cannot be read count as those of another user, so the connection is
    // refused.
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

  // One read at a time: the next is asked for after `onRead` has used the buffer's contents. The
  // reference on the heap keeps the connection alive meanwhile, and `onRead` frees it.
  static void readMore(const ConnectionRef& connection) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection->stream.get()));
    g_input_stream_read_async(in, connection->buffer.data(), connection->buffer.size(), G_PRIORITY_DEFAULT,
                              connection->cancellable.get(), onRead, new ConnectionRef(connection));
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<ConnectionRef> ref(static_cast<ConnectionRef*>(data));
    const ConnectionRef connection = *ref;
    g_autoptr(GError) error = nullptr;
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    Impl* server = connection->server;
    // Tested before `read`, because after `close` the result is no news from the peer and `server`
    // may be null.
    if (server == nullptr || connection->stream == nullptr) return;
    if (read <= 0) {
      server->drop(connection);
      return;
    }
    const auto requests = connection->session.feed(std::string_view(connection->buffer.data(), size_t(read)));
    // Refusals go out first, so replies can leave the order of the requests. If one chunk holds a
    // Title with id 1 and an unknown operation with id 2, the reply to 2 is sent first; the
    // harness has to match replies by id.
    for (const auto& refusal : connection->session.takeRefusals()) connection->send(refusal);
    for (const auto& request : requests) server->handle(connection, request);
    // Looked at last, so requests read before the bad line are still carried out. Answers that
    // come later, such as Evaluate's, find the connection gone.
    if (const auto& why = connection->session.closed()) {
      std::cerr << "[Shell] test control: closed a connection (" << *why << ")" << std::endl;
      server->drop(connection);
      return;
    }
    readMore(connection);
  }

  void drop(const ConnectionRef& connection) {
    connection->close();
    connections.remove(connection);
  }

  // --- Requests.
  void handle(const ConnectionRef& connection, const TestControlRequest& request) {
    using Op = TestControlRequest::Op;
    switch (request.op) {
      case Op::Evaluate:
        // The reply waits for the function's promise to settle, while further requests are still
        // read. `onEvaluated` frees the waiter.
        webkit_web_view_call_async_javascript_function(view, request.text.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, onEvaluated, new Waiter{connection, request.id});
        return;
      case Op::AddInitScript: {
        glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(request.text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        // Takes effect with the next document; the reply means that the script was added, not that
        // it has run.
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script.get());
        initScripts.push_back(std::move(script));
        connection->send(testControlReply(request.id, true));
        return;
      }
      case Op::Navigate: {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        // The address reaches the script as its argument `url` and not as part of its text, so
        // quotes or line breaks in it need no escaping.
        g_variant_dict_insert(&arguments, "url", "s", request.text.c_str());
        webkit_web_view_call_async_javascript_function(
            view, kSameDocumentNavigation, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
            onNavigationClassified, new Navigation{{connection, request.id}, request.text});
        return;
      }
      case Op::Reload:
        // Must come before the reload: `startLoad` clears `loadStarted`, and clearing it after the
        // start event would leave the request unanswered when the load finishes.
        startLoad({connection, request.id});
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
        // The reply means that the size was asked for; the window and the page may take it on
        // later.
        gtk_window_set_default_size(window, request.width, request.height);
        connection->send(testControlReply(request.id, true));
        return;
    }
  }

  static void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Waiter> waiter(static_cast<Waiter*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const auto connection = waiter->connection.lock();
    // A pending read can keep the connection alive after the server has gone, so a successful
    // `lock` alone is not enough.
    if (connection == nullptr || connection->server == nullptr) return;
    connection->send(error != nullptr ? testControlError(waiter->id, error->message)
                                      : testControlReply(waiter->id, jsonOf(value)));
  }

  // Keeps the address for the load that follows when the page does not make the move itself.
  struct Navigation {
    Waiter waiter;
    std::string address;
  };

  // The page has moved within its document (its new address is the answer) or left the navigation to
  // a load (null, or an error where the page could not run the check).
  static void onNavigationClassified(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Navigation> navigation(static_cast<Navigation*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const auto connection = navigation->waiter.connection.lock();
    if (connection == nullptr || connection->server == nullptr) return;
    Impl* server = connection->server;
    // From a page at /a, "#b" brings back the full address ending in /a#b, which then waits for
    // the view to show it. "/c" brings back null and goes on to the load below.
    if (error == nullptr && value != nullptr && jsc_value_is_string(value)) {
      g_autofree char* address = jsc_value_to_string(value);
      server->sameDocument.push_back({std::move(navigation->waiter), address ? address : ""});
      // The view may already show this address, and then no further `notify::uri` need come;
      // without this call such a request could wait for good.
      server->finishSameDocument();
      return;
    }
    server->startLoad(std::move(navigation->waiter));
    webkit_web_view_load_uri(server->view, navigation->address.c_str());
  }

  // The view learns the page's new address after the page has it: the navigation is complete then.
  void finishSameDocument() {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string current = uri ? uri : "";
    std::vector<SameDocumentWaiter> waiting;
    for (auto& entry : std::exchange(sameDocument, {})) {
      // Not reached yet, so the entry stays for the next change of the view's address.
      if (entry.address != current) {
        waiting.push_back(std::move(entry));
        continue;
      }
      if (const auto connection = entry.waiter.connection.lock())
        connection->send(testControlReply(entry.waiter.id, true));
    }
    sameDocument = std::move(waiting);
  }

  // Answered by the load events: the load that starts after this request, once it has finished.
  void startLoad(Waiter waiter) {
    navigations.push_back(std::move(waiter));
    // A request made while a load is under way clears the flag again, so that load's end is passed
    // over and the earlier waiters are answered together with the new one.
    loadStarted = false;
  }

  // One finished load, or one error, settles the whole list, however many requests are waiting in
  // it.
  void finishNavigations(const std::optional<std::string>& error) {
    for (const auto& waiter : std::exchange(navigations, {}))
      if (const auto connection = waiter.connection.lock())
        connection->send(error ? testControlError(waiter.id, *error) : testControlReply(waiter.id, true));
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* server = static_cast<Impl*>(self);
    if (event == WEBKIT_LOAD_STARTED) server->loadStarted = true;
    if (event == WEBKIT_LOAD_FINISHED && server->loadStarted) server->finishNavigations(std::nullopt);
  }

  static void onUriChanged(WebKitWebView*, GParamSpec*, gpointer self) {
    static_cast<Impl*>(self)->finishSameDocument();
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* server = static_cast<Impl*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended by the shell";
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string event = testControlWebProcessEnded(why, now);
    // Connections that have not given the token are told nothing. The event goes out before the
    // errors below, so a harness that reads a failed reply already knows the cause.
    for (const auto& connection : server->connections)
      if (connection->session.authenticated()) connection->send(event);
    // Fails the waiting requests now instead of leaving them to load or address events from a
    // process that has ended.
    server->finishNavigations("the web process ended");
    for (const auto& entry : std::exchange(server->sameDocument, {}))
      if (const auto connection = entry.waiter.connection.lock())
        connection->send(testControlError(entry.waiter.id, "the web process ended"));
  }
};

TestControlServer::TestControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestControlServer::~TestControlServer() = default;

std::unique_ptr<TestControlServer> TestControlServer::start(const TestControlOptions& options, WebKitWebView* view,
                                                            GtkWindow* window, std::string& error) {
  if (const auto problem = testControlTokenProblem(options.token)) {
    error = *problem;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->token = options.token;
  impl->view = view;
  impl->window = window;
  impl->service.reset(g_socket_service_new());
  g_autoptr(GSocket) socket = listenPrivately(options.socketPath, error);
  if (socket == nullptr) return nullptr;
  // Set only once the link has succeeded. The destructor unlinks `socketPath`, and after a failed
  // `listenPrivately` it must leave alone a file that was already at that path.
  impl->socketPath = options.socketPath.string();
  g_autoptr(GError) failure = nullptr;
  // The listener takes its own reference, so `socket` can drop this one on return. On failure the
  // destructor of `impl` removes the socket file.
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(impl->service.get()), socket, nullptr, &failure)) {
    error = std::string("cannot listen on the test-control socket: ") + (failure ? failure->message : "");
    return nullptr;
  }
  // The handlers keep `impl.get()`, which stays valid when `impl` is moved into the server below:
  // the pointer changes owner, the object stays where it is.
  g_signal_connect(impl->service.get(), "incoming", G_CALLBACK(Impl::onIncoming), impl.get());
  impl->loadChangedHandler = g_signal_connect(view, "load-changed", G_CALLBACK(Impl::onLoadChanged), impl.get());
  impl->uriHandler = g_signal_connect(view, "notify::uri", G_CALLBACK(Impl::onUriChanged), impl.get());
  impl->terminatedHandler =
      g_signal_connect(view, "web-process-terminated", G_CALLBACK(Impl::onTerminated), impl.get());
  g_socket_service_start(impl->service.get());
  return std::unique_ptr<TestControlServer>(new TestControlServer(std::move(impl)));
}

}  // namespace vexmoor::platform
