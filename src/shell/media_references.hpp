// The media files a project uses where they lie. A file chosen through the page's file input is not copied
// into the web view's storage: the page keeps an unguessable reference to it, and this table, stored beside
// the web view's data, keeps where the file lay and what it was (name, size, time and the digest of its two
// ends, as InputPicks describes it). The page never learns a path. A reference leads back only to the file
// it was made for: a file moved, renamed or changed since is "missing" or "changed" until the user chooses it
// again (relinking makes a new reference).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexmoor {

class MediaReferences {
 public:
  // `store`: the file the table is kept in (read now, rewritten on each change); empty: kept in memory only.
  explicit MediaReferences(std::filesystem::path store = {});

  struct Source {
    std::filesystem::path path;
    std::string name;
    int64_t size = 0;
    std::string sample;  // InputPicks::sampleDigest of the file
    int64_t modifiedMs = 0;
  };
  // A new reference to `source`; the same file referenced again gets the reference it has.
  std::string add(const Source& source);
  void forget(const std::string& reference);

  enum class State { Present, Missing, Changed, Unknown };
  struct Found {
    State state = State::Unknown;
    std::filesystem::path path;  // set when present
    std::string name;
    int64_t size = 0;
  };
  // Where the referenced file is, checked by its entry in the folder (a time that differs has its two ends
  // read again: a copy put back keeps its digest). Reads nothing of a file whose size and time are as kept.
  Found find(const std::string& reference);

  static const char* stateName(State state);
  // The number of references kept at most; the oldest go first.
  static constexpr size_t kLimit = 100000;

 private:
  void save() const;  // with the lock held
  std::filesystem::path store_;
  mutable std::mutex mutex_;
  std::map<std::string, Source> entries_;
  std::vector<std::string> order_;  // oldest first
};

// The modified time of a file's status, in milliseconds.
int64_t modifiedMsOfPath(const std::filesystem::path& path);

}  // namespace vexmoor
