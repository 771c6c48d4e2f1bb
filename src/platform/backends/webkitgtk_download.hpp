// Downloads from the page on WebKitGTK: each asks where to save with the native save dialog and is
// written there; a dismissed dialog cancels it. A download the page planned (an export) was asked about
// before the page made the file: it goes to the path chosen then, and whoever planned it learns how it
// ended. Under automation a test may answer the dialog with a folder (see download_destination.hpp).
// A download of one of the shell's own files (its local scheme) is answered by the shell itself.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vexmoor::platform {

class DownloadHandler {
 public:
  // Asks the user where to save a file suggested as the first argument; the answer is the chosen path,
  // or nothing when the dialog was dismissed.
  using AskPath = std::function<void(const std::string&, std::function<void(std::optional<std::filesystem::path>)>)>;
  // How a planned download ended: nothing when the file is written, the reason otherwise.
  using Ended = std::function<void(std::optional<std::string>)>;
  // The body the shell's own scheme answers for an address, or nothing when the address is not on it.
  using LocalBody = std::function<std::optional<std::string>(const std::string& uri)>;

  DownloadHandler(std::optional<std::filesystem::path> answerFolder, AskPath ask, LocalBody local = {});
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

  // Handles the downloads of `session`; the handler must outlive the session's use.
  void attach(WebKitNetworkSession* session);

  // The next download suggested as `downloadName` is written to `path` without asking; `ended` learns
  // how it ended.
  void expect(const std::string& downloadName, std::filesystem::path path, Ended ended);

  // The folder that answers save dialogs under automation, if any.
  const std::optional<std::filesystem::path>& answerFolder() const { return answerFolder_; }

 private:
  struct Planned {
    std::filesystem::path path;
    Ended ended;
  };

  static void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer self);

  // Where to save a file suggested as `name`: the automation folder, else the user's answer.
  void choose(const std::string& name, std::function<void(std::optional<std::filesystem::path>)> answer);
  // Saves `body` where the user chooses, under the name of the address's last path component.
  void saveLocal(const std::string& uri, std::string body);

  std::optional<std::filesystem::path> answerFolder_;
  AskPath ask_;
  LocalBody local_;
  std::map<std::string, Planned> planned_;
};

}  // namespace vexmoor::platform
