#include "platform/backends/webkitgtk_channel.hpp"

#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "platform/backends/glib_owned.hpp"
#include "platform/backends/main_loop.hpp"

namespace vexmoor::platform {
namespace {

constexpr const char* kMessageHandler = "vexmoor";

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

// Keeps a page's pending reply alive until it is answered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!sent_) webkit_script_message_reply_return_error_message(reply_, "the native side dropped the call");
    webkit_script_message_reply_unref(reply_);
  }

  void send(const std::string& json) {
    if (sent_) return;
    sent_ = true;
    g_autoptr(JSCValue) answer = jsc_value_new_string(context_.get(), json.c_str());
    webkit_script_message_reply_return_value(reply_, answer);
  }

 private:
  WebKitScriptMessageReply* reply_;
  glib::Owned<JSCContext> context_;
  bool sent_ = false;
};

}  // namespace

CommandChannel::CommandChannel(std::string windowLabel, MessageHandler handler)
    : label_(std::move(windowLabel)), handler_(std::move(handler)), secret_(randomSecret()) {}

void CommandChannel::install(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vexmoor", G_CALLBACK(onPageMessage), this);
}

// The primitive the page scripts build on: post a text, get a promise of the reply text. The message
// handler is visible in every frame of the page, sandboxed and other-origin frames included, but the
// address the shell checks is the top page's. So each message carries a secret of this run that only
// this script (injected into the top frame of the shell's own pages) holds in its closure; a message
// without it is treated as coming from an unknown origin and refused.
// A frame of the page's own origin (a plain one, or one sandboxed with allow-same-origin) can reach
// the top page's functions, and a call through them cannot be told from the page's own. The editor's
// pages hold no frames, so the channel closes for good in a document as soon as a frame element
// (iframe, frame, object, embed) has appeared in it: only the top frame of a frameless page calls.
std::string CommandChannel::pageScript(const std::vector<std::string>& origins) const {
  std::string list;
  for (const auto& origin : origins) list += (list.empty() ? "'" : ", '") + origin + "'";
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexmoor;
  if (!handler || window.__VEXMOOR_IPC__ || ![)JS" +
         list + R"JS(].includes(location.origin)) return;
  const secret = ')JS" +
         secret_ + R"JS(';
  const frameTags = 'iframe,frame,object,embed';
  let framed = false;
  const holdsFrame = (node) => node.nodeType === 1 && (node.matches(frameTags) || node.querySelector(frameTags) !== null);
  new MutationObserver((records) => {
    if (!framed) framed = records.some((record) => Array.prototype.some.call(record.addedNodes, holdsFrame));
  }).observe(document, { childList: true, subtree: true });
  const post = (text) => {
    // Frames added in this very task are counted before the observer has run.
    if (!framed && window.length > 0) framed = true;
    if (framed) return Promise.reject(new Error('the command channel is closed: this page holds a frame'));
    return handler.postMessage(secret + '\n' + String(text));
  };
  // A text and bytes beside it (a typed array, structured-cloned by the handler rather than spelt out in JSON).
  const postBytes = (text, bytes) => {
    if (!framed && window.length > 0) framed = true;
    if (framed) return Promise.reject(new Error('the command channel is closed: this page holds a frame'));
    if (!(bytes instanceof Uint8Array)) return Promise.reject(new TypeError('bytes must be a Uint8Array'));
    return handler.postMessage([secret + '\n' + String(text), bytes]);
  };
  Object.defineProperty(window, '__VEXMOOR_IPC__', { value: Object.freeze({ post, postBytes }), enumerable: false });
})();
)JS";
}

gboolean CommandChannel::onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self) {
  auto* channel = static_cast<CommandChannel*>(self);
  // A message is a text, or a pair [text, Uint8Array] whose bytes go beside the command.
  g_autoptr(JSCValue) text_value = nullptr;
  g_autoptr(JSCValue) payload_value = nullptr;
  std::span<const uint8_t> payload;
  if (jsc_value_is_array(value)) {
    text_value = jsc_value_object_get_property_at_index(value, 0);
    payload_value = jsc_value_object_get_property_at_index(value, 1);
    g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
    if (!jsc_value_is_string(text_value) || !jsc_value_is_typed_array(payload_value) ||
        jsc_value_typed_array_get_type(payload_value) != JSC_TYPED_ARRAY_UINT8 || jsc_value_to_int32(length) != 2) {
      webkit_script_message_reply_return_error_message(reply, "invalid command message");
      return TRUE;
    }
    gsize count = 0;
    const auto* data = static_cast<const uint8_t*>(jsc_value_typed_array_get_data(payload_value, &count));
    payload = std::span<const uint8_t>(data, data ? count : 0);
    value = text_value;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid command message");
    return TRUE;
  }
  // The whole text, NUL characters included: read as a C string, a message would end at its first NUL
  // and a call cut short could still run.
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::string text = data ? std::string(data, size) : std::string();
  if (!text.empty() && text.back() == '\0' && text.find('\0') == text.size() - 1) text.pop_back();  // a terminator
  if (text.find('\0') != std::string::npos) {
    webkit_script_message_reply_return_error_message(reply, "invalid command message: it contains a NUL character");
    return TRUE;
  }
  PageMessage message;
  message.windowLabel = channel->label_;
  message.webviewLabel = channel->label_;
  message.text = std::move(text);
  message.bytes = payload;
  const std::string prefix = channel->secret_ + "\n";
  if (message.text.rfind(prefix, 0) == 0) {
    message.text.erase(0, prefix.size());
    const char* uri = channel->view_ ? webkit_web_view_get_uri(channel->view_) : nullptr;
    message.pageUrl = uri ? uri : "";
  }  // otherwise no page address: the call counts as coming from an unknown origin
  // The reply may come from a worker thread (the file-system plug-in answers from one): it is sent, and
  // released, on the main loop.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)),
                                        [](PendingReply* p) { onMainLoop([p] { std::unique_ptr<PendingReply> owned(p); }); });
  if (!channel->handler_) return TRUE;  // `pending` rejects the call
  channel->handler_(message, [pending](const std::string& json) { onMainLoop([pending, json] { pending->send(json); }); });
  return TRUE;
}

}  // namespace vexmoor::platform
