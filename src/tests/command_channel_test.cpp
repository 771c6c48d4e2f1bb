// The command channel: access control before every call, greet, the core modules and the plug-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/acl.hpp"
#include "shell/context.hpp"
#include "shell/greet.hpp"
#include "shell/ipc.hpp"
#include "shell/modules.hpp"

using namespace vexmoor;
namespace fs = std::filesystem;

namespace {

// A host without a window: dialogs wait until the test answers them.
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
  void showFileDialog(const platform::FileDialogRequest& request,
                      std::function<void(std::vector<fs::path>)> done) override {
    fileDialogs.push_back(request);
    done(nextPick);
  }
  std::string frameworkVersion() const override { return "fake 1.0"; }

  int maximizeToggles = 0;
  int devtoolsToggles = 0;
  std::vector<platform::MessageDialogRequest> messages;
  std::function<void(bool)> openMessage;
  std::vector<platform::FileDialogRequest> fileDialogs;
  std::vector<fs::path> nextPick;

 protected:
  int run_impl(const platform::WindowOptions&, const platform::WebViewOptions&) override { return 0; }
};

CallOrigin localMain() { return {"main", "main", "vexmoor://localhost", true}; }

struct Channel {
  Channel() : context(createApplicationContext({})), router(context.accessControl) {
    auto scope = std::make_shared<FsScope>();
    auto resources = std::make_shared<ResourceTable>();
    router.registerModule("app", std::make_shared<AppModule>(context, host));
    router.registerModule("window", std::make_shared<WindowModule>(host, "main"));
    router.registerModule("webview", std::make_shared<WebviewModule>(host, "main"));
    router.registerModule("resources", std::make_shared<ResourcesModule>(resources));
    router.registerModule("dialog", std::make_shared<DialogPlugin>(host, scope));
    router.registerModule("fs", std::make_shared<FsPlugin>(scope, resources));
    router.setApplicationHandler(handleApplicationCommand);
  }

  // Sends one message and returns the reply (null when none has arrived yet).
  std::shared_ptr<Json> send(const Json& message, const CallOrigin& origin = localMain()) {
    auto reply = std::make_shared<Json>();
    router.dispatch(origin, message.dump(), Responder([reply](const Json& r) { *reply = r; }));
    return reply;
  }
  Json call(const std::string& cmd, const Json& args = Json::object(), const CallOrigin& origin = localMain()) {
    return *send({{"cmd", cmd}, {"args", args}}, origin);
  }

  FakeHost host;
  ApplicationContext context;
  CommandRouter router;
};

Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }
Json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

}  // namespace

TEST(Greet, AnswersAndArgumentErrors) {
  Channel c;
  EXPECT_EQ(c.call("greet", {{"name", "World"}}), ok("Ciao, World! Benvenuto in Vexmoor Editor."));
  EXPECT_EQ(c.call("greet", {{"name", ""}}), ok("Ciao, ! Benvenuto in Vexmoor Editor."));
  EXPECT_EQ(c.call("greet", {{"name", "<b>\"x\"</b>\n\u00e9"}}),
            ok("Ciao, <b>\"x\"</b>\n\u00e9! Benvenuto in Vexmoor Editor."));
  EXPECT_EQ(c.call("greet", Json::object()),
            error("invalid args `name` for command `greet`: command greet missing required key name"));
  const Json mismatch = c.call("greet", {{"name", 5}});
  ASSERT_FALSE(mismatch["ok"].get<bool>());
  const std::string text = mismatch["error"];
  EXPECT_EQ(text.rfind("invalid args `name` for command `greet`: ", 0), 0u) << text;
  EXPECT_NE(text.find("number"), std::string::npos) << text;
  EXPECT_NE(text.find("string"), std::string::npos) << text;
  EXPECT_EQ(*c.send({{"cmd", "greet"}, {"bytes", {1, 2, 3}}}),
            error("invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
                  "call used a bytes payload"));
  EXPECT_EQ(c.call("Greet", {{"name", "World"}}), error("Command Greet not found"));
  EXPECT_EQ(c.call("launch_missiles"), error("Command launch_missiles not found"));
}

TEST(AccessControl, TablesResolvedFromTheGrant) {
  const AccessControlTables tables = buildAccessControlTables();
  EXPECT_EQ(tables.allowedCommands.size(), 102u);
  for (const auto& [key, grants] : tables.allowedCommands) {
    SCOPED_TRACE(key);
    const bool twice = key == "plugin:dialog|open" || key == "plugin:dialog|save";
    EXPECT_EQ(grants.size(), twice ? 2u : 1u);
    for (const auto& g : grants) {
      EXPECT_EQ(g.context, CommandGrant::Context::Local);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope.has_value());
    }
  }
  EXPECT_TRUE(tables.deniedCommands.empty());
  EXPECT_TRUE(tables.commandScopes.empty());
  ASSERT_EQ(tables.globalScopes.size(), 1u);
  EXPECT_TRUE(tables.globalScopes.at("fs").allow.empty());
  EXPECT_TRUE(tables.globalScopes.at("fs").deny.empty());
  EXPECT_EQ(tables.permissionManifests.size(), 12u);
}

TEST(AccessControl, CheckOfEachCall) {
  const AccessControlTables t = buildAccessControlTables();
  const CallOrigin local = localMain();
  const CallOrigin otherWindow{"second", "second", "vexmoor://localhost", true};
  const CallOrigin remote{"main", "main", "https://example.com", false};
  struct Case {
    std::string key;
    CallOrigin origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"plugin:window|title", local, true},
      {"plugin:dialog|message", local, true},
      {"plugin:webview|internal_toggle_devtools", local, true},
      {"plugin:fs|read_file", local, true},
      {"plugin:tray|new", local, true},
      {"plugin:window|set_title", local, false},
      {"plugin:fs|write_file", local, false},
      {"plugin:dialog|ask", local, false},
      {"plugin:dialog|confirm", local, false},
      {"plugin:window|title", otherWindow, false},
      {"plugin:window|title", remote, false},
      {"greet", local, true},  // the application's own commands are not in the tables
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.origin.windowLabel + " " + c.origin.pageOrigin);
    EXPECT_EQ(isCommandAllowed(t, c.key, c.origin), c.allowed);
  }
  EXPECT_TRUE(globMatch("ma*", "main"));
  EXPECT_TRUE(globMatch("m?in", "main"));
  EXPECT_FALSE(globMatch("main", "main2"));
  EXPECT_FALSE(globMatch("main", "mai"));
}

TEST(AccessControl, RefusedCallsRejectAndDoNotRun) {
  Channel c;
  EXPECT_EQ(c.call("plugin:window|set_title", {{"title", "x"}}),
            error("Command plugin:window|set_title not allowed by ACL"));
  EXPECT_EQ(c.call("plugin:fs|write_file", {{"path", "/tmp/x"}}),
            error("Command plugin:fs|write_file not allowed by ACL"));
  EXPECT_EQ(c.call("plugin:dialog|confirm", {{"message", "x"}}),
            error("Command plugin:dialog|confirm not allowed by ACL"));
  EXPECT_EQ(c.call("plugin:tray|new"), error("plugin tray not found"));
  EXPECT_EQ(c.call("plugin:window|title", {}, {"settings", "settings", "vexmoor://localhost", true}),
            error("Command plugin:window|title not allowed by ACL"));
  EXPECT_EQ(c.call("plugin:window|title", {}, {"main", "main", "https://example.com", false}),
            error("Command plugin:window|title not allowed by ACL"));
  // The application's commands, too, are only for the application's own pages.
  EXPECT_EQ(c.call("greet", {{"name", "x"}}, {"main", "main", "https://example.com", false}),
            error("Command greet not allowed by ACL"));
  EXPECT_TRUE(c.host.messages.empty());
}

TEST(CommandChannel, ReadOnlyModulesAnswer) {
  Channel c;
  EXPECT_EQ(c.call("plugin:window|title"), ok("Vexmoor Editor"));
  EXPECT_EQ(c.call("plugin:window|inner_size"), ok({{"width", 2800}, {"height", 1800}}));
  EXPECT_EQ(c.call("plugin:window|is_maximized"), ok(false));
  EXPECT_EQ(c.call("plugin:window|get_all_windows"), ok({"main"}));
  EXPECT_EQ(c.call("plugin:window|title", {{"label", "other"}}), error("window not found"));
  EXPECT_EQ(c.call("plugin:app|name"), ok("Vexmoor Editor"));
  EXPECT_EQ(c.call("plugin:app|version"), ok("0.1.0"));
  EXPECT_EQ(c.call("plugin:app|identifier"), ok("com.vexmoor.editor"));
  EXPECT_EQ(c.call("plugin:webview|internal_toggle_devtools"), ok(nullptr));
  EXPECT_EQ(c.host.devtoolsToggles, 1);
  EXPECT_EQ(c.call("plugin:window|internal_toggle_maximize"), ok(nullptr));
  EXPECT_EQ(c.host.maximizeToggles, 1);
}

TEST(CommandChannel, MalformedMessagesAreRefusedNotThrown) {
  Channel c;
  for (const std::string message : {"", "not json", "[1,2]", "{\"cmd\":5}", "{\"args\":{}}",
                                    "{\"cmd\":\"greet\",\"bytes\":[300]}", "{\"cmd\":\"greet\",\"bytes\":\"x\"}"}) {
    SCOPED_TRACE(message);
    Json reply;
    c.router.dispatch(localMain(), message, Responder([&](const Json& r) { reply = r; }));
    EXPECT_EQ(reply, error("invalid command message"));
  }
}

TEST(CommandChannel, AMessageBoxAnswersOnlyWhenClosed) {
  Channel c;
  const auto reply = c.send({{"cmd", "plugin:dialog|message"}, {"args", {{"message", "Saved"}}}});
  ASSERT_EQ(c.host.messages.size(), 1u);
  EXPECT_EQ(c.host.messages[0].message, "Saved");
  EXPECT_TRUE(reply->is_null());  // the box is still open
  c.host.openMessage(true);
  EXPECT_EQ(*reply, ok(true));
}

TEST(CommandChannel, FileSystemScopeGrowsOnlyWithPickedPaths) {
  Channel c;
  const fs::path dir = fs::temp_directory_path() / ("vexmoor-scope-" + std::to_string(::getpid()));
  fs::create_directories(dir / "picked");
  const fs::path picked = dir / "picked" / "clip.txt";
  const fs::path other = dir / "secret.txt";
  std::ofstream(picked) << "line one\nline two\n";
  std::ofstream(other) << "secret";

  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", picked.string()}}), error("forbidden path: " + picked.string()));
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", "relative.txt"}}), error("forbidden path: relative.txt"));

  c.host.nextPick = {picked};
  EXPECT_EQ(c.call("plugin:dialog|open", {{"options", {{"title", "Import"}}}}), ok(picked.string()));
  EXPECT_EQ(c.call("plugin:fs|read_text_file", {{"path", picked.string()}}), ok("line one\nline two\n"));
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", picked.string()}})["value"].size(), 18u);
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", picked.string()}}), ok(true));
  // Neither a sibling nor a ".." detour reaches past the pick.
  const std::string detour = (dir / "picked" / ".." / "secret.txt").string();
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", other.string()}}), error("forbidden path: " + other.string()));
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", detour}}), error("forbidden path: " + detour));

  const Json rid = c.call("plugin:fs|read_text_file_lines", {{"path", picked.string()}})["value"];
  EXPECT_EQ(c.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}), ok({"line one", false}));
  EXPECT_EQ(c.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}), ok({"line two", false}));
  EXPECT_EQ(c.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}), ok({nullptr, true}));
  EXPECT_EQ(c.call("plugin:resources|close", {{"rid", rid}}), ok(nullptr));
  EXPECT_EQ(c.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}), error("resource id is invalid"));

  // A picked folder opens the entries directly in it, not those further down.
  fs::create_directories(dir / "project" / "media");
  c.host.nextPick = {dir / "project"};
  EXPECT_EQ(c.call("plugin:dialog|open", {{"options", {{"directory", true}}}}), ok((dir / "project").string()));
  EXPECT_EQ(c.call("plugin:fs|mkdir", {{"path", (dir / "project" / "renders").string()}}), ok(nullptr));
  EXPECT_TRUE(fs::is_directory(dir / "project" / "renders"));
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", (dir / "project" / "media" / "a.mp4").string()}})["ok"], false);

  // A saved path is in the scope; a cancelled dialog answers null and adds nothing.
  c.host.nextPick = {dir / "out.json"};
  EXPECT_EQ(c.call("plugin:dialog|save", {{"options", Json::object()}}), ok((dir / "out.json").string()));
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", (dir / "out.json").string()}}), ok(false));
  c.host.nextPick = {};
  EXPECT_EQ(c.call("plugin:dialog|open", {{"options", {{"multiple", true}}}}), ok(nullptr));
  fs::remove_all(dir);
}
