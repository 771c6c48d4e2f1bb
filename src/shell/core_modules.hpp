// The framework's core modules for paths, events, images and menus ("plugin:path|…", "plugin:event|…",
// "plugin:image|…", "plugin:menu|…"), which the grant allows. They answer from the shell's own state and
// give the page nothing of the machine: the path commands work on the text they are given (no folder of
// the machine is named, resolved or read), images are made from RGBA pixels the page sends, and menus are
// kept as a tree the page builds and reads back (this shell shows no native menu). Events emitted are
// accepted and listeners kept by id; the page is sent no events by the shell.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/modules.hpp"

namespace vexmoor {

// Resources of one kind among the page's: the table holds them (and closes them), this map tells which
// numbers are of this kind, so a number of another kind is never taken for one.
template <typename T>
class KeptResources {
 public:
  int add(ResourceTable& table, std::shared_ptr<T> value) {
    const int rid = table.add(value);
    std::lock_guard lock(mutex_);
    weak_[rid] = value;
    return rid;
  }
  std::shared_ptr<T> get(const ResourceTable& table, int rid) {
    std::lock_guard lock(mutex_);
    const auto it = weak_.find(rid);
    if (it == weak_.end()) return nullptr;
    if (!table.get<void>(rid)) {  // closed since
      weak_.erase(it);
      return nullptr;
    }
    return it->second.lock();
  }

 private:
  std::mutex mutex_;
  std::map<int, std::weak_ptr<T>> weak_;
};

class PathModule : public CommandModule {
 public:
  void call(const std::string& command, const CommandCall& call, Responder responder) override;
};

class EventModule : public CommandModule {
 public:
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  std::mutex mutex_;
  int next_ = 1;
  std::map<int, std::string> listeners_;  // id -> event name
};

// Images and menus are resources of the page (closed through "plugin:resources|close").
class ImageModule : public CommandModule {
 public:
  explicit ImageModule(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

  struct Image {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgba;
  };

 private:
  std::shared_ptr<ResourceTable> resources_;
  KeptResources<Image> images_;
};

class MenuModule : public CommandModule {
 public:
  explicit MenuModule(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

  struct Item;

 private:
  std::shared_ptr<ResourceTable> resources_;
  KeptResources<Item> items_;
  std::mutex mutex_;
  int nextId_ = 1;
};

}  // namespace vexmoor
