// The one interface between the shell and the operating system's window and web view. The shell's code
// talks only to `Host`; each operating system has one backend under backends/, chosen by the build
// (WebKitGTK 6.0 on Linux). Public methods check their input and keep the shared state, then call the
// protected *_impl hooks that a backend implements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_lookup.hpp"

namespace vexmoor::platform {

struct WindowState {
  std::string title;
  int innerWidth = 0;
  int innerHeight = 0;
  int outerWidth = 0;
  int outerHeight = 0;
  double scaleFactor = 1.0;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool enabled = true;
  bool alwaysOnTop = false;
  std::string theme;  // "light" or "dark"
};

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
  std::string okLabel;
  std::string cancelLabel;  // empty: one button
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string defaultPath;
  std::vector<FileFilter> filters;
  // A folder dialog offers "Include subfolders", unticked: how much a picked folder opens is the user's call.
};

// What a file dialog gave: the picked paths (none when dismissed) and, for a folder, whether the user
// ticked "Include subfolders".
struct FilePick {
  std::vector<std::filesystem::path> paths;
  bool subfolders = false;
};

// A file the page is about to hand over as a download (an export): where it goes is asked before the page
// makes it.
struct DownloadPlan {
  std::string name;              // the file name the page suggests
  std::filesystem::path folder;  // the folder of the last export, where the save dialog opens (may be empty)
  std::string downloadName;      // the name under which the page then starts the download
};

// Local-scheme requests may be answered on worker threads at the same time: the handler must be thread-safe.
using SchemeHandler = std::function<SchemeResponse(std::string_view url)>;

// A request with a body on the local scheme (a POST from the page: an export's frame), with what the backend
// knows of its sender. Answered on a worker thread like every scheme request; the body is read by the
// handler straight into memory of its own. The web view's stream is read on the main loop while the handler
// waits, so a handler holds nothing the main thread may wait for while it reads.
struct SchemeUpload {
  std::string url;
  std::string method;
  std::string origin;   // the request's Origin header; empty without one
  std::string pageUrl;  // the address of the page in the web view that sent it
  int64_t length = -1;  // the body's declared length; -1 when not declared
  // Reads the whole body into `into` (room for `capacity` bytes): the count read, or nothing when it could not
  // be read, is longer than `capacity`, or the window's event loop has ended.
  std::function<std::optional<size_t>(uint8_t* into, size_t capacity)> read;
};
using SchemeUploadHandler = std::function<SchemeResponse(const SchemeUpload&)>;

// The `accept` of the page's input that receives the files the shell hands over (see Host::handOverFiles).
inline constexpr const char* kReopenInputType = "application/x-vexmoor-reopen";

// One message from a page, with what the backend knows of its sender.
struct PageMessage {
  std::string windowLabel;
  std::string webviewLabel;
  std::string pageUrl;
  std::string text;
  // Bytes sent beside the text (a frame of an export): valid only while the handler runs.
  std::span<const uint8_t> bytes;
};
using ReplySender = std::function<void(const std::string& replyJson)>;
using MessageHandler = std::function<void(const PageMessage&, ReplySender)>;
// Told, on the main thread, of the files the user chose through a file input of the page, before the page gets them.
using ChosenFilesHandler = std::function<void(const std::vector<std::filesystem::path>&)>;

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int minWidth = 0;
  int minHeight = 0;
  bool resizable = true;
  bool decorated = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  std::string iconName;               // the application identifier
  std::span<const uint8_t> iconRgba;  // iconSize × iconSize RGBA pixels
  int iconSize = 0;
};

struct WebViewOptions {
  std::string startUrl;
  std::filesystem::path dataFolder;
  std::filesystem::path cacheFolder;
  std::vector<std::string> pageScripts;     // injected at document start, in this order
  std::vector<std::string> trustedOrigins;  // pages that receive the page scripts and count as local
  bool developerTools = true;
  bool writeConsoleToStdout = false;
};

class Host {
 public:
  virtual ~Host() = default;

  // Set-up, before run().
  // `upload` answers the scheme's requests that carry a body (none: they are answered as the rest).
  void registerScheme(const std::string& scheme, SchemeHandler handler, SchemeUploadHandler upload = {});
  void setMessageHandler(MessageHandler handler);
  void setChosenFilesHandler(ChosenFilesHandler handler);

  // Opens the window with its web view and runs the event loop on the calling thread until the window
  // closes; returns the loop's exit code.
  int run(const WindowOptions& window, const WebViewOptions& webview);

  // Services for the modules; main thread, while running.
  virtual WindowState windowState() const = 0;
  virtual void toggleMaximize() = 0;
  virtual void toggleDeveloperTools() = 0;
  // `done` gets whether the first button was chosen.
  virtual void showMessageDialog(const MessageDialogRequest& request, std::function<void(bool)> done) = 0;
  // `done` gets the picked paths, none when cancelled.
  virtual void showFileDialog(const FileDialogRequest& request, std::function<void(FilePick)> done) = 0;
  // Asks where the planned file goes. `chosen` gets the path, or nothing when the dialog was dismissed; with
  // a path, the page's download named `plan.downloadName` is written there without asking again, and
  // `ended` gets, once it has ended, nothing when the file is written or the reason it is not.
  virtual void prepareDownload(const DownloadPlan& plan,
                               std::function<void(std::optional<std::filesystem::path>)> chosen,
                               std::function<void(std::optional<std::string>)> ended) = 0;
  // Name and version of the web view the backend embeds.
  virtual std::string frameworkVersion() const = 0;
  // Hands `paths` to the page as the files of its reopening input (a file input whose `accept` is
  // kReopenInputType), as if the user had chosen them there, without a dialog: media the project references
  // come back as the page's own File objects, read where they lie. `done` gets whether the page had such an
  // input. Only that input's chooser takes them, once; any other file input asks the user as before.
  virtual void handOverFiles(const std::vector<std::filesystem::path>& paths, std::function<void(bool)> done) {
    (void)paths;
    done(false);
  }

 protected:
  virtual int run_impl(const WindowOptions& window, const WebViewOptions& webview) = 0;

  struct Scheme {
    std::string name;
    SchemeHandler handler;
    SchemeUploadHandler upload;
  };
  std::vector<Scheme> schemes_;
  MessageHandler messageHandler_;
  ChosenFilesHandler chosenFilesHandler_;
  bool running_ = false;
};

// The backend of this operating system.
std::unique_ptr<Host> createHost();

}  // namespace vexmoor::platform
