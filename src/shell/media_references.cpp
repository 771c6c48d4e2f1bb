/*
 * Keeps a table from random references to media files on disk, reads it from a JSON file at
 * construction and rewrites that file whole when an entry changes. A map finds a source by its
 * reference, and a list beside it keeps the references by age, for writing the table and dropping
 * the oldest; both must hold the same references. One mutex guards them together with the set of
 * references handed out in this run, which the sweep spares. A lookup compares the file with the
 * recorded size, time and digest before it gives out the path.
 */
#include "shell/media_references.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/fs_scope.hpp"
#include "shell/input_picks.hpp"

namespace vexmoor {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The nanoseconds are cut to whole milliseconds: 12 s and 345678901 ns give 12345.
int64_t modifiedMsOf(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Eight 32-bit words of four bytes, two hex digits a byte, make 64 characters. Each word is taken
// from its low byte up, so 0x12ab34cd is written "cd34ab12".
std::string newToken() {
  std::random_device device;
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const unsigned word = device();
    for (int shift = 0; shift < 32; shift += 8) {
      const unsigned byte = (word >> shift) & 0xff;
      token += hex[byte >> 4];
      token += hex[byte & 15];
    }
  }
  return token;  // 256 bits from the system's random source
}

}  // namespace

// Answers 0 when the status cannot be read. stat follows links, so a link gives the time of its
// target.
int64_t modifiedMsOfPath(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? modifiedMsOf(info) : 0;
}

MediaReferences::MediaReferences(fs::path store) : store_(std::move(store)) {
  if (store_.empty()) return;
  std::ifstream in(store_, std::ios::binary);
  if (!in) return;
  try {
    const Json table = Json::parse(in);
    for (const auto& entry : table.at("references")) {
      Source source;
      source.path = entry.at("path").get<std::string>();
      source.name = entry.at("name").get<std::string>();
      source.size = entry.at("size").get<int64_t>();
      source.sample = entry.at("sample").get<std::string>();
      source.modifiedMs = entry.at("modifiedMs").get<int64_t>();
      // An entry without this field counts as the user's own file, so the sweep never deletes a
      // file on its account.
      source.made = entry.value("made", false);
      source.origin = entry.value("origin", std::string(kLocalOrigin));
      const std::string reference = entry.at("reference").get<std::string>();
      // A reference listed twice keeps its first entry and enters `order_` once; save and sweep
      // look up each name of `order_` with `at`, which throws on a missing key.
      if (entries_.emplace(reference, std::move(source)).second) order_.push_back(reference);
    }
  } catch (const std::exception& e) {
    std::cerr << "[Shell] the media reference table " << store_ << " is unreadable and starts empty: " << e.what()
              << std::endl;
    // Entries read before the failure go too, so one malformed entry empties the whole table.
    entries_.clear();
    order_.clear();
  }
}

void MediaReferences::save() const {
  if (store_.empty()) return;
  Json list = Json::array();
  for (const auto& reference : order_) {
    const Source& s = entries_.at(reference);
    list.push_back({{"reference", reference},
                    {"path", s.path.string()},
                    {"name", s.name},
                    {"size", s.size},
                    {"sample", s.sample},
                    {"modifiedMs", s.modifiedMs},
                    {"made", s.made},
                    {"origin", s.origin}});
  }
  // Written beside and renamed over, so a stop half-way leaves the table as it was.
  std::error_code error;
  // The error is not looked at here: without the folder the write below fails and is reported
  // there.
  fs::create_directories(store_.parent_path(), error);
  const fs::path partial = store_.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << Json{{"references", list}}.dump();
    // Flushing first brings a write error to light while the old table is still in place; the
    // rename is then skipped.
    if (!out.flush()) {
      std::cerr << "[Shell] cannot write the media reference table " << partial << std::endl;
      return;
    }
  }
  fs::rename(partial, store_, error);
  if (error) std::cerr << "[Shell] cannot keep the media reference table: " << error.message() << std::endl;
}

std::string MediaReferences::add(const Source& source) {
  std::lock_guard lock(mutex_);
  // The same file means equal path, size, digest and origin. Name and time may differ; they are
  // then updated under the reference the page already has.
  for (const auto& [reference, kept] : entries_)
    if (kept.path == source.path && kept.size == source.size && kept.sample == source.sample &&
        kept.origin == source.origin) {
      if (kept.modifiedMs != source.modifiedMs || kept.name != source.name) {
        const bool made = kept.made || source.made;  // a file the shell made stays its own when chosen again
        entries_[reference] = source;
        entries_[reference].made = made;
        save();
      }
      addedNow_.insert(reference);
      return reference;
    }
  // At the limit the oldest entry makes room, so the count stays at kLimit. The map entry goes
  // first because its key is read from the front of the list. The file itself is not touched.
  if (order_.size() >= kLimit) {
    entries_.erase(order_.front());
    order_.erase(order_.begin());
  }
  std::string reference = newToken();
  entries_.emplace(reference, source);
  order_.push_back(reference);
  addedNow_.insert(reference);
  save();
  return reference;
}

void MediaReferences::held(const std::vector<std::string>& references) {
  std::lock_guard lock(mutex_);
  for (const auto& reference : references)
    if (entries_.contains(reference)) addedNow_.insert(reference);
}

void MediaReferences::forget(const std::string& reference) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(reference) == 0) return;
  std::erase(order_, reference);
  save();
}

// The entry is copied under the lock and the file examined without it, so a slow disk does not
// hold up other calls.
MediaReferences::Found MediaReferences::find(const std::string& reference) {
  Source source;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(reference);
    if (it == entries_.end()) return {};
    source = it->second;
  }
  Found found;
  found.name = source.name;
  found.size = source.size;
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer. The checks below use the
  // open descriptor, so status and digest belong to the same file even if the path is replaced
  // meanwhile.
  FileHandle file(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    found.state = State::Missing;
    return found;
  }
  if (static_cast<int64_t>(info.st_size) != source.size) {
    found.state = State::Changed;
    return found;
  }
  if (modifiedMsOf(info) != source.modifiedMs) {
    if (InputPicks::sampleDigest(file.get(), source.size) != source.sample) {
      found.state = State::Changed;
      return found;
    }
    // The entry may have been forgotten while the lock was free, hence the second lookup. Keeping
    // the new time spares the next call the digest.
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(reference);
    if (it != entries_.end()) {
      it->second.modifiedMs = modifiedMsOf(info);
      save();
    }
  }
  found.state = State::Present;
  found.path = source.path;
  return found;
}

namespace {

// Whether `path` is a regular file (not a link) directly inside `folder` (itself resolved, links included).
bool ownFileOf(const fs::path& folder, const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  if (error || path.filename().empty() || path.filename() == "." || path.filename() == "..") return false;
  // Only the parent is resolved; resolving `path` itself would follow a link and hide it from the
  // lstat below.
  const fs::path parent = fs::canonical(path.parent_path(), error);
  if (error || parent != resolved) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

MediaReferences::Swept MediaReferences::sweep(const std::string& origin, const std::vector<std::string>& used,
                                              const fs::path& folder, const std::vector<fs::path>& writing) {
  std::lock_guard lock(mutex_);
  Swept swept;
  const std::set<std::string> usedSet(used.begin(), used.end());
  const std::set<fs::path> writingSet(writing.begin(), writing.end());
  // Another origin's references are not this page's to judge: its storage does not hold them.
  const auto keeps = [&](const std::string& r) {
    return entries_.at(r).origin != origin || usedSet.contains(r) || addedNow_.contains(r);
  };
  // Another reference still kept may lead to the same file (a file made, then chosen again).
  std::set<fs::path> keptPaths;
  // Every kept path must be known before the first file is removed, since a later entry may share
  // the path of an earlier, unused one.
  for (const auto& reference : order_)
    if (keeps(reference)) keptPaths.insert(entries_.at(reference).path);
  std::vector<std::string> kept;
  for (const auto& reference : order_) {
    const Source& source = entries_.at(reference);
    if (keeps(reference) || writingSet.contains(source.path)) {
      kept.push_back(reference);
      continue;
    }
    if (source.made && !keptPaths.contains(source.path) && !folder.empty() && ownFileOf(folder, source.path)) {
      std::error_code error;
      // A file that cannot be removed is left out of the answer, but its reference is forgotten
      // all the same.
      if (fs::remove(source.path, error)) swept.removed.push_back(source.path);
    }
    ++swept.forgotten;
  }
  std::error_code error;
  if (!folder.empty() && fs::is_directory(folder, error)) {
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const fs::path& path = entry.path();
      if (path.extension() != ".partial" || writingSet.contains(path) || !ownFileOf(folder, path)) continue;
      std::error_code ignored;
      if (fs::remove(path, ignored)) swept.removed.push_back(path);
    }
  }
  if (swept.forgotten > 0) {
    std::map<std::string, Source> left;
    // The sources are copied while `entries_` is still whole; then map and list are replaced
    // together so that they keep matching.
    for (const auto& reference : kept) left.emplace(reference, entries_.at(reference));
    entries_ = std::move(left);
    order_ = std::move(kept);
    save();
  }
  return swept;
}

const char* MediaReferences::stateName(State state) {
  switch (state) {
    case State::Present: return "present";
    case State::Missing: return "missing";
    case State::Changed: return "changed";
    case State::Unknown: break;
  }
  return "unknown";
}

}  // namespace vexmoor
