/*
 * Holds the checks and shared state in front of a backend: handlers are stored first, then run
 * hands control to run_impl until the event loop ends. Set-up calls throw std::logic_error while
 * running_ is set, so the handlers stay unchanged during the loop.
 */
#include "platform/platform.hpp"

#include <stdexcept>

namespace vexmoor::platform {

void Host::registerScheme(const std::string& scheme, SchemeHandler handler, SchemeUploadHandler upload) {
  if (running_) throw std::logic_error("schemes must be registered before the event loop runs");
  // Only the main handler is required; an empty upload handler is accepted.
  if (scheme.empty() || !handler) throw std::invalid_argument("scheme needs a name and a handler");
  for (const char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      throw std::invalid_argument("invalid scheme name: " + scheme);
  // A name registered again replaces both handlers in place, so schemes_ holds one entry per name.
  for (auto& s : schemes_)
    if (s.name == scheme) {
      s.handler = std::move(handler);
      s.upload = std::move(upload);
      return;
    }
  schemes_.push_back({scheme, std::move(handler), std::move(upload)});
}

void Host::setMessageHandler(MessageHandler handler) {
  if (running_) throw std::logic_error("the message handler must be set before the event loop runs");
  messageHandler_ = std::move(handler);
}

void Host::setChosenFilesHandler(ChosenFilesHandler handler) {
  if (running_) throw std::logic_error("the chosen-files handler must be set before the event loop runs");
  chosenFilesHandler_ = std::move(handler);
}

int Host::run(const WindowOptions& window, const WebViewOptions& webview) {
  if (running_) throw std::logic_error("the event loop is already running");
  if (window.label.empty()) throw std::invalid_argument("window needs a label");
  if (webview.startUrl.empty()) throw std::invalid_argument("web view needs a start page");
  // A 32-pixel icon needs 32 × 32 × 4 = 4096 bytes. Widening the first factor makes the whole
  // product size_t, and a size of zero or less skips the check.
  if (window.iconSize > 0 && window.iconRgba.size() != size_t(window.iconSize) * window.iconSize * 4)
    throw std::invalid_argument("window icon has the wrong size");
  running_ = true;
  const int code = run_impl(window, webview);
  running_ = false;
  return code;
}

}  // namespace vexmoor::platform
