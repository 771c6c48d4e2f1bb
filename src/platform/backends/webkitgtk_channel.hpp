// The command channel between the page and the shell on WebKitGTK: a script message handler with
// replies, and the page script that posts to it carrying this run's secret.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "platform/platform.hpp"

namespace vexmoor::platform {

class CommandChannel {
 public:
  CommandChannel(std::string windowLabel, MessageHandler handler);
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Registers the message handler on `content`; the channel must outlive the content manager's use.
  void install(WebKitUserContentManager* content);
  // The page whose messages carry the secret counts as the sender: this view's current address.
  void attach(WebKitWebView* view) { view_ = view; }
  // The script that gives the top frame of the shell's own pages `window.__VEXMOOR_IPC__`.
  // The channel's script for the top frame of pages whose origin is one of `origins`.
  std::string pageScript(const std::vector<std::string>& origins) const;

 private:
  static gboolean onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self);

  std::string label_;
  MessageHandler handler_;
  std::string secret_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vexmoor::platform
