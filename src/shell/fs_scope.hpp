// The file-system scope: the paths page commands may touch. Empty at start; the open and save dialogs add
// what the user picks. Not stored.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vexmoor {

class FsScope {
 public:
  // A picked file.
  void allowFile(const std::filesystem::path& path);
  // A picked folder: the folder and the entries directly in it, or everything below it when recursive.
  void allowDirectory(const std::filesystem::path& path, bool recursive);

  // Whether the path (absolute; "..", "." and links resolved first) lies in the scope.
  bool isAllowed(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::filesystem::path path;
    enum class Kind { File, Directory, Recursive } kind;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Makes a path comparable: absolute, lexically normal, with existing links resolved.
std::filesystem::path canonicalForScope(const std::filesystem::path& path);

}  // namespace vexmoor
