#include "shell/fs_scope.hpp"

namespace vexmoor {

namespace fs = std::filesystem;

fs::path canonicalForScope(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path;
  return resolved.lexically_normal();
}

void FsScope::allowFile(const fs::path& path) {
  std::lock_guard lock(mutex_);
  entries_.push_back({canonicalForScope(path), Entry::Kind::File});
}

void FsScope::allowDirectory(const fs::path& path, bool recursive) {
  std::lock_guard lock(mutex_);
  entries_.push_back({canonicalForScope(path), recursive ? Entry::Kind::Recursive : Entry::Kind::Directory});
}

bool FsScope::isAllowed(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  const fs::path candidate = canonicalForScope(path);
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (candidate == entry.path) return true;
    if (entry.kind == Entry::Kind::File) continue;
    const fs::path rel = candidate.lexically_relative(entry.path);
    if (rel.empty() || *rel.begin() == "..") continue;
    if (entry.kind == Entry::Kind::Recursive) return true;
    if (std::distance(rel.begin(), rel.end()) == 1) return true;
  }
  return false;
}

}  // namespace vexmoor
