// The core modules (application, window, web view, resources) and the two plug-ins (native dialogs and
// file system) that answer "plugin:<module>|<command>" calls.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/platform.hpp"
#include "shell/context.hpp"
#include "shell/fs_scope.hpp"
#include "shell/ipc.hpp"
#include "shell/uploads.hpp"

namespace vexmoor {

// Objects the page holds by number (open line readers), closed through "plugin:resources|close".
class ResourceTable {
 public:
  int add(std::shared_ptr<void> resource);
  template <typename T>
  std::shared_ptr<T> get(int rid) const {
    std::lock_guard lock(mutex_);
    const auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  bool close(int rid);

 private:
  mutable std::mutex mutex_;
  int next_ = 1;
  std::map<int, std::shared_ptr<void>> resources_;
};

class AppModule : public CommandModule {
 public:
  AppModule(const ApplicationContext& context, const platform::Host& host) : context_(context), host_(host) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  const ApplicationContext& context_;
  const platform::Host& host_;
};

class WindowModule : public CommandModule {
 public:
  WindowModule(platform::Host& host, std::string label) : host_(host), label_(std::move(label)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  platform::Host& host_;
  std::string label_;
};

class WebviewModule : public CommandModule {
 public:
  WebviewModule(platform::Host& host, std::string label) : host_(host), label_(std::move(label)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  platform::Host& host_;
  std::string label_;
};

class ResourcesModule : public CommandModule {
 public:
  explicit ResourcesModule(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  std::shared_ptr<ResourceTable> resources_;
};

// Message, open and save dialogs; the paths the user picks are added to the file-system scope.
class DialogPlugin : public CommandModule {
 public:
  DialogPlugin(platform::Host& host, std::shared_ptr<FsScope> scope) : host_(host), scope_(std::move(scope)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  platform::Host& host_;
  std::shared_ptr<FsScope> scope_;
};

// Exports leave the page as downloads. `choose_destination` asks where one goes before the page renders it
// (the save dialog, opening in the last export's folder or the Videos folder) and answers with the chosen
// path and the name under which the page then starts the download; `wait_saved` answers once that download
// has ended: with null when the file is written, with the reason as an error otherwise. The chosen path is
// also kept in `destinations` under the same id, for a module that writes the file there itself.
class ExportPlugin : public CommandModule {
 public:
  explicit ExportPlugin(platform::Host& host, std::shared_ptr<ChosenDestinations> destinations = nullptr)
      : host_(host), destinations_(std::move(destinations)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  struct Outcome {
    bool ended = false;
    std::optional<std::string> failure;
    Responder waiting;
  };

  platform::Host& host_;
  std::shared_ptr<ChosenDestinations> destinations_;
  int next_ = 1;
  std::map<int, std::shared_ptr<Outcome>> outcomes_;  // main thread only
};

// The largest file `read_file` and `read_text_file` answer with in one reply (held a few times over while
// it is written out); a larger one is read through `read_file_chunks`, as the page API's readFile does.
inline constexpr uint64_t kMaxWholeFileBytes = uint64_t{64} * 1024 * 1024;

// The bytes each `read_file_chunks_next` answers with, as Base64 (a multiple of 3, so that chunks join).
inline constexpr size_t kReadChunkBytes = size_t{3} << 20;

// The longest line `read_text_file_lines_next` answers with; a longer one (a file without line ends) is
// refused without being held whole.
inline constexpr size_t kMaxLineBytes = size_t{16} * 1024 * 1024;

// File-system commands. Every path is checked against the scope on the object it opens, and every command
// runs on the plug-in's own worker, one after another, so reading a large file never holds up the event
// loop. `read_file` answers with the file's bytes as one Base64 text (the page API script turns it back
// into a Uint8Array); `read_file_chunks` opens a file that `read_file_chunks_next` then answers with in
// chunks of kReadChunkBytes, so that a file of any size passes through a few chunks' worth of memory.
class FsPlugin : public CommandModule {
 public:
  FsPlugin(std::shared_ptr<FsScope> scope, std::shared_ptr<ResourceTable> resources)
      : scope_(std::move(scope)), resources_(std::move(resources)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  void run(const std::string& command, const CommandCall& call, const Responder& responder);

  std::shared_ptr<FsScope> scope_;
  std::shared_ptr<ResourceTable> resources_;
  BackgroundWorker worker_;  // last: stops before what its tasks use is gone
};

}  // namespace vexmoor
