#include "platform/backends/webkitgtk_download.hpp"

#include <iostream>
#include <system_error>
#include <utility>

#include "platform/download_destination.hpp"

namespace vexmoor::platform {
namespace {

void reportFinished(WebKitDownload* download, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  std::cout << "[Shell] download saved: " << (destination ? destination : "") << std::endl;
}

void reportFailed(WebKitDownload*, GError* error, gpointer) {
  std::cerr << "[Shell] download failed: " << (error ? error->message : "unknown error") << std::endl;
}

}  // namespace

DownloadHandler::DownloadHandler(std::optional<std::filesystem::path> answerFolder, AskPath ask)
    : answerFolder_(std::move(answerFolder)), ask_(std::move(ask)) {}

void DownloadHandler::attach(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), this);
}

void DownloadHandler::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), self);
  g_signal_connect(download, "finished", G_CALLBACK(reportFinished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(reportFailed), nullptr);
}

// Answered later: the download waits until a destination is set (or it is cancelled).
gboolean DownloadHandler::onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* handler = static_cast<DownloadHandler*>(self);
  const std::string name = safeDownloadName(suggested ? suggested : "");
  g_object_ref(download);
  auto answer = [download](std::optional<std::filesystem::path> path) {
    if (path) {
      // The dialog has asked about replacing an existing file already; a test folder is the test's own.
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, path->c_str());
    } else {
      webkit_download_cancel(download);
    }
    g_object_unref(download);
  };
  if (handler->answerFolder_) {
    std::error_code ec;
    std::filesystem::create_directories(*handler->answerFolder_, ec);
    answer(downloadPathIn(*handler->answerFolder_, name));
  } else {
    handler->ask_(name, std::move(answer));
  }
  return TRUE;
}

}  // namespace vexmoor::platform
