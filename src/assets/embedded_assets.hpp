// The front end's files as they travel inside the executable: one Brotli stream per file, keyed by path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexmoor {

// One embedded file. `key` is its path below the build output folder ("/index.html"); `data` is the
// file compressed as one Brotli stream. In the generated table the key's text lies right before the data.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view data;
};

// What the build generates: the records in path order and one hash source per ".js" file.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> scriptHashSources;
};

// Unpacks one Brotli stream; nullopt when the stream is damaged.
std::optional<std::string> brotliDecompress(std::string_view compressed);

// The object through which the shell reaches the table. Read-only after construction, so any thread may
// call `lookup` at the same time.
class EmbeddedAssetSource {
 public:
  explicit EmbeddedAssetSource(EmbeddedAssetTable table);

  // Called once when the application starts; nothing to prepare.
  void setup() const {}

  // The unpacked bytes of the record with exactly this key. Each call decompresses again.
  std::optional<std::string> lookup(std::string_view key) const;

  bool contains(std::string_view key) const { return index_.count(key) != 0; }

  // Every record's key with its stored (compressed) bytes.
  std::span<const EmbeddedAsset> entries() const { return table_.assets; }

  // The script hash sources followed by the page's inline-script hash sources (none: they are only
  // collected when a content-security policy is configured, and none is).
  std::vector<std::string_view> scriptHashSources(std::string_view pageKey) const;

 private:
  EmbeddedAssetTable table_;
  std::unordered_map<std::string_view, const EmbeddedAsset*> index_;
  std::unordered_map<std::string, std::vector<std::string_view>> inlineHashSources_;
};

}  // namespace vexmoor
