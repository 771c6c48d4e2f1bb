// What the page sends the shell as request bodies on the local scheme (an export's frames), routed by path to
// the module that owns them, and the destinations the user chose in an export's save dialog, which a module
// that writes the file itself takes by their id. Both are shared by the modules of one application.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "shell/ipc.hpp"

namespace vexmoor {

class UploadRoutes {
 public:
  // `path`: the request's path after the route's prefix.
  using Route = std::function<SchemeResponse(std::string_view path, const platform::SchemeUpload&)>;

  // `base`: the scheme's origin the page sends to ("vexmoor://localhost").
  explicit UploadRoutes(std::string base) : base_(std::move(base)) {}
  const std::string& base() const { return base_; }

  void add(const std::string& prefix, Route route) {
    std::unique_lock lock(mutex_);
    routes_[prefix] = std::move(route);
  }
  // Waits for the route's requests under way to be answered, then drops it.
  void remove(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    routes_.erase(prefix);
  }
  // The answer of the route whose prefix the URL's path starts with; 404 without one.
  SchemeResponse answer(const platform::SchemeUpload& upload) const {
    std::string_view path = upload.url;
    if (path.substr(0, base_.size()) == base_) path.remove_prefix(base_.size());
    path = path.substr(0, path.find_first_of("?#"));
    std::shared_lock lock(mutex_);
    for (const auto& [prefix, route] : routes_)
      if (path.substr(0, prefix.size()) == prefix) return route(path.substr(prefix.size()), upload);
    return refusal(404, "nothing takes uploads here");
  }

  static SchemeResponse refusal(int status, std::string why) {
    SchemeResponse response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = std::move(why);
    return response;
  }

 private:
  std::string base_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Route, std::less<>> routes_;
};

// Whether an upload comes from one of the editor's own pages: the web view's page and the origin of the
// document that sent it must both be among `trusted`. A cross-origin request names its sender in the Origin
// header (a frame of another origin inside the page names its own; a sandboxed one "null"); the web view
// leaves the header out only when the sender is of the scheme's own origin, the one the request is for.
inline bool uploadFromTrustedPage(const platform::SchemeUpload& upload, const std::vector<std::string>& trusted) {
  const auto isTrusted = [&](const std::string& origin) {
    for (const auto& t : trusted)
      if (t == origin) return true;
    return false;
  };
  const std::string sender = upload.origin.empty() ? pageOriginOf(upload.url) : upload.origin;
  return isTrusted(pageOriginOf(upload.pageUrl)) && isTrusted(sender);
}

class ChosenDestinations {
 public:
  void add(int id, std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    paths_[id] = std::move(path);
  }
  // The path chosen under `id`, given once.
  std::optional<std::filesystem::path> take(int id) {
    std::lock_guard lock(mutex_);
    const auto it = paths_.find(id);
    if (it == paths_.end()) return std::nullopt;
    auto path = std::move(it->second);
    paths_.erase(it);
    return path;
  }
  void forget(int id) {
    std::lock_guard lock(mutex_);
    paths_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::map<int, std::filesystem::path> paths_;
};

}  // namespace vexmoor
