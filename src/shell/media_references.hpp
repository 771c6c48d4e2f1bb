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
#include <set>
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
    bool made = false;  // written into the media folder by the shell itself (a recording, a conversion...)
    // The origin of the page that made the reference: the page's storage that holds it is that origin's.
    // A table written before origins were kept reads as the shell's own pages' (kLocalOrigin).
    std::string origin = {};
  };
  // A new reference to `source`; the same file referenced again by the same origin gets the reference it has.
  std::string add(const Source& source);
  // Notes that the page holds these references in this run (they were handed back to it): the clearing
  // keeps them, as it keeps those made in this run.
  void held(const std::vector<std::string>& references);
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

  // Clears away what no project of `origin` uses any more. `used`: every reference the stored projects of
  // that origin's page hold (a page's storage is its origin's, so it speaks for no other's references);
  // `folder`: the media folder; `writing`: files of it being written now. A reference of `origin` not used
  // is forgotten, unless it was made, given or handed back in this run (the page may not have stored it
  // yet, an undone deletion holds it, or a project reopened meanwhile does); its file goes only when the
  // shell made it, no reference kept leads to it, and it lies directly in `folder` as a regular file (not a
  // link, whatever it points at). Files the user chose are never removed, wherever they lie. Partial files
  // left in `folder` by an earlier run (a quit while writing) go too. Answers the files removed.
  struct Swept {
    std::vector<std::filesystem::path> removed;
    size_t forgotten = 0;
  };
  Swept sweep(const std::string& origin, const std::vector<std::string>& used, const std::filesystem::path& folder,
              const std::vector<std::filesystem::path>& writing);
  // The number of references kept at most; the oldest go first.
  static constexpr size_t kLimit = 100000;

 private:
  void save() const;  // with the lock held
  std::filesystem::path store_;
  mutable std::mutex mutex_;
  std::map<std::string, Source> entries_;
  std::vector<std::string> order_;  // oldest first
  std::set<std::string> addedNow_;  // references made, given again or handed back in this run
};

// The modified time of a file's status, in milliseconds.
int64_t modifiedMsOfPath(const std::filesystem::path& path);

}  // namespace vexmoor
