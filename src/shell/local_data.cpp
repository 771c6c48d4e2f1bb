/*
 * Works out from the environment, or from a fallback the caller passes, where the web view's
 * profile lies, derives its subfolders and clears the HTTP cache. Finding the folders only joins
 * path text; removing the cache is the one step that touches the disk.
 */
#include "shell/local_data.hpp"

#include "assets/text.hpp"

namespace vexmoor {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> usable(const EnvironmentReader& env, const char* name) {
  auto value = env(name);
  if (value && isValidUtf8(*value)) return value;
  return std::nullopt;  // a value that is not valid Unicode counts as missing
}

}  // namespace

fs::path localDataFolder(const EnvironmentReader& env, const std::optional<fs::path>& platformFolder) {
  if (auto local = usable(env, "LOCALAPPDATA")) return fs::path(*local);
  if (auto profile = usable(env, "USERPROFILE")) return fs::path(*profile) / "AppData" / "Local";
  if (platformFolder) return *platformFolder;
  return fs::path(".") / "AppData" / "Local";
}

WebViewFolders webViewFolders(const fs::path& base, const std::string& identifier) {
  WebViewFolders folders;
  folders.application = base / identifier;
  folders.profile = folders.application / "EBWebView";
  folders.data = folders.profile / "Data";
  folders.cache = folders.profile / "Cache";
  return folders;
}

void removeWebViewCaches(const WebViewFolders& folders) {
  std::error_code ec;
  // The error_code overloads report failures through `ec` instead of throwing, so a folder that
  // cannot be examined ends the clearing quietly.
  if (!fs::exists(folders.cache, ec) || ec) return;
  fs::remove_all(folders.cache, ec);  // a failed or partial removal is not an error
}

}  // namespace vexmoor
