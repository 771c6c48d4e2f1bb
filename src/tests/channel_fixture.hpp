// A command channel wired as the application wires it, around a host without a window, for the tests of
// the channel and its plug-ins.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/acl.hpp"
#include "shell/core_modules.hpp"
#include "shell/context.hpp"
#include "shell/greet.hpp"
#include "shell/ipc.hpp"
#include "shell/modules.hpp"

namespace vexmoor::testing {

// Dialogs wait until the test answers them; file dialogs pick `nextPick` at once.
class FakeHost : public platform::Host {
 public:
  platform::WindowState windowState() const override {
    platform::WindowState s;
    s.title = "Vexmoor Editor";
    s.innerWidth = 1400;
    s.innerHeight = 900;
    s.scaleFactor = 2;
    return s;
  }
  void toggleMaximize() override { ++maximizeToggles; }
  void toggleDeveloperTools() override { ++devtoolsToggles; }
  void showMessageDialog(const platform::MessageDialogRequest& request, std::function<void(bool)> done) override {
    messages.push_back(request);
    openMessage = std::move(done);
  }
  void showFileDialog(const platform::FileDialogRequest& request, std::function<void(platform::FilePick)> done) override {
    fileDialogs.push_back(request);
    done({nextPick, nextSubfolders});
  }
  void prepareDownload(const platform::DownloadPlan& plan,
                       std::function<void(std::optional<std::filesystem::path>)> chosen,
                       std::function<void(std::optional<std::string>)> ended) override {
    plans.push_back(plan);
    chosen(nextPick.empty() ? std::nullopt : std::optional<std::filesystem::path>(nextPick.front()));
    if (!nextPick.empty()) downloadEnded = std::move(ended);
  }
  std::string frameworkVersion() const override { return "fake 1.0"; }

  int maximizeToggles = 0;
  int devtoolsToggles = 0;
  std::vector<platform::MessageDialogRequest> messages;
  std::function<void(bool)> openMessage;
  std::vector<platform::FileDialogRequest> fileDialogs;
  std::vector<std::filesystem::path> nextPick;
  bool nextSubfolders = false;
  std::vector<platform::DownloadPlan> plans;
  std::function<void(std::optional<std::string>)> downloadEnded;  // of the last planned download chosen

 protected:
  int run_impl(const platform::WindowOptions&, const platform::WebViewOptions&) override { return 0; }
};

inline CallOrigin localMain() { return {"main", "main", "vexmoor://localhost", true}; }
// What the backend reports for a message without the channel's secret: no page address.
inline CallOrigin withoutSecret() { return {"main", "main", pageOriginOf(""), false}; }

// The reply to one call, which may arrive on another thread.
class Reply {
 public:
  void set(const Json& reply) {
    {
      std::lock_guard lock(mutex_);
      value_ = reply;
      thread_ = std::this_thread::get_id();
    }
    arrived_.notify_all();
  }
  // The reply, waited for as long as it takes: a busy machine makes it late, not absent (a reply that
  // never comes ends the case by the test's own time limit).
  Json wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return value_.has_value(); });
    return *value_;
  }
  // The reply if it has arrived, null otherwise.
  Json peek() {
    std::lock_guard lock(mutex_);
    return value_.value_or(Json());
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<Json> value_;
  std::thread::id thread_;
};

struct Channel {
  Channel() : context(createApplicationContext({})), router(context.accessControl) {
    router.registerModule("app", std::make_shared<AppModule>(context, host));
    router.registerModule("window", std::make_shared<WindowModule>(host, "main"));
    router.registerModule("webview", std::make_shared<WebviewModule>(host, "main"));
    router.registerModule("resources", std::make_shared<ResourcesModule>(resources));
    router.registerModule("path", std::make_shared<PathModule>());
    router.registerModule("event", std::make_shared<EventModule>());
    router.registerModule("image", std::make_shared<ImageModule>(resources));
    router.registerModule("menu", std::make_shared<MenuModule>(resources));
    router.registerModule("dialog", std::make_shared<DialogPlugin>(host, scope));
    router.registerModule("export", std::make_shared<ExportPlugin>(host));
    router.registerModule("fs", std::make_shared<FsPlugin>(scope, resources));
    router.setApplicationHandler(handleApplicationCommand);
  }

  std::shared_ptr<Reply> sendText(const std::string& message, const CallOrigin& origin = localMain()) {
    auto reply = std::make_shared<Reply>();
    router.dispatch(origin, message, Responder([reply](const Json& r) { reply->set(r); }));
    return reply;
  }
  std::shared_ptr<Reply> send(const Json& message, const CallOrigin& origin = localMain()) {
    return sendText(message.dump(), origin);
  }
  Json call(const std::string& cmd, const Json& args = Json::object(), const CallOrigin& origin = localMain()) {
    return send({{"cmd", cmd}, {"args", args}}, origin)->wait();
  }
  // Picks the path in an open dialog, as the user would.
  // Picks `path` in the next dialog; for a folder, `subfolders` is the user's "Include subfolders".
  void pick(const std::filesystem::path& path, Json options = Json::object(), bool subfolders = false) {
    host.nextPick = {path};
    host.nextSubfolders = subfolders;
    ASSERT_EQ(call("plugin:dialog|open", {{"options", std::move(options)}})["ok"], true);
  }

  FakeHost host;
  ApplicationContext context;
  std::shared_ptr<FsScope> scope = std::make_shared<FsScope>();
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
  CommandRouter router;
};

inline Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }
inline Json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// A fresh folder for one test, removed with the object.
struct TempFolder {
  explicit TempFolder(const std::string& name)
      : path(std::filesystem::temp_directory_path() / ("vexmoor-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace vexmoor::testing
