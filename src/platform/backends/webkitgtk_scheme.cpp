#include "platform/backends/webkitgtk_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/backends/glib_owned.hpp"
#include "platform/backends/main_loop.hpp"

namespace vexmoor::platform {
namespace {

struct SchemeHandlers {
  SchemeHandler handler;
  SchemeUploadHandler upload;
};

// One request as its worker sees it: plain values, the body it reads through the main loop, and the
// WebKit request, which only the main thread touches (it finishes it, and lets go of it on the main loop
// wherever the job ends).
struct SchemeJob {
  SchemeHandler handler;
  std::string url;
  SchemeResponse response;
  // A request with a body: what is known of it, and its body.
  SchemeUploadHandler upload;
  SchemeUpload request;
  std::shared_ptr<MainLoopBody> body;
  glib::MainOwned<WebKitURISchemeRequest> webRequest;
};

// Answers one request off the main thread: the lookup decompresses, which may take a while for big files,
// and an upload is handled there, its body read for it on the main loop.
void schemeWorker(GTask* task, gpointer, gpointer taskData, GCancellable*) {
  auto* job = static_cast<SchemeJob*>(taskData);
  try {
    if (job->upload) {
      job->request.read = [body = job->body](uint8_t* into, size_t capacity) { return body->read(into, capacity); };
      job->response = job->upload(job->request);
    } else {
      job->response = job->handler(job->url);
    }
  } catch (const std::exception& e) {
    job->response = SchemeResponse{};
    job->response.status = 500;
    job->response.contentType = "text/plain";
    job->response.body = std::string("internal error: ") + e.what();
  }
  g_task_return_boolean(task, TRUE);
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// On the main loop, once the worker has answered.
void schemeDone(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
  const glib::MainOwned<WebKitURISchemeRequest> request = std::move(job->webRequest);
  auto body = std::make_unique<std::string>(std::move(job->response.body));
  const char* data = body->data();
  const size_t size = body->size();
  g_autoptr(GBytes) bytes =
      g_bytes_new_with_free_func(data, size, glib::destroy<std::string>, glib::give(std::move(body)));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, job->response.status, reasonOf(job->response.status));
  webkit_uri_scheme_response_set_content_type(response, job->response.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job->response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_replace(headers, "Content-Type", job->response.contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request.get(), response);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handlers = static_cast<const SchemeHandlers*>(data);
  auto* job = new SchemeJob();
  job->webRequest.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  job->handler = handlers->handler;
  job->url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (handlers->upload && method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    job->upload = handlers->upload;
    job->request.url = job->url;
    job->request.method = method;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* origin = soup_message_headers_get_one(headers, "Origin")) job->request.origin = origin;
      if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        job->request.length = soup_message_headers_get_content_length(headers);
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
      if (const char* page = webkit_web_view_get_uri(view)) job->request.pageUrl = page;
    g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
    job->body = MainLoopBody::make(body);
  }
  // The task holds no WebKit object: its last reference may go on the worker.
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, schemeDone, nullptr);
  g_task_set_task_data(task, job, glib::destroy<SchemeJob>);
  g_task_run_in_thread(task, schemeWorker);
}

}  // namespace

void registerLocalScheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler,
                         SchemeUploadHandler upload) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest,
                                         glib::make<SchemeHandlers>(SchemeHandlers{std::move(handler), std::move(upload)}),
                                         glib::destroy<SchemeHandlers>);
  // A secure origin, so the page is a secure context (IndexedDB, WebCodecs, Web Crypto); CORS-enabled,
  // so module scripts, workers and fetches of the same origin load.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vexmoor::platform
