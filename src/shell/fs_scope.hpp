// The file-system scope: the paths page commands may touch. Empty at start; the open and save dialogs add
// what the user picks. Not stored.
//
// Every check is made on where a path really leads, and fails closed: a path that cannot be resolved is
// outside the scope. Reads check the object they have opened, not the text they were given, so a link
// swapped between the check and the read cannot take the read outside the scope.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexmoor {

class FsScope {
 public:
  // A picked file.
  void allowFile(const std::filesystem::path& path);
  // A picked folder: the folder and the entries directly in it, or everything below it when recursive.
  void allowDirectory(const std::filesystem::path& path, bool recursive);

  // Whether a resolved path (absolute, no links, "." or "..") lies in the scope.
  bool contains(const std::filesystem::path& resolved) const;
  // Whether the entries of a resolved folder lie in the scope, so that it may be listed: a picked folder's
  // own entries, or any folder within a folder picked recursively. The subfolders of a folder picked
  // without `recursive` are entries of it, but their contents are not.
  bool containsEntriesOf(const std::filesystem::path& resolvedFolder) const;

  // Resolves the path (which need not exist) and checks it; false when it cannot be resolved.
  bool isAllowed(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::filesystem::path path;
    enum class Kind { File, Directory, Recursive } kind;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// An absolute path made comparable: links resolved as far as the path exists, then lexically normal.
// Nothing when it cannot be resolved (not absolute, a loop of links, an unreadable folder, too long).
std::optional<std::filesystem::path> resolveForScope(const std::filesystem::path& path);

// An open file descriptor, closed with the object.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What a checked open is for: reading a file, or listing a folder.
enum class ScopedUse { ReadFile, ListFolder };

struct ScopedOpen {
  FileHandle handle;  // open for reading; empty on failure
  bool forbidden = false;
  std::string error;  // the system's error text when the object exists in the scope but cannot be opened
};

// Opens what the path leads to (links followed) without reading it, checks where the opened object really
// lies and what kind it is, then opens that same object for reading. The check and every read that follows
// concern one object, whatever happens to the path meanwhile. `afterCheck`, when given, runs between the
// check and the opening for reading (tests move the path's target there).
ScopedOpen openInScope(const FsScope& scope, const std::filesystem::path& path, ScopedUse use,
                       const std::function<void()>& afterCheck = {});

struct ScopedResult {
  bool forbidden = false;
  std::string error;
};

// Whether the path exists; forbidden when what it leads to (or, when nothing is there, where it would be)
// lies outside the scope.
ScopedResult existsInScope(const FsScope& scope, const std::filesystem::path& path, bool& exists);

// Creates the folder (and, when recursive, the missing folders above it). Each folder is made inside its
// opened parent after checking where that parent really lies.
ScopedResult createDirectoryInScope(const FsScope& scope, const std::filesystem::path& path, bool recursive);

}  // namespace vexmoor
