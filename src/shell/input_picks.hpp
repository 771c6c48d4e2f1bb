// Files the user chose through the page's own file input (the web view's file chooser). The page holds them
// as File objects, which carry a name and a size but no path (and the web process may not see the file's
// time); the media worker may read such a file where it lies instead of the page sending its bytes. The
// page describes the File it holds (name, size and a digest of its first and last bytes) and never names a
// path: what it can reach is what the user chose, and the object opened is the one chosen (the same file,
// unchanged since), or nothing. Kept for the session only, not stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/fs_scope.hpp"

namespace vexmoor {

class InputPicks {
 public:
  // A file the chooser gave the page; what it is now (device, inode, size, time) is what a later open checks.
  // Anything but a regular file is not kept.
  void add(const std::filesystem::path& path);

  struct Opened {
    FileHandle handle;  // open for reading; empty on failure
    std::string error;  // why not, in words
    std::filesystem::path path;  // where the chosen file lies (for the shell's own records, never the page)
    int64_t modifiedMs = 0;      // its time as chosen
  };
  // The chosen file the page's File stands for: its name (no folder), its size in bytes and the Base64
  // SHA-256 digest of its sample (see sampleDigest). Refused when no chosen file matches, when two different
  // chosen files match alike, or when the file has changed or been replaced since it was chosen.
  Opened open(const std::string& name, int64_t size, const std::string& digest) const;

  // Bytes from each end of a file that make its sample: the first kSampleBytes and the last kSampleBytes
  // (the whole file when it is shorter than both together).
  static constexpr int64_t kSampleBytes = 64 * 1024;
  // The Base64 SHA-256 digest of the sample of the open file of `size` bytes; empty when it cannot be read.
  static std::string sampleDigest(int fd, int64_t size);

  // How many chosen files are kept; the oldest go first.
  static constexpr size_t kLimit = 1024;

 private:
  struct Entry {
    std::filesystem::path path;
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedMs = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vexmoor
