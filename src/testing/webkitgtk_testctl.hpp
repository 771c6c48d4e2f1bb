// The test-control connection on WebKitGTK: a Unix socket (mode 0600, in a folder the harness made)
// whose peers must run as this user and send the token first. Each request acts on the one web view:
// run a script in the page's own world, load an address, reload, add a document-start script, read the
// title or address, resize the window. A load or reload is answered once WebKit reports it finished; a
// move within the document once the view has the new address.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>

#include "testing/test_control.hpp"

namespace vexmoor::platform {

class TestControlServer {
 public:
  // Listens on `options.socketPath` (which must not exist yet; it appears once the socket listens); on
  // failure returns nothing and sets `error`.
  static std::unique_ptr<TestControlServer> start(const TestControlOptions& options, WebKitWebView* view,
                                                  GtkWindow* window, std::string& error);
  ~TestControlServer();
  TestControlServer(const TestControlServer&) = delete;
  TestControlServer& operator=(const TestControlServer&) = delete;

  struct Impl;

 private:
  explicit TestControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexmoor::platform
