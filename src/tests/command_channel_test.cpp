// The command channel: access control before every call, greet, the core modules and the plug-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assets/text.hpp"
#include "tests/channel_fixture.hpp"

using namespace vexmoor;
namespace fs = std::filesystem;

using namespace vexmoor::testing;

// The steps run from a good name to a missing one, a wrong type, a bytes payload and an unknown
// command. `call` always sends "args", so the bytes case has to build its message with `send`.
TEST(Greet, AnswersAndArgumentErrors) {
  Channel c;
  EXPECT_EQ(c.call("greet", {{"name", "World"}}), ok("Ciao, World! Benvenuto in Vexmoor Editor."));
  EXPECT_EQ(c.call("greet", {{"name", ""}}), ok("Ciao, ! Benvenuto in Vexmoor Editor."));
  // The name goes into the greeting unescaped: tags, quotes, a line break and a non-ASCII letter
  // survive the trip to JSON text and back. A page that shows the answer as HTML must escape it
  // itself.
  EXPECT_EQ(c.call("greet", {{"name", "<b>\"x\"</b>\n\u00e9"}}),
            ok("Ciao, <b>\"x\"</b>\n\u00e9! Benvenuto in Vexmoor Editor."));
  EXPECT_EQ(c.call("greet", Json::object()),
            error("invalid args `name` for command `greet`: command greet missing required key name"));
  const Json mismatch = c.call("greet", {{"name", 5}});
  ASSERT_FALSE(mismatch["ok"].get<bool>());
  const std::string text = mismatch["error"];
  // `rfind` with position 0 can match only at the start, so 0 means the text begins with this
  // prefix. The rest is checked only for the two type names, which leaves its exact wording free.
  EXPECT_EQ(text.rfind("invalid args `name` for command `greet`: ", 0), 0u) << text;
  EXPECT_NE(text.find("number"), std::string::npos) << text;
  EXPECT_NE(text.find("string"), std::string::npos) << text;
  EXPECT_EQ(c.send({{"cmd", "greet"}, {"bytes", {1, 2, 3}}})->wait(),
            error("invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
                  "call used a bytes payload"));
  // Names are matched with their case. From the application's own page an unknown command passes
  // the access check and fails at the lookup, hence "not found" and not "not allowed by ACL".
  EXPECT_EQ(c.call("Greet", {{"name", "World"}}), error("Command Greet not found"));
  EXPECT_EQ(c.call("launch_missiles"), error("Command launch_missiles not found"));
}

TEST(AccessControl, TablesResolvedFromTheGrant) {
  const AccessControlTables tables = buildAccessControlTables();
  // The total catches a command granted or dropped by accident, even one not named below, so a
  // deliberate change to the grant has to change this number too.
  EXPECT_EQ(tables.allowedCommands.size(), 134u);
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:interpolation|open"));
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:sound|open"));
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:media|waveform"));
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:media|keep"));
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:media|sweep"));
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:media|reopen"));
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:media|store_write"));
  EXPECT_TRUE(tables.allowedCommands.contains("plugin:media|export_frame"));
  for (const auto& [key, grants] : tables.allowedCommands) {
    SCOPED_TRACE(key);
    // A key granted twice is still one key in the map, so the total above would not show it; the
    // length of each list does.
    const bool twice = key == "plugin:dialog|open" || key == "plugin:dialog|save";
    EXPECT_EQ(grants.size(), twice ? 2u : 1u);
    // These fields decide who may call: local pages in the window "main", with no narrowing to a
    // webview and no scope of the command's own. A grant with looser values would open its command
    // to callers that the next test expects to be refused.
    for (const auto& g : grants) {
      EXPECT_EQ(g.context, CommandGrant::Context::Local);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope.has_value());
    }
  }
  // With no deny entries, a command is refused because no grant names it.
  // `plugin:window|set_title` in the next test is such a case.
  EXPECT_TRUE(tables.deniedCommands.empty());
  EXPECT_TRUE(tables.commandScopes.empty());
  // "fs" has a global scope, but an empty one, so the grant itself opens no path. Paths become
  // readable through the dialogs, as the scope test further down shows.
  ASSERT_EQ(tables.globalScopes.size(), 1u);
  EXPECT_TRUE(tables.globalScopes.at("fs").allow.empty());
  EXPECT_TRUE(tables.globalScopes.at("fs").deny.empty());
  EXPECT_EQ(tables.permissionManifests.size(), 16u);
}

TEST(AccessControl, CheckOfEachCall) {
  const AccessControlTables t = buildAccessControlTables();
  const CallOrigin local = localMain();
  // Differs from `localMain()` in its labels alone, so a refusal can come only from the window,
  // not from the page's address.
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
  // This asks the tables alone, without a router or modules. That is why `plugin:tray|new` counts
  // as allowed here although a call to it fails later for want of a module.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.origin.windowLabel + " " + c.origin.pageOrigin);
    EXPECT_EQ(isCommandAllowed(t, c.key, c.origin), c.allowed);
  }
  // A pattern must cover the whole text: `*` stands for a run of characters and `?` for one.
  // "main" therefore matches neither the longer "main2" nor the shorter "mai".
  EXPECT_TRUE(globMatch("ma*", "main"));
  EXPECT_TRUE(globMatch("m?in", "main"));
  EXPECT_FALSE(globMatch("main", "main2"));
  EXPECT_FALSE(globMatch("main", "mai"));
}

// The core modules the grant allows answer from the shell's own state; only the tray is not registered.
TEST(CoreModules, PathsEventsImagesAndMenusAnswerAndTheTrayIsNotThere) {
  Channel c;
  const auto value = [&](const std::string& cmd, const Json& args) {
    const Json reply = c.call(cmd, args);
    EXPECT_EQ(reply["ok"], true) << cmd << " " << args << " -> " << reply;
    return reply["value"];
  };
  // Paths are worked out as text, and none of these folders needs to exist. In the first case ".."
  // cancels "clips", so "/media", "clips/../takes" and "a.mp4" give "/media/takes/a.mp4". A join
  // of relative parts stays relative, and only the last suffix counts as the extension:
  // "take.final.mov" gives "mov".
  const std::vector<std::tuple<std::string, Json, Json>> answers = {
      {"plugin:path|join", {{"paths", {"/media", "clips/../takes", "a.mp4"}}}, "/media/takes/a.mp4"},
      {"plugin:path|join", {{"paths", {"clips", "a.mp4"}}}, "clips/a.mp4"},
      {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"plugin:path|basename", {{"path", "/a/take.mp4"}}, "take.mp4"},
      {"plugin:path|basename", {{"path", "/a/take.mp4"}, {"ext", ".mp4"}}, "take"},
      {"plugin:path|dirname", {{"path", "/a/b/take.mp4"}}, "/a/b"},
      {"plugin:path|extname", {{"path", "take.final.mov"}}, "mov"},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, false},
      {"plugin:path|resolve", {{"paths", {"/a", "../b"}}}, "/b"},
      {"plugin:event|emit", {{"event", "project:saved"}, {"payload", {{"id", 1}}}}, nullptr},
      {"plugin:event|emit_to", {{"event", "x"}, {"target", {{"kind", "Any"}}}}, nullptr},
  };
  for (const auto& [cmd, args, expected] : answers) EXPECT_EQ(value(cmd, args), expected) << cmd << " " << args;
  // Nothing is resolved against a folder of the machine, and bad arguments are refused in words.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"plugin:path|resolve", {{"paths", {"relative"}}}},
           {"plugin:path|resolve_directory", {{"directory", 21}}},
           {"plugin:path|join", {{"paths", "a"}}},
           {"plugin:path|extname", {{"path", "noext"}}},
           {"plugin:event|emit", {{"event", "bad name!"}}},
           {"plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}},
           {"plugin:image|from_path", {{"path", "/etc/passwd"}}},
       })
    EXPECT_EQ(c.call(cmd, args)["ok"], false) << cmd << " " << args;
  // The number returned by `listen` is what `unlisten` expects as `eventId`, so the page has to
  // keep it.
  const Json listener = value("plugin:event|listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  EXPECT_TRUE(listener.is_number_integer());
  EXPECT_EQ(value("plugin:event|unlisten", {{"event", "x"}, {"eventId", listener}}), nullptr);

  // The data must fit the size at four bytes a pixel: 2 x 1 x 4 = 8 values here. The image refused
  // above gave 3 values for one pixel, which needs 4. The reply is the resource id used by the
  // calls that follow.
  const Json image = value("plugin:image|new", {{"rgba", {255, 0, 0, 255, 0, 255, 0, 128}}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(value("plugin:image|size", {{"rid", image}}), Json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(value("plugin:image|rgba", {{"rid", image}}), Json({255, 0, 0, 255, 0, 255, 0, 128}));

  // A menu the page builds it reads back; a number of another kind is not taken for a menu item.
  const Json open = value("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open…"}}}});
  // `new` for a menu kind answers with an array whose first element is the resource id, unlike
  // `plugin:image|new`, which answers with the bare id. Hence `open[0]` and `wrap[0]` below.
  const Json wrap = value("plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}}}});
  const Json menu = value("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{open[0], "MenuItem"}}}}}});
  // Children are passed as pairs of resource id and kind, while `items` reads them back as id, the
  // page's own name for the item, and kind. Appending puts the new child after "open", and the
  // position used by `remove_at` counts from 0 in that order.
  EXPECT_EQ(value("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {{wrap[0], "Check"}}}}), nullptr);
  EXPECT_EQ(value("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}}),
            Json({{open[0], "open", "MenuItem"}, {wrap[0], "wrap", "Check"}}));
  EXPECT_EQ(value("plugin:menu|set_checked", {{"rid", wrap[0]}, {"kind", "Check"}, {"checked", true}}), nullptr);
  EXPECT_EQ(value("plugin:menu|is_checked", {{"rid", wrap[0]}, {"kind", "Check"}}), true);
  EXPECT_EQ(value("plugin:menu|set_text", {{"rid", open[0]}, {"kind", "MenuItem"}, {"text", "Open"}}), nullptr);
  EXPECT_EQ(value("plugin:menu|get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "open"}}), Json({open[0], "open", "MenuItem"}));
  EXPECT_EQ(value("plugin:menu|text", {{"rid", open[0]}, {"kind", "MenuItem"}}), "Open");
  // Removal hands back the entry it took out. The earlier change of text does not show in it,
  // since an entry carries the item's id and not its label.
  EXPECT_EQ(value("plugin:menu|remove_at", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 0}}), Json({open[0], "open", "MenuItem"}));
  EXPECT_EQ(value("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}}), Json({{wrap[0], "wrap", "Check"}}));
  // Images and menus live in the one `ResourceTable` the fixture gives both modules, so this id
  // does exist there. Each module must also check the type of what it finds, in both directions.
  EXPECT_EQ(c.call("plugin:menu|items", {{"rid", image}, {"kind", "Menu"}})["ok"], false);
  EXPECT_EQ(c.call("plugin:image|size", {{"rid", menu[0]}})["ok"], false);
  // Refused even for a live menu: over this channel a menu can be built, changed and read, but not
  // popped up.
  EXPECT_EQ(c.call("plugin:menu|popup", {{"rid", menu[0]}, {"kind", "Menu"}})["ok"], false);
  // Closed, it is gone.
  EXPECT_EQ(value("plugin:resources|close", {{"rid", menu[0]}}), nullptr);
  // Closing goes through the resources module, yet the menu module notices at once because both
  // use the same table.
  EXPECT_EQ(c.call("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}})["error"], "no such menu item: " + menu[0].dump());

  // The tray's command is granted, so the call gets past the access check and stops where the
  // router looks for a module of that name.
  EXPECT_EQ(c.call("plugin:tray|new"), error("plugin tray not found"));
}

TEST(AccessControl, RefusedCallsRejectAndDoNotRun) {
  Channel c;
  EXPECT_EQ(c.call("plugin:window|set_title", {{"title", "x"}}),
            error("Command plugin:window|set_title not allowed by ACL"));
  // The answer speaks of the ACL and not of a forbidden path, so the grant is consulted before the
  // file scope.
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
  // `FakeHost` records each message box it is asked to show, so an empty list means the refused
  // `confirm` never got as far as the host.
  EXPECT_TRUE(c.host.messages.empty());
}

TEST(CommandChannel, ReadOnlyModulesAnswer) {
  Channel c;
  EXPECT_EQ(c.call("plugin:window|title"), ok("Vexmoor Editor"));
  // The fake window is 1400 x 900 at a scale factor of 2, and the answer is in physical pixels:
  // 1400 x 2 = 2800 and 900 x 2 = 1800.
  EXPECT_EQ(c.call("plugin:window|inner_size"), ok({{"width", 2800}, {"height", 1800}}));
  EXPECT_EQ(c.call("plugin:window|is_maximized"), ok(false));
  EXPECT_EQ(c.call("plugin:window|get_all_windows"), ok({"main"}));
  // The caller's own window passes the access check; the "label" argument names the window asked
  // about, and the module knows only "main".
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
  // In order: empty text, text that is not JSON, JSON that is not an object, a name that is a
  // number, no name, a byte above 255, and bytes given as text. Each must still produce a reply,
  // or `wait` would block for good.
  for (const std::string message : {"", "not json", "[1,2]", "{\"cmd\":5}", "{\"args\":{}}",
                                    "{\"cmd\":\"greet\",\"bytes\":[300]}", "{\"cmd\":\"greet\",\"bytes\":\"x\"}"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(c.sendText(message)->wait(), error("invalid command message"));
  }
}

TEST(CommandChannel, AMessageBoxAnswersOnlyWhenClosed) {
  Channel c;
  // `call` would hang here: the fake host keeps the callback in `openMessage`, and the thread that
  // has to run it would be the one waiting for the reply.
  const auto reply = c.send({{"cmd", "plugin:dialog|message"}, {"args", {{"message", "Saved"}}}});
  ASSERT_EQ(c.host.messages.size(), 1u);
  EXPECT_EQ(c.host.messages[0].message, "Saved");
  EXPECT_TRUE(reply->peek().is_null());  // the box is still open
  // Running the callback delivers the reply on this same thread before it returns, so `peek` is
  // enough afterwards.
  c.host.openMessage(true);
  EXPECT_EQ(reply->peek(), ok(true));
}

TEST(CommandChannel, FileSystemScopeGrowsOnlyWithPickedPaths) {
  Channel c;
  const fs::path dir = fs::temp_directory_path() / ("vexmoor-scope-" + std::to_string(::getpid()));
  fs::create_directories(dir / "picked");
  const fs::path picked = dir / "picked" / "clip.txt";
  const fs::path other = dir / "secret.txt";
  std::ofstream(picked) << "line one\nline two\n";
  std::ofstream(other) << "secret";

  // The file is already on disk, so this refusal comes from the scope and not from a missing file.
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", picked.string()}}), error("forbidden path: " + picked.string()));
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", "relative.txt"}}), error("forbidden path: relative.txt"));

  c.host.nextPick = {picked};
  // The dialog and fs plug-ins share one `FsScope`; the pick made here is what lets the fs calls
  // below succeed on the very path refused above.
  EXPECT_EQ(c.call("plugin:dialog|open", {{"options", {{"title", "Import"}}}}), ok(picked.string()));
  EXPECT_EQ(c.call("plugin:fs|read_text_file", {{"path", picked.string()}}), ok("line one\nline two\n"));
  // `read_file` carries raw bytes as base64, while `read_text_file` returns the text itself.
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", picked.string()}}), ok(base64Encode("line one\nline two\n")));
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", picked.string()}}), ok(true));
  // Neither a sibling nor a ".." detour reaches past the pick.
  const std::string detour = (dir / "picked" / ".." / "secret.txt").string();
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", other.string()}}), error("forbidden path: " + other.string()));
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", detour}}), error("forbidden path: " + detour));

  // The reader is a resource that remembers its place. Each step gives a line without its line
  // break and a flag for the end; the file's final line break adds no empty third line, so the
  // third step is null and true.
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
  // The file does not exist, but a path inside the scope would answer ok with false, as "out.json"
  // does below. A reply that is not ok therefore shows the path was refused: it lies two levels
  // under the pick, and `nextSubfolders` is off.
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", (dir / "project" / "media" / "a.mp4").string()}})["ok"], false);

  // A saved path is in the scope; a cancelled dialog answers null and adds nothing.
  c.host.nextPick = {dir / "out.json"};
  EXPECT_EQ(c.call("plugin:dialog|save", {{"options", Json::object()}}), ok((dir / "out.json").string()));
  // Ok with false says two things: the path is now in scope, and choosing a name to save under
  // does not create the file.
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", (dir / "out.json").string()}}), ok(false));
  c.host.nextPick = {};
  EXPECT_EQ(c.call("plugin:dialog|open", {{"options", {{"multiple", true}}}}), ok(nullptr));
  fs::remove_all(dir);
}

namespace {

// `levels` arrays, one inside the other, around an empty one.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(CommandChannel, DeepAndHugeMessagesAreRefusedBeforeTheyAreBuilt) {
  Channel c;
  const std::string tooDeep = "command message nested too deeply (more than 64 levels)";
  const std::string tooLarge = "command message too large: " + std::to_string(kMaxMessageBytes + 1) +
                               " bytes (at most " + std::to_string(kMaxMessageBytes) + ")";
  // The message object and "args" are two levels: 62 more reach the bound, 63 pass it.
  const std::string atBound = R"({"cmd":"greet","args":{"name":"x","extra":)" + nested(62) + "}}";
  const std::string pastBound = R"({"cmd":"greet","args":{"name":"x","extra":)" + nested(63) + "}}";
  // About 400 KB nested 100,000 deep: arrays, and objects in arrays.
  const std::string deepArrays = R"({"cmd":"plugin:fs|read_file","args":)" + nested(100000) + "}";
  std::string deepObjects = R"({"cmd":"plugin:fs|read_file","args":)";
  // Each round opens an object and an array, so the text is 200,000 levels deep. A parser that
  // recursed once per level could run out of stack on it.
  for (int i = 0; i < 100000; ++i) deepObjects += R"({"a":[)";
  for (int i = 0; i < 100000; ++i) deepObjects += "]}";
  deepObjects += "}";
  // Here the arguments come before the name, so looking for the name means passing through them.
  // The depth bound is hit first, and the sender without the secret gets the depth error in place
  // of the ACL one.
  const std::string deepBeforeName = R"({"args":)" + nested(100000) + R"(,"cmd":"plugin:fs|read_file"})";
  std::string huge = R"({"cmd":"greet","args":{"name":")";
  // The size on the right is still that of the opening part, and 3 stands for the closing quote
  // and two braces. The filler thus brings the whole to exactly one byte over the limit.
  huge += std::string(kMaxMessageBytes + 1 - huge.size() - 3, 'x') + "\"}}";
  ASSERT_EQ(huge.size(), kMaxMessageBytes + 1);

  struct Case {
    const char* what;
    // A reference, so the strings must be named variables that outlive `cases`. A literal written
    // straight into the table would make a temporary string and leave this dangling.
    const std::string& message;
    CallOrigin origin;
    Json reply;
  };
  const std::vector<Case> cases = {
      {"at the bound", atBound, localMain(), ok("Ciao, x! Benvenuto in Vexmoor Editor.")},
      {"past the bound", pastBound, localMain(), error(tooDeep)},
      {"deep arrays", deepArrays, localMain(), error(tooDeep)},
      {"deep objects", deepObjects, localMain(), error(tooDeep)},
      {"huge", huge, localMain(), error(tooLarge)},
      // A frame without the secret is refused on the command's name; its arguments are not read.
      {"deep arrays, no secret", deepArrays, withoutSecret(), error("Command plugin:fs|read_file not allowed by ACL")},
      {"deep objects, no secret", deepObjects, withoutSecret(),
       error("Command plugin:fs|read_file not allowed by ACL")},
      {"deep before the name, no secret", deepBeforeName, withoutSecret(), error(tooDeep)},
      {"huge, no secret", huge, withoutSecret(), error(tooLarge)},
      {"at the bound, no secret", atBound, withoutSecret(), error("Command greet not allowed by ACL")},
  };
  // One channel serves all the cases in turn, so a refused message must also leave the router able
  // to answer the next one.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(c.sendText(k.message, k.origin)->wait(), k.reply);
  }
  // A name that is not text is no command, trusted sender or not.
  EXPECT_EQ(c.sendText(R"({"cmd":["greet"],"args":{}})", withoutSecret())->wait(), error("invalid command message"));
}

TEST(ExportDestination, TheSaveIsAskedFirstAndItsOutcomeComesBack) {
  Channel c;
  // Dismissed: nothing to wait for.
  EXPECT_EQ(c.call("plugin:export|choose_destination", {{"name", "Clip.mp4"}, {"folder", "/media/exports"}}), ok(nullptr));
  // A dismissed save still leaves its plan in the list, which is how the proposed name and folder
  // can be checked here.
  ASSERT_EQ(c.host.plans.size(), 1u);
  EXPECT_EQ(c.host.plans[0].name, "Clip.mp4");
  EXPECT_EQ(c.host.plans[0].folder, "/media/exports");

  c.host.nextPick = {"/home/u/Videos/Final cut.mp4"};
  const Json chosen = c.call("plugin:export|choose_destination", {{"name", "Clip.mp4"}});
  ASSERT_EQ(chosen["ok"], true) << chosen.dump();
  const Json& value = chosen["value"];
  // Name and folder come from the path the user picked, not from the proposal. `downloadName` is
  // separate: the host's plan and the page's reply hold the same one, and it keeps the extension.
  EXPECT_EQ(value["name"], "Final cut.mp4");
  EXPECT_EQ(value["folder"], "/home/u/Videos");
  EXPECT_EQ(value["downloadName"], c.host.plans.back().downloadName);
  EXPECT_EQ(c.host.plans.back().downloadName.substr(c.host.plans.back().downloadName.size() - 4), ".mp4");

  // The wait answers only once the download has ended, with its failure when there is one.
  const auto waiting = c.send({{"cmd", "plugin:export|wait_saved"}, {"args", {{"id", value["id"]}}}});
  EXPECT_TRUE(waiting->peek().is_null());
  // `FakeHost` holds only the callback of the latest chosen download, so this has to run before
  // the next `choose_destination` replaces it.
  c.host.downloadEnded("No space left on device");
  EXPECT_EQ(waiting->wait(), error("No space left on device"));

  const Json second = c.call("plugin:export|choose_destination", {{"name", "Clip.mp4"}})["value"];
  // The same file is picked again, yet the download gets a name of its own, so that two saves to
  // one path can be told apart.
  EXPECT_NE(second["downloadName"], value["downloadName"]);
  c.host.downloadEnded(std::nullopt);  // ended before anyone waits
  // An outcome that arrives early is kept for the first wait. That wait uses it up, so asking
  // again with the same id is an error and not a second success.
  EXPECT_EQ(c.call("plugin:export|wait_saved", {{"id", second["id"]}}), ok(nullptr));
  EXPECT_EQ(c.call("plugin:export|wait_saved", {{"id", second["id"]}})["ok"], false);
  EXPECT_EQ(c.call("plugin:export|choose_destination", {{"name", 3}})["ok"], false);
}
