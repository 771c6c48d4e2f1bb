// Where the web view keeps its profile, and what is cleared of it at start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vexmoor {

// Reads an environment variable's raw bytes; nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

// The local application-data folder: LOCALAPPDATA when set and valid Unicode; otherwise USERPROFILE (or,
// when that is unusable too, "."), joined with "AppData" and "Local". A system where neither variable is
// set by convention passes its own local data folder as `platformFolder`, used when both are unusable.
std::filesystem::path localDataFolder(const EnvironmentReader& env,
                                      const std::optional<std::filesystem::path>& platformFolder = std::nullopt);

struct WebViewFolders {
  std::filesystem::path application;  // <base>/com.vexmoor.editor
  std::filesystem::path profile;      // <application>/EBWebView
  std::filesystem::path data;         // <profile>/Data: IndexedDB, local storage — the user's work
  std::filesystem::path cache;        // <profile>/Cache: the HTTP cache
};

WebViewFolders webViewFolders(const std::filesystem::path& base, const std::string& identifier);

// Removes the cache folder with everything in it. An absent, unreadable or only partly removable folder
// is ignored: start-up goes on. The data folder is left alone.
void removeWebViewCaches(const WebViewFolders& folders);

}  // namespace vexmoor
