/*
 * Decides whether a path lies among the files and folders the user has picked, and reads, reports
 * or creates things only on that decision. Picks are kept in resolved form, and checks compare
 * resolved paths with them component by component under the scope's mutex. Opening and existence
 * tests first take an O_PATH descriptor, ask /proc/self/fd where that object lies and put the
 * answer to the scope. Folder creation judges the resolved path first, then walks down from the
 * root through one opened parent at a time.
 */
#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#if !defined(__linux__) || !defined(O_PATH)
#error "the checked opens below need O_PATH and /proc/self/fd; give this system its own way to name an open file"
#endif

namespace vexmoor {

namespace fs = std::filesystem;

// Relative paths are refused because their meaning would depend on the process's working
// directory. The error_code overload turns a failed resolution into an empty result instead of an
// exception.
std::optional<fs::path> resolveForScope(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec || !resolved.is_absolute()) return std::nullopt;
  return resolved.lexically_normal();
}

void FsScope::allowFile(const fs::path& path) {
  // The entry records where the path leads at the time of the pick; a link changed later does not
  // move it. Resolving comes before the lock, so file-system work never holds up other checks.
  const fs::path resolved = resolveForScope(path).value_or(path.lexically_normal());
  std::lock_guard lock(mutex_);
  entries_.push_back({resolved, Entry::Kind::File});
}

void FsScope::allowDirectory(const fs::path& path, bool recursive) {
  const fs::path resolved = resolveForScope(path).value_or(path.lexically_normal());
  std::lock_guard lock(mutex_);
  entries_.push_back({resolved, recursive ? Entry::Kind::Recursive : Entry::Kind::Directory});
}

namespace {

// The number of components of `path` below `folder`; 0 when it is the folder, -1 when it is not within it.
long depthBelow(const fs::path& path, const fs::path& folder) {
  // Counts whole components, not characters: "/a/b/c" below "/a" gives "b/c", so 2, while "/ab"
  // against "/a" gives "../ab", so -1.
  if (path == folder) return 0;
  const fs::path rel = path.lexically_relative(folder);
  if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return -1;
  return std::distance(rel.begin(), rel.end());
}

}  // namespace

bool FsScope::contains(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.kind == Entry::Kind::File) {
      if (resolved == entry.path) return true;
      continue;
    }
    const long depth = depthBelow(resolved, entry.path);
    // With "/p" picked without recursion, "/p" (depth 0) and "/p/x" (depth 1) pass, but "/p/x/y"
    // (depth 2) does not.
    if (depth == 0 || (depth == 1 && entry.kind == Entry::Kind::Directory)) return true;
    if (depth > 0 && entry.kind == Entry::Kind::Recursive) return true;
  }
  return false;
}

bool FsScope::containsEntriesOf(const fs::path& resolvedFolder) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    // A picked file has no entries to list, so it never opens up its folder.
    if (entry.kind == Entry::Kind::File) continue;
    const long depth = depthBelow(resolvedFolder, entry.path);
    if (depth == 0 || (depth > 0 && entry.kind == Entry::Kind::Recursive)) return true;
  }
  return false;
}

// Judges the path as it leads at this moment. The answer is not tied to an open object, so code
// about to read goes through openInScope instead.
bool FsScope::isAllowed(const fs::path& path) const {
  const auto resolved = resolveForScope(path);
  return resolved && contains(*resolved);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership: the handle becomes empty, its destructor closes nothing, and the caller must
// close the returned descriptor.
int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// The system's link for an open descriptor: reading it tells where the object lies, opening it
// opens that same object.
std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where an open object really lies, as the system names it; nothing when that name no longer leads to the
// same object (removed, renamed or swapped meanwhile) or cannot be read.
std::optional<fs::path> realPathOf(int fd, struct stat& opened) {
  if (::fstat(fd, &opened) != 0) return std::nullopt;
  std::string name(PATH_MAX, '\0');
  const ssize_t length = ::readlink(procPathOf(fd).c_str(), name.data(), name.size());
  // readlink cuts a long name short without an error, so a result that fills the buffer counts as
  // unreadable.
  if (length <= 0 || static_cast<size_t>(length) >= name.size()) return std::nullopt;
  name.resize(static_cast<size_t>(length));
  // Objects outside the file tree have names such as "pipe:[…]", which no scope entry can
  // describe.
  if (name.front() != '/') return std::nullopt;
  struct stat named {};
  // Device and inode together identify an object, so equal pairs show that the name still leads to
  // what is open.
  if (::stat(name.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return std::nullopt;
  return fs::path(name);
}

// O_PATH gives a descriptor that only refers to the object: no data can be read through it and a
// device is not activated. On failure errno is left for the caller, who must read it first.
FileHandle locate(const fs::path& path, int extraFlags = 0) {
  return FileHandle(::open(path.c_str(), O_PATH | O_CLOEXEC | extraFlags));
}

std::string systemError(int error) { return std::strerror(error); }

}  // namespace

ScopedOpen openInScope(const FsScope& scope, const fs::path& path, ScopedUse use,
                       const std::function<void()>& afterCheck) {
  ScopedOpen result;
  if (!path.is_absolute()) {
    result.forbidden = true;
    return result;
  }
  const FileHandle located = locate(path);
  if (!located) {
    // Saved at once, because the scope check below makes system calls that may change errno.
    const int error = errno;
    // Nothing there to open: whether the page may hear why depends on where the path would lead.
    if (scope.isAllowed(path) && (error == ENOENT || error == ENOTDIR))
      result.error = systemError(error);
    else
      result.forbidden = true;
    return result;
  }
  struct stat opened {};
  const auto real = realPathOf(located.get(), opened);
  if (!real) {
    result.forbidden = true;
    return result;
  }
  const bool folder = S_ISDIR(opened.st_mode);
  if (use == ScopedUse::ListFolder) {
    // A folder must have listable entries in scope; anything else need only be in scope itself,
    // and then gets the ENOTDIR text below. Outside the scope both are simply forbidden, so the
    // page does not learn which it was.
    if (folder ? !scope.containsEntriesOf(*real) : !scope.contains(*real)) {
      result.forbidden = true;
      return result;
    }
    if (!folder) {
      result.error = systemError(ENOTDIR);
      return result;
    }
  } else {
    if (!scope.contains(*real)) {
      result.forbidden = true;
      return result;
    }
    // Only plain files: opening a pipe or a device could block or act.
    if (!S_ISREG(opened.st_mode)) {
      result.error = folder ? systemError(EISDIR) : "not a regular file";
      return result;
    }
  }
  if (afterCheck) afterCheck();
  // Reopening through the descriptor reaches the very object checked above; the path is not walked again.
  FileHandle readable(
      ::open(procPathOf(located.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : 0)));
  if (!readable) {
    result.error = systemError(errno);
    return result;
  }
  struct stat reopened {};
  // Confirms that the readable descriptor refers to the object checked, before it is handed out.
  if (::fstat(readable.get(), &reopened) != 0 || reopened.st_dev != opened.st_dev || reopened.st_ino != opened.st_ino) {
    result.forbidden = true;
    return result;
  }
  result.handle = std::move(readable);
  return result;
}

ScopedResult existsInScope(const FsScope& scope, const fs::path& path, bool& exists) {
  exists = false;
  if (!path.is_absolute()) return {true, {}};
  const FileHandle located = locate(path);
  if (!located) {
    const int error = errno;
    if ((error == ENOENT || error == ENOTDIR) && scope.isAllowed(path)) return {};
    return {true, {}};  // unresolvable (a loop of links, an unreadable folder) or outside: fail closed
  }
  struct stat opened {};
  const auto real = realPathOf(located.get(), opened);
  // Returns with `exists` still false, so the caller is not told that something lies outside the
  // scope.
  if (!real || !scope.contains(*real)) return {true, {}};
  exists = true;
  return {};
}

ScopedResult createDirectoryInScope(const FsScope& scope, const fs::path& path, bool recursive) {
  if (!scope.isAllowed(path)) return {true, {}};
  fs::path target = path.lexically_normal();
  // "/a/b/" becomes "/a/b", which leaves the names "a" and "b" below; the root itself leaves none,
  // and the loop is skipped.
  if (!target.has_filename()) target = target.parent_path();  // a trailing separator
  std::vector<fs::path> names(std::next(target.begin()), target.end());
  FileHandle folder = locate("/", O_DIRECTORY);
  if (!folder) return {false, systemError(errno)};
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path& name = names[i];
    // Each step starts from the folder already held open, so renaming a parent meanwhile cannot
    // redirect it. A component that exists but is no folder fails here.
    FileHandle next(::openat(folder.get(), name.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY));
    if (!next) {
      const int error = errno;
      // Only a missing component may be created. For "/a/b/c" with just "/a" present, a recursive
      // call makes "b" and then "c"; otherwise "b" at i = 1 is not the last of 3 and ENOENT is
      // returned.
      if (error != ENOENT || (i + 1 < names.size() && !recursive)) return {false, systemError(error)};
      struct stat opened {};
      const auto parent = realPathOf(folder.get(), opened);
      if (!parent || !scope.contains(*parent / name)) return {true, {}};
      // EEXIST is tolerated because another process may have made the folder since the first try;
      // the openat below then decides whether it is usable.
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return {false, systemError(errno)};
      next = FileHandle(::openat(folder.get(), name.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY));
      if (!next) return {false, systemError(errno)};
    }
    folder = std::move(next);
  }
  return {};
}

}  // namespace vexmoor
