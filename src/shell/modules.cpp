/*
 * Carries out the commands of the core modules and plug-ins: application, window and web-view
 * queries, resource handles, dialogs, exports and file access. The command's text picks the
 * branch, the answer goes through the Responder, and an unknown command is refused. Dialogs and
 * exports answer from callbacks given to the host, and picked paths are allowed in a scope before
 * the page learns them. File commands run on a background worker; a streamed read parks an open
 * reader in a resource table and answers with its id, which the `*_next` calls then name.
 */
#include "shell/modules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "assets/text.hpp"
#include "shell/greet.hpp"

namespace vexmoor {

namespace fs = std::filesystem;

namespace {

std::string unsupported(const std::string& module, const std::string& command) {
  return "command " + command + " of plugin " + module + " is not available on this platform";
}

// Window and web-view commands may name their target; only our one label exists.
bool targetsLabel(const CommandCall& call, const std::string& label) {
  // A missing or null label means our own window; a label that is not text matches nothing.
  if (!call.args.is_object() || !call.args.contains("label")) return true;
  const Json& value = call.args["label"];
  return value.is_null() || (value.is_string() && value.get<std::string>() == label);
}

// Scales to physical pixels and rounds to the nearest, halves away from zero: 333 at a scale of
// 1.5 is 499.5 and gives 500.
Json physicalSize(int width, int height, double scale) {
  return {{"width", std::lround(width * scale)}, {"height", std::lround(height * scale)}};
}

// The result refers into `call.args` or to the static empty object, so it must not outlive `call`.
// Options that are absent or not an object read as empty.
const Json& optionsOf(const CommandCall& call) {
  static const Json kEmpty = Json::object();
  if (!call.args.is_object()) return kEmpty;
  const auto it = call.args.find("options");
  return it != call.args.end() && it->is_object() ? *it : kEmpty;
}

// A wrong type does not refuse the call: "yes" read as a bool makes `get` throw, and the fallback
// is used, just as for a missing or null value.
template <typename T>
T option(const Json& options, const char* key, T fallback) {
  const auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const Json::exception&) {
    return fallback;
  }
}

}  // namespace

// The counter moves on with each add and closing does not turn it back, so the id of a closed
// resource does not come to name a newer one.
int ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  const int rid = next_++;
  resources_[rid] = std::move(resource);
  return rid;
}

// Drops only the table's share. A call that has already fetched the resource keeps it alive until
// it is done. An unknown or already closed id gives false.
bool ResourceTable::close(int rid) {
  std::lock_guard lock(mutex_);
  return resources_.erase(rid) > 0;
}

void AppModule::call(const std::string& command, const CommandCall&, Responder responder) {
  const auto& config = context_.configuration;
  // Answering and returning in one statement keeps a branch from running on into a second answer.
  if (command == "name") return responder.resolve(context_.packageInformation.name);
  if (command == "version") return responder.resolve(context_.packageInformation.version.toString());
  if (command == "identifier") return responder.resolve(config.identifier);
  if (command == "framework_version") return responder.resolve(host_.frameworkVersion());
  if (command == "bundle_type") return responder.resolve(nullptr);  // not run from an installer package
  if (command == "supports_multiple_windows") return responder.resolve(false);
  responder.reject(unsupported("app", command));
}

void WindowModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (!targetsLabel(call, label_)) return responder.reject("window not found");
  if (command == "get_all_windows") return responder.resolve(Json::array({label_}));
  if (command == "internal_toggle_maximize") {
    host_.toggleMaximize();
    return responder.resolve(nullptr);
  }
  // One snapshot serves the whole answer, so a width and height come from the same reading. The
  // toggle above needs no state and has already returned.
  const platform::WindowState s = host_.windowState();
  if (command == "title") return responder.resolve(s.title);
  if (command == "inner_size") return responder.resolve(physicalSize(s.innerWidth, s.innerHeight, s.scaleFactor));
  if (command == "outer_size") return responder.resolve(physicalSize(s.outerWidth, s.outerHeight, s.scaleFactor));
  if (command == "scale_factor") return responder.resolve(s.scaleFactor);
  if (command == "theme") return responder.resolve(s.theme);
  const std::map<std::string, bool> flags = {
      {"is_maximized", s.maximized}, {"is_minimized", s.minimized},     {"is_fullscreen", s.fullscreen},
      {"is_focused", s.focused},     {"is_visible", s.visible},         {"is_decorated", s.decorated},
      {"is_resizable", s.resizable}, {"is_maximizable", s.maximizable}, {"is_minimizable", s.minimizable},
      {"is_closable", s.closable},   {"is_enabled", s.enabled},         {"is_always_on_top", s.alwaysOnTop},
  };
  // A command that is not among these flags falls through to the refusal.
  if (const auto it = flags.find(command); it != flags.end()) return responder.resolve(it->second);
  responder.reject(unsupported("window", command));
}

void WebviewModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (!targetsLabel(call, label_)) return responder.reject("webview not found");
  if (command == "internal_toggle_devtools") {
    host_.toggleDeveloperTools();
    return responder.resolve(nullptr);
  }
  if (command == "get_all_webviews")
    return responder.resolve(Json::array({{{"label", label_}, {"windowLabel", label_}}}));
  const platform::WindowState s = host_.windowState();
  // The web view fills the window's whole client area.
  if (command == "webview_position") return responder.resolve({{"x", 0}, {"y", 0}});
  if (command == "webview_size") return responder.resolve(physicalSize(s.innerWidth, s.innerHeight, s.scaleFactor));
  responder.reject(unsupported("webview", command));
}

void ResourcesModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command != "close") return responder.reject(unsupported("resources", command));
  // The JSON library counts 3.0 as a float, not an integer, so it is refused just like a missing
  // id.
  if (!call.args.is_object() || !call.args.contains("rid") || !call.args["rid"].is_number_integer())
    return responder.reject("invalid args `rid` for command `close`: command close missing required key rid");
  if (!resources_->close(call.args["rid"].get<int>())) return responder.reject("resource id is invalid");
  responder.resolve(nullptr);
}

void DialogPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "message") {
    const StringArgument message = readStringArgument(call, "message", "message");
    if (!message.value) return responder.reject(message.error);
    platform::MessageDialogRequest request;
    request.message = *message.value;
    // Only the message text is required; the other fields fall back to these defaults when absent
    // or of the wrong type.
    request.title = option<std::string>(call.args, "title", "Vexmoor Editor");
    request.kind = option<std::string>(call.args, "kind", "info");
    request.okLabel = option<std::string>(call.args, "okLabel", "OK");
    request.cancelLabel = option<std::string>(call.args, "cancelLabel", "");
    // Answers when the box is closed; the caller decides whether to wait for it.
    host_.showMessageDialog(request, [responder](bool first) { responder.resolve(first); });
    return;
  }
  if (command == "open" || command == "save") {
    const Json& options = optionsOf(call);
    platform::FileDialogRequest request;
    request.save = command == "save";
    // A save dialog names a single file, so the folder and multiple options are ignored for it.
    request.directory = !request.save && option<bool>(options, "directory", false);
    request.multiple = !request.save && option<bool>(options, "multiple", false);
    request.title = option<std::string>(options, "title", "");
    request.defaultPath = option<std::string>(options, "defaultPath", "");
    if (const auto filters = options.find("filters"); filters != options.end() && filters->is_array())
      for (const auto& f : *filters) {
        // An entry that is no object is skipped, but one with unusable fields stays with empty
        // ones: the extensions ["mp4", 5] fail to convert as a whole and give an empty list.
        if (!f.is_object()) continue;
        platform::FileFilter filter{option<std::string>(f, "name", ""),
                                    option<std::vector<std::string>>(f, "extensions", {})};
        request.filters.push_back(std::move(filter));
      }
    // A picked folder opens its subfolders only when the user ticks "Include subfolders" in the dialog;
    // the page's own `recursive` option is not read, so the page cannot widen what the user picked.
    const bool multiple = request.multiple;
    // Copied out of the local `request`, because the callback may run after this call has
    // returned.
    const bool directory = request.directory;
    auto scope = scope_;
    host_.showFileDialog(request,
                         [responder, scope, multiple, directory](const platform::FilePick& pick) {
                           const auto& picked = pick.paths;
                           // No path means nothing was picked. The page gets null, and `paths[0]`
                           // below is never reached with an empty list.
                           if (picked.empty()) return responder.resolve(nullptr);
                           Json paths = Json::array();
                           for (const auto& p : picked) {
                             // The scope is widened before the answer is sent, so the page can use
                             // a path as soon as it has it.
                             if (directory)
                               scope->allowDirectory(p, pick.subfolders);
                             else
                               scope->allowFile(p);
                             paths.push_back(p.string());
                           }
                           // The shape follows the request, not the number picked: with `multiple`
                           // a single file still comes as a list of one, otherwise as plain text.
                           responder.resolve(multiple ? paths : paths[0]);
                         });
    return;
  }
  responder.reject(unsupported("dialog", command));
}

// An export takes two commands. choose_destination files an Outcome under a new id and prepares
// the download; wait_saved later asks how that id ended. The end of the download and the wait may
// come in either order: whichever is first leaves its mark in the Outcome, and the second sends
// the answer and removes the entry.
void ExportPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "choose_destination") {
    const StringArgument name = readStringArgument(call, "name", command);
    if (!name.value) return responder.reject(name.error);
    const int id = next_++;
    platform::DownloadPlan plan;
    plan.name = *name.value;
    plan.folder = option<std::string>(call.args, "folder", "");
    // The id keeps the names of separate exports apart: id 3 and "clip.mp4" give
    // "vexmoor-export-3.mp4". A name without an extension adds nothing after the number.
    plan.downloadName = "vexmoor-export-" + std::to_string(id) + fs::path(*name.value).extension().string();
    auto outcome = std::make_shared<Outcome>();
    // Filed before the host is called, so the callbacks find the entry even if the host runs them
    // at once.
    outcomes_[id] = outcome;
    // Both callbacks use `this`, so the plug-in must outlive the downloads it has prepared.
    host_.prepareDownload(
        plan,
        [this, responder, id, downloadName = plan.downloadName](std::optional<fs::path> path) {
          // Without a path there is no export to wait for: the entry goes, and a later wait_saved
          // with this id is refused.
          if (!path) {
            outcomes_.erase(id);
            return responder.resolve(nullptr);
          }
          // Recorded before the answer, so the destination is known by the time the page learns
          // the id. The pointer may be null, and the step is then skipped.
          if (destinations_) destinations_->add(id, *path);
          responder.resolve({{"id", id},
                             {"path", path->string()},
                             {"name", path->filename().string()},
                             {"folder", path->parent_path().string()},
                             {"downloadName", downloadName}});
        },
        [this, outcome, id](std::optional<std::string> failure) {
          outcome->ended = true;
          outcome->failure = std::move(failure);
          // Nobody has asked yet, so the entry stays in the map with its result until wait_saved
          // collects it.
          if (!outcome->waiting) return;
          // This drops only the map's share; the one captured by the callback keeps `outcome`
          // valid for the lines below.
          outcomes_.erase(id);
          if (outcome->failure)
            outcome->waiting.reject(*outcome->failure);
          else
            outcome->waiting.resolve(nullptr);
        });
    return;
  }
  if (command == "wait_saved") {
    if (!call.args.is_object() || !call.args.contains("id") || !call.args["id"].is_number_integer())
      return responder.reject("invalid args `id` for command `wait_saved`: command wait_saved missing required key id");
    const auto it = outcomes_.find(call.args["id"].get<int>());
    if (it == outcomes_.end()) return responder.reject("no export is waiting to be saved under this id");
    // A copy of the shared pointer, because the result is still read after the entry has been
    // erased.
    const auto outcome = it->second;
    if (!outcome->ended) {
      // The call stays unanswered until the end callback finds this responder and answers it.
      outcome->waiting = std::move(responder);
      return;
    }
    // A result is collected once; asking again with the same id is refused.
    outcomes_.erase(it);
    if (outcome->failure) return responder.reject(*outcome->failure);
    return responder.resolve(nullptr);
  }
  responder.reject(unsupported("export", command));
}

namespace {

// Reads what is left of an open file in chunks; `chunk` gets every chunk, all but the last `chunkSize` long.
// Returns the system's error text, or nothing. Refuses a file that grows past `limit` meanwhile.
std::optional<std::string> readChunks(int fd, size_t chunkSize, uint64_t limit,
                                      const std::function<void(std::string_view)>& chunk) {
  std::string buffer(chunkSize, '\0');
  uint64_t total = 0;
  for (bool end = false; !end;) {
    size_t filled = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full
    // or the file ends. This keeps every chunk but the last at full length.
    while (filled < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      // A signal interrupted the read before any byte arrived; it is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::string(std::strerror(errno));
      if (n == 0) {
        end = true;
        break;
      }
      filled += static_cast<size_t>(n);
    }
    total += filled;
    // Checked before the chunk is handed over, so the receiver never gets bytes beyond the limit.
    // A file of exactly `limit` bytes passes.
    if (total > limit) return "the file grew past " + std::to_string(limit) + " bytes while it was read";
    // The end is passed on even with no bytes left: 8 bytes in chunks of 4 give calls of 4, 4 and
    // 0, and an empty file gives one empty call.
    if (filled > 0 || end) chunk(std::string_view(buffer.data(), filled));
  }
  return std::nullopt;
}

// The size an open file reports, or the error text for one too large to answer with at once.
std::optional<std::string> wholeFileSize(int fd, uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::string(std::strerror(errno));
  size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxWholeFileBytes)
    return "the file is too large to read at once: " + std::to_string(size) + " bytes (at most " +
           std::to_string(kMaxWholeFileBytes) + ")";
  return std::nullopt;
}

constexpr size_t kReadChunk = kReadChunkBytes;

// An open file read a chunk at a time: at most one chunk is held here, and its Base64 in the reply.
class ChunkReader {
 public:
  explicit ChunkReader(FileHandle file) : file_(std::move(file)) {}

  // The next chunk as Base64, or nothing at the end; the system's error text in `error` on a failure.
  std::optional<std::string> next(std::string& error) {
    // The file position and `atEnd_` belong to the reader, so calls on the same reader must take
    // turns.
    std::lock_guard lock(mutex_);
    if (atEnd_) return std::nullopt;
    std::string buffer(kReadChunk, '\0');
    size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t n = ::read(file_.get(), buffer.data() + filled, buffer.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // A failure and the end both return nothing; only `error` tells them apart, so the caller
        // must look at it first. Bytes gathered in this call are dropped.
        error = std::strerror(errno);
        return std::nullopt;
      }
      if (n == 0) {
        // Bytes gathered before the end are still returned as a short last chunk; the next call
        // then answers nothing without reading.
        atEnd_ = true;
        break;
      }
      filled += static_cast<size_t>(n);
    }
    if (filled == 0) return std::nullopt;
    std::string text;
    // Base64 takes four characters for each group of three bytes, a begun group included: 10 bytes
    // give (10 + 2) / 3 = 4 groups, so 16 characters.
    text.reserve((filled + 2) / 3 * 4);
    base64Append(text, std::string_view(buffer.data(), filled));
    return text;
  }

 private:
  std::mutex mutex_;
  FileHandle file_;
  bool atEnd_ = false;
};

// An open text file read line by line, holding at most one line (of at most kMaxLineBytes) at a time.
class LineReader {
 public:
  enum class Next { Line, End, TooLong };

  explicit LineReader(FileHandle file) : file_(std::move(file)) {}

  // The next line without its end ("\n" or "\r\n"); End after the last one; TooLong (from then on) for a
  // line longer than the bound, which is never held whole.
  Next next(std::string& line) {
    std::lock_guard lock(mutex_);
    if (tooLong_) return Next::TooLong;
    for (;;) {
      // Lines already in the buffer are served before the file is read again. `start_` marks the
      // first byte not yet given out: for "ab\ncd" the first call returns "ab" and moves it to 3.
      if (const size_t end = buffer_.find('\n', start_); end != std::string::npos) {
        line.assign(buffer_, start_, end - start_);
        start_ = end + 1;
        break;
      }
      // No line end in what is held and already past the bound: reading stops here, so the buffer
      // never grows beyond the bound plus one read. Assigning a new string lets the memory go.
      if (buffer_.size() - start_ > kMaxLineBytes) {
        tooLong_ = true;
        buffer_ = std::string();
        return Next::TooLong;
      }
      if (atEnd_) {
        // A last line without a line end is still given. After a final "\n" nothing is left, so no
        // extra empty line appears.
        if (start_ >= buffer_.size()) return Next::End;
        line.assign(buffer_, start_);
        start_ = buffer_.size();
        break;
      }
      // Bytes already served are dropped only when more must be read, so the rest is not shifted
      // for every single line.
      buffer_.erase(0, start_);
      start_ = 0;
      char chunk[64 * 1024];
      const ssize_t n = ::read(file_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        atEnd_ = true;  // a read error ends the lines, as the end of the file does
      else
        buffer_.append(chunk, static_cast<size_t>(n));
    }
    // A complete line can still exceed the bound, because one read may carry the buffer past it. A
    // "\r" at the end counts towards the length here.
    if (line.size() > kMaxLineBytes) {
      tooLong_ = true;
      return Next::TooLong;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Next::Line;
  }

 private:
  std::mutex mutex_;
  FileHandle file_;
  std::string buffer_;
  size_t start_ = 0;
  bool atEnd_ = false;
  bool tooLong_ = false;
};

}  // namespace

void FsPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  // The task runs after this call has returned, so it holds copies of its arguments. Copying the
  // call does not copy the bytes behind its `payload` span, which are valid only until then, so
  // `run` must not read them.
  worker_.post([this, command, call, responder] {
    try {
      // An exception that left the task would end the whole program from the worker's thread; here
      // it becomes an error reply.
      run(command, call, responder);
    } catch (const std::exception& e) {
      responder.reject(std::string("internal error: ") + e.what());
    }
  });
}

namespace {

// The open reader of type T that a `*_next` call names by its `rid`, or nothing once the refusal is sent.
template <typename T>
std::shared_ptr<T> readerOf(const CommandCall& call, const std::string& command, ResourceTable& resources,
                            const Responder& responder) {
  // On a null result the refusal has already been sent, so the caller only returns. The shared
  // pointer keeps the reader alive even if its id is closed during the call.
  if (!call.args.is_object() || !call.args.contains("rid") || !call.args["rid"].is_number_integer()) {
    responder.reject("invalid args `rid` for command `" + command + "`: command " + command +
                     " missing required key rid");
    return nullptr;
  }
  auto reader = resources.get<T>(call.args["rid"].get<int>());
  if (!reader) responder.reject("resource id is invalid");
  return reader;
}

}  // namespace

// The `*_next` commands come first because they name an open reader by id and carry no path;
// everything after them needs one.
void FsPlugin::run(const std::string& command, const CommandCall& call, const Responder& responder) {
  if (command == "read_text_file_lines_next") {
    const auto reader = readerOf<LineReader>(call, command, *resources_, responder);
    if (!reader) return;
    std::string line;
    switch (reader->next(line)) {
      case LineReader::Next::Line:
        // Each answer is a pair of line and end mark, so an empty line, ["", false], differs from
        // the end, [null, true].
        return responder.resolve(Json::array({toUtf8Lossy(line), false}));
      case LineReader::Next::End:
        return responder.resolve(Json::array({nullptr, true}));
      case LineReader::Next::TooLong:
        return responder.reject("failed to read the next line: a line is longer than " +
                                std::to_string(kMaxLineBytes) + " bytes");
    }
  }

  if (command == "read_file_chunks_next") {
    const auto reader = readerOf<ChunkReader>(call, command, *resources_, responder);
    if (!reader) return;
    std::string error;
    auto chunk = reader->next(error);
    // Tested before the missing chunk, which would otherwise pass a read failure off as the end of
    // the file.
    if (!error.empty()) return responder.reject("failed to read the next chunk with error: " + error);
    if (!chunk) return responder.resolve(Json::array({nullptr, true}));
    return responder.resolve(Json::array({std::move(*chunk), false}));
  }

  const StringArgument pathArg = readStringArgument(call, "path", command);
  if (!pathArg.value) return responder.reject(pathArg.error);
  const std::string& text = *pathArg.value;
  const fs::path path(text);
  const std::string forbidden = "forbidden path: " + text;

  if (command == "exists") {
    bool exists = false;
    const ScopedResult result = existsInScope(*scope_, path, exists);
    if (result.forbidden) return responder.reject(forbidden);
    return responder.resolve(exists);
  }
  if (command == "mkdir") {
    const ScopedResult result =
        createDirectoryInScope(*scope_, path, option<bool>(optionsOf(call), "recursive", false));
    if (result.forbidden) return responder.reject(forbidden);
    if (!result.error.empty())
      return responder.reject("failed to create directory at path: " + text + " with error: " + result.error);
    return responder.resolve(nullptr);
  }
  // Unknown commands are turned away before anything is opened.
  if (command != "read_dir" && command != "read_file" && command != "read_text_file" &&
      command != "read_text_file_lines" && command != "read_file_chunks")
    return responder.reject(unsupported("fs", command));

  const bool listing = command == "read_dir";
  // From here on the work goes through the opened handle and not the path, so a name that is
  // replaced meanwhile does not change what is read.
  ScopedOpen opened = openInScope(*scope_, path, listing ? ScopedUse::ListFolder : ScopedUse::ReadFile);
  if (opened.forbidden) return responder.reject(forbidden);
  if (!opened.handle)
    return responder.reject(
        std::string(listing ? "failed to read directory at path: " : "failed to open file at path: ") + text +
        " with error: " + opened.error);

  if (listing) {
    // On success fdopendir takes over the descriptor and closedir closes it. On failure it is
    // still ours, which is why that branch closes it by hand.
    const int fd = opened.handle.release();
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(fd), ::closedir);
    if (!folder) {
      // Copied first, because close may overwrite errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      return responder.reject("failed to read directory at path: " + text + " with error: " + error);
    }
    Json entries = Json::array();
    while (const dirent* entry = ::readdir(folder.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat own {
      }, target{};
      // Looks at the entry itself, the next call at what it leads to. A link to a folder is thus
      // both isSymlink and isDirectory, while a dangling link is isSymlink alone.
      const bool link =
          ::fstatat(::dirfd(folder.get()), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
      const bool resolved = ::fstatat(::dirfd(folder.get()), entry->d_name, &target, 0) == 0;
      entries.push_back({{"name", name},
                         {"isDirectory", resolved && S_ISDIR(target.st_mode)},
                         {"isFile", resolved && S_ISREG(target.st_mode)},
                         {"isSymlink", link}});
    }
    return responder.resolve(entries);
  }
  if (command == "read_text_file_lines")
    return responder.resolve(resources_->add(std::make_shared<LineReader>(std::move(opened.handle))));
  if (command == "read_file_chunks") {
    // Read before the handle moves into the reader. The size is a snapshot for the page; the
    // reader goes on to the actual end of the file.
    struct stat st {};
    if (::fstat(opened.handle.get(), &st) != 0)
      return responder.reject("failed to read file at path: " + text + " with error: " + std::strerror(errno));
    const int rid = resources_->add(std::make_shared<ChunkReader>(std::move(opened.handle)));
    return responder.resolve({{"rid", rid}, {"size", static_cast<uint64_t>(st.st_size)}});
  }

  uint64_t size = 0;
  // A file that is too large is refused before memory is reserved for it. The limit passed to
  // readChunks below catches one that grows after this check.
  if (const auto error = wholeFileSize(opened.handle.get(), size))
    return responder.reject("failed to read file at path: " + text + " with error: " + *error);
  std::string out;
  std::function<void(std::string_view)> chunk;
  if (command == "read_file") {
    // Base64 in place of a list of numbers: 4 characters for every 3 bytes instead of up to 4 for each.
    out.reserve((size + 2) / 3 * 4);
    chunk = [&out](std::string_view bytes) { base64Append(out, bytes); };
  } else {
    // The size only sets the room reserved; the text still follows what is actually read.
    out.reserve(size);
    chunk = [&out](std::string_view bytes) { out.append(bytes); };
  }
  if (const auto error = readChunks(opened.handle.get(), kReadChunk, kMaxWholeFileBytes, chunk))
    return responder.reject("failed to read file at path: " + text + " with error: " + *error);
  opened.handle = FileHandle();
  // Converted as a whole and not chunk by chunk, since a character such as "é" (bytes C3 A9) may
  // be split between two chunks and each half would count as invalid.
  if (command == "read_text_file") out = toUtf8Lossy(out);
  responder.resolve(Json(std::move(out)));
}

}  // namespace vexmoor
