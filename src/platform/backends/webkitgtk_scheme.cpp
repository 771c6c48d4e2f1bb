#include "platform/backends/webkitgtk_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "platform/backends/glib_owned.hpp"

namespace vexmoor::platform {
namespace {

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
  auto body = std::make_unique<std::string>(std::move(job->response.body));
  const char* data = body->data();
  const size_t size = body->size();
  g_autoptr(GBytes) bytes =
      g_bytes_new_with_free_func(data, size, glib::destroy<std::string>, glib::give(std::move(body)));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, job->response.status,
                                        job->response.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, job->response.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job->response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_replace(headers, "Content-Type", job->response.contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handler = static_cast<const SchemeHandler*>(data);
  g_autoptr(GTask) task = g_task_new(request, nullptr, schemeDone, nullptr);
  g_task_set_task_data(task, glib::make<SchemeJob>(SchemeJob{*handler, webkit_uri_scheme_request_get_uri(request), {}}),
                       glib::destroy<SchemeJob>);
  g_task_run_in_thread(task, schemeWorker);
}

}  // namespace

void registerLocalScheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest,
                                         glib::make<SchemeHandler>(std::move(handler)), glib::destroy<SchemeHandler>);
  // A secure origin, so the page is a secure context (IndexedDB, WebCodecs, Web Crypto); CORS-enabled,
  // so module scripts, workers and fetches of the same origin load.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vexmoor::platform
