#include "platform/backends/webkitgtk_download.hpp"

#include <iostream>
#include <system_error>
#include <utility>

#include "platform/backends/glib_owned.hpp"
#include "platform/download_destination.hpp"

namespace vexmoor::platform {
namespace {

// What a planned download's signals share: whom to tell and the failure seen before "finished".
struct Outcome {
  DownloadHandler::Ended ended;
  std::optional<std::string> failure;
};

constexpr const char* kOutcomeKey = "vexmoor-download-outcome";

void reportFinished(WebKitDownload* download, gpointer) {
  auto* outcome = static_cast<Outcome*>(g_object_get_data(G_OBJECT(download), kOutcomeKey));
  const char* destination = webkit_download_get_destination(download);
  if (outcome == nullptr || !outcome->failure)
    std::cout << "[Shell] download saved: " << (destination ? destination : "") << std::endl;
  if (outcome != nullptr && outcome->ended) std::exchange(outcome->ended, nullptr)(outcome->failure);
}

void reportFailed(WebKitDownload* download, GError* error, gpointer) {
  const std::string message = error ? error->message : "unknown error";
  std::cerr << "[Shell] download failed: " << message << std::endl;
  if (auto* outcome = static_cast<Outcome*>(g_object_get_data(G_OBJECT(download), kOutcomeKey)))
    outcome->failure = message;
  else  // remembered, so that "finished" does not call it saved
    g_object_set_data_full(G_OBJECT(download), kOutcomeKey, glib::make<Outcome>(Outcome{nullptr, message}),
                           [](gpointer data) { delete static_cast<Outcome*>(data); });
}

}  // namespace

DownloadHandler::DownloadHandler(std::optional<std::filesystem::path> answerFolder, AskPath ask, LocalBody local)
    : answerFolder_(std::move(answerFolder)), ask_(std::move(ask)), local_(std::move(local)) {}

void DownloadHandler::attach(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), this);
}

void DownloadHandler::expect(const std::string& downloadName, std::filesystem::path path, Ended ended) {
  planned_[downloadName] = Planned{std::move(path), std::move(ended)};
}

void DownloadHandler::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  auto* handler = static_cast<DownloadHandler*>(self);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && handler->local_) {
    // WebKitGTK (2.50) loads a download in its network process, which knows nothing of the schemes the
    // shell registers, so a link to one of the shell's own files fails there ("The URL can't be
    // shown"). The shell takes the body from its scheme and writes the file itself. This can go when
    // WebKit downloads from a registered scheme.
    if (auto body = handler->local_(uri)) {
      webkit_download_cancel(download);
      handler->saveLocal(uri, std::move(*body));
      return;
    }
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), self);
  g_signal_connect(download, "finished", G_CALLBACK(reportFinished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(reportFailed), nullptr);
}

// Answered later: the download waits until a destination is set (or it is cancelled).
gboolean DownloadHandler::onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* handler = static_cast<DownloadHandler*>(self);
  const std::string name = safeDownloadName(suggested ? suggested : "");
  if (const auto planned = handler->planned_.find(name); planned != handler->planned_.end()) {
    // The save dialog was answered before the page made the file; it asked about replacing one already.
    g_object_set_data_full(G_OBJECT(download), kOutcomeKey, glib::make<Outcome>(Outcome{std::move(planned->second.ended), {}}),
                           [](gpointer data) {
                             auto* outcome = static_cast<Outcome*>(data);
                             // A download dropped without "finished" still answers whoever waits.
                             if (outcome->ended) outcome->ended(outcome->failure.value_or("the download ended unfinished"));
                             delete outcome;
                           });
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, planned->second.path.c_str());
    handler->planned_.erase(planned);
    return TRUE;
  }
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
  handler->choose(name, std::move(answer));
  return TRUE;
}

void DownloadHandler::choose(const std::string& name,
                             std::function<void(std::optional<std::filesystem::path>)> answer) {
  if (answerFolder_) {
    std::error_code ec;
    std::filesystem::create_directories(*answerFolder_, ec);
    answer(downloadPathIn(*answerFolder_, name));
  } else {
    ask_(name, std::move(answer));
  }
}

void DownloadHandler::saveLocal(const std::string& uri, std::string body) {
  choose(downloadNameOfUrl(uri), [body = std::move(body)](std::optional<std::filesystem::path> path) {
    if (!path) return;
    if (const auto failure = writeDownload(*path, body))
      std::cerr << "[Shell] download failed: " << *failure << std::endl;
    else
      std::cout << "[Shell] download saved: " << path->string() << std::endl;
  });
}

}  // namespace vexmoor::platform
