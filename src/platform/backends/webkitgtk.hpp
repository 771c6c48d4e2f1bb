// The WebKitGTK backend's own entry for programs that drive the web view in place of a user: a test
// build's control socket or a WebDriver. The product builds its host with `createHost()` and has none.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace vexmoor::platform {

// What drives the one web view. A driven window has no user: its page may start sound without a
// gesture.
class WebViewDriver {
 public:
  virtual ~WebViewDriver() = default;
  // Before the web view exists, with the context and the content manager it will use.
  virtual void prepare(WebKitWebContext* context, WebKitUserContentManager* content) = 0;
  // Whether the web view is marked as controlled by automation (fixed when it is made).
  virtual bool controlledByAutomation() const = 0;
  // The folder that answers the save dialog of downloads; nothing to ask through the native dialog.
  virtual std::optional<std::filesystem::path> saveFolder() const = 0;
  // The web view and its window exist; the start page has not loaded yet.
  virtual void attach(WebKitWebView* view, GtkWindow* window) = 0;
  // A page has finished loading. A problem returned here ends the run with exit code 2.
  virtual std::optional<std::string> pageLoaded() = 0;
  // The event loop has ended; the web view is still there.
  virtual void detach() = 0;
};

std::unique_ptr<Host> createDrivenHost(std::unique_ptr<WebViewDriver> driver);

}  // namespace vexmoor::platform
