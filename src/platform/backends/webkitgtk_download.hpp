// Downloads from the page on WebKitGTK: each asks where to save with the native save dialog and is
// written there; a dismissed dialog cancels it. Under automation a test may answer the dialog with a
// folder (see download_destination.hpp).
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vexmoor::platform {

class DownloadHandler {
 public:
  // Asks the user where to save a file suggested as the first argument; the answer is the chosen path,
  // or nothing when the dialog was dismissed.
  using AskPath = std::function<void(const std::string&, std::function<void(std::optional<std::filesystem::path>)>)>;

  DownloadHandler(std::optional<std::filesystem::path> answerFolder, AskPath ask);
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

  // Handles the downloads of `session`; the handler must outlive the session's use.
  void attach(WebKitNetworkSession* session);

 private:
  static void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer self);

  std::optional<std::filesystem::path> answerFolder_;
  AskPath ask_;
};

}  // namespace vexmoor::platform
