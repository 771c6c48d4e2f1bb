/*
 * Remembers files chosen in the page's file input and later finds the one that a name, size and
 * digest describe. Adding stores the file's identity, size and time; opening compares them with
 * the file now at the path, then compares the digest of its sample. The list is shared under a
 * mutex, which is not held during file reads.
 */
#include "shell/input_picks.hpp"

#include "assets/sha256.hpp"
#include "assets/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace vexmoor {

namespace fs = std::filesystem;

namespace {

int64_t modifiedMsOf(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

}  // namespace

void InputPicks::add(const fs::path& path) {
  struct stat info {};
  if (!path.is_absolute() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  Entry entry{path, path.filename().string(), static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
              static_cast<int64_t>(info.st_size), modifiedMsOf(info)};
  std::lock_guard lock(mutex_);
  // A file chosen again gets a fresh record at the end. Dropping the old one before the limit test
  // keeps a repeat from pushing out another file.
  std::erase_if(entries_, [&](const Entry& e) { return e.path == entry.path; });
  if (entries_.size() >= kLimit) entries_.erase(entries_.begin());
  entries_.push_back(std::move(entry));
}

std::string InputPicks::sampleDigest(int fd, int64_t size) {
  const auto readAt = [fd](std::string& into, int64_t offset, int64_t length) {
    const size_t start = into.size();
    into.resize(start + static_cast<size_t>(length));
    int64_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd, into.data() + start + done, static_cast<size_t>(length - done), offset + done);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before the expected size, which counts as unreadable.
      if (n <= 0) return false;
      done += n;
    }
    return true;
  };
  std::string sample;
  const int64_t head = std::min(size, kSampleBytes);
  // Keeps the two parts from overlapping. For 100 KiB the tail starts at 64 KiB and holds 36 KiB,
  // so the whole file is sampled; for 200 KiB it starts at 136 KiB and the sample is 128 KiB.
  const int64_t tailStart = std::max(head, size - kSampleBytes);
  if (!readAt(sample, 0, head) || !readAt(sample, tailStart, size - tailStart)) return {};
  const auto digest = sha256(sample);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

InputPicks::Opened InputPicks::open(const std::string& name, int64_t size, const std::string& digest) const {
  std::vector<Entry> candidates;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (e.name == name && e.size == size) candidates.push_back(e);
  }
  Opened found;
  std::optional<Entry> foundEntry;
  bool changed = false;
  for (const auto& e : candidates) {
    // O_NONBLOCK keeps the open from waiting if a pipe now stands at the path; the checks below
    // then turn it away.
    FileHandle handle(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!handle || ::fstat(handle.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_dev) != e.device || static_cast<uint64_t>(info.st_ino) != e.inode ||
        static_cast<int64_t>(info.st_size) != e.size || modifiedMsOf(info) != e.modifiedMs) {
      // Only affects the error text: another candidate may still match.
      changed = true;
      continue;
    }
    if (sampleDigest(handle.get(), size) != digest) continue;
    // The same file chosen again under another name of it is one file; two different files are not.
    if (foundEntry && (foundEntry->device != e.device || foundEntry->inode != e.inode))
      return {FileHandle(), "more than one chosen file matches " + name, {}, 0};
    foundEntry = e;
    found.handle = std::move(handle);
    found.path = e.path;
    found.modifiedMs = e.modifiedMs;
  }
  if (!found.handle)
    return {FileHandle(), changed ? name + " has changed since it was chosen" : "no chosen file matches " + name, {}, 0};
  // Reads block as usual from here on.
  const int flags = ::fcntl(found.handle.get(), F_GETFL);
  if (flags >= 0) ::fcntl(found.handle.get(), F_SETFL, flags & ~O_NONBLOCK);
  return found;
}

}  // namespace vexmoor
