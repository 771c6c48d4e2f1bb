// Start-up's pure parts: where the web view's profile lives, what is cleared at start, the context.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/compositing_choice.hpp"
#include "platform/page_restart.hpp"
#include "shell/application.hpp"
#include "shell/context.hpp"
#include "shell/local_data.hpp"
#include "testing/driven_shell.hpp"

using namespace vexmoor;
namespace fs = std::filesystem;

namespace {

EnvironmentReader environment(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(LocalDataFolder, ResolvesByTheVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> platformFolder;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {{{"LOCALAPPDATA", "/L"}, {"USERPROFILE", "/P"}}, std::nullopt, "/L"},
      {{{"USERPROFILE", "/P"}}, std::nullopt, fs::path("/P") / "AppData" / "Local"},
      {{{"USERPROFILE", "/P"}}, fs::path("/xdg"), fs::path("/P") / "AppData" / "Local"},
      {{}, std::nullopt, fs::path(".") / "AppData" / "Local"},
      {{}, fs::path("/home/u/.local/share"), "/home/u/.local/share"},
      // A value that is not valid Unicode counts as missing.
      {{{"LOCALAPPDATA", "/L\xFF"}, {"USERPROFILE", "/P"}}, std::nullopt, fs::path("/P") / "AppData" / "Local"},
      {{{"LOCALAPPDATA", "/L\xC3"}, {"USERPROFILE", "/P\xFF"}}, std::nullopt, fs::path(".") / "AppData" / "Local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.string());
    EXPECT_EQ(localDataFolder(environment(c.env), c.platformFolder), c.expected);
  }
  const WebViewFolders f = webViewFolders(fs::path("/P") / "AppData" / "Local", "com.vexmoor.editor");
  EXPECT_EQ(f.profile, fs::path("/P/AppData/Local/com.vexmoor.editor/EBWebView"));
  EXPECT_EQ(f.data.parent_path(), f.profile);
  EXPECT_EQ(f.cache.parent_path(), f.profile);
}

TEST(LocalDataFolder, StartRemovesCachesAndKeepsTheUsersStorage) {
  const fs::path base = fs::temp_directory_path() / ("vexmoor-profile-" + std::to_string(::getpid()));
  const WebViewFolders f = webViewFolders(base, "com.vexmoor.editor");
  fs::create_directories(f.cache / "WebKitCache");
  fs::create_directories(f.data / "storage");
  std::ofstream(f.cache / "WebKitCache" / "entry") << "cached";
  std::ofstream(f.data / "storage" / "indexeddb.sqlite3") << "work";
  removeWebViewCaches(f);
  EXPECT_FALSE(fs::exists(f.cache));
  EXPECT_TRUE(fs::exists(f.data / "storage" / "indexeddb.sqlite3"));
  removeWebViewCaches(f);  // nothing there: nothing happens
  removeWebViewCaches(webViewFolders(base / "missing", "com.vexmoor.editor"));
  fs::remove_all(base);
}

TEST(ApplicationContext, HoldsTheBuildTimeConfiguration) {
  const ApplicationContext c = createApplicationContext({});
  EXPECT_EQ(c.configuration.productName, "Vexmoor Editor");
  EXPECT_EQ(c.configuration.identifier, "com.vexmoor.editor");
  EXPECT_EQ(c.configuration.frontendDist, "../apps/web/dist");
  EXPECT_EQ(c.configuration.devServer.url(), "http://127.0.0.1:5173/");
  EXPECT_FALSE(c.configuration.contentSecurityPolicy.has_value());
  EXPECT_EQ(c.configuration.installerName, "Vexmoor Editor_0.1.0_x64_en-US.msi");
  ASSERT_EQ(c.configuration.windows.size(), 1u);
  const WindowSettings& w = c.configuration.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vexmoor Editor");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.innerSize.width, 1400);
  EXPECT_EQ(w.innerSize.height, 900);
  EXPECT_EQ(w.minInnerSize.width, 1024);
  EXPECT_EQ(w.minInnerSize.height, 700);
  EXPECT_FALSE(w.maxInnerSize.has_value());
  EXPECT_TRUE(w.devtools);
  EXPECT_FALSE(w.zoomHotkeysEnabled);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.useHttpsScheme);
  EXPECT_EQ(c.packageInformation.version.toString(), "0.1.0");
  EXPECT_EQ(c.packageInformation.version.minor, 1);
  EXPECT_EQ(c.packageInformation.description, "Vexmoor Editor - Professional video editing in your browser");
  EXPECT_EQ(c.packageInformation.packageName, "vexmoor-editor");
  ASSERT_EQ(c.defaultWindowIcon.rgba.size(), 4096u);
  EXPECT_EQ(c.defaultWindowIcon.width, 32);
  for (size_t i = 0; i < 4096; i += 4) {
    ASSERT_EQ(c.defaultWindowIcon.rgba[i], 220);
    ASSERT_EQ(c.defaultWindowIcon.rgba[i + 1], 38);
    ASSERT_EQ(c.defaultWindowIcon.rgba[i + 2], 38);
    ASSERT_EQ(c.defaultWindowIcon.rgba[i + 3], 255);
  }
  EXPECT_EQ(c.pageApiScripts.size(), 3u);
  EXPECT_FALSE(isDevelopmentBuild());
}

TEST(ApplicationContext, VersionTextsParseOrFail) {
  const SemanticVersion v = SemanticVersion::parse("1.2.3-beta.1+build.5");
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.patch, 3);
  EXPECT_EQ(v.preRelease, "beta.1");
  EXPECT_EQ(v.build, "build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1..3"})
    EXPECT_THROW(SemanticVersion::parse(bad), std::invalid_argument) << bad;
}

namespace {

vexmoor::EmbeddedAssetTable brokenTable() { throw std::runtime_error("malformed constant"); }

}  // namespace

TEST(StartUp, AContextThatCannotBeCreatedEndsTheProcessWith101) {
  // A fixed name: the "threadsafe" death test runs this body again in a fresh process.
  const fs::path base = fs::temp_directory_path() / "vexmoor-start-context-failure";
  const fs::path stale = base / "com.vexmoor.editor" / "EBWebView" / "Cache" / "entry";
  fs::create_directories(stale.parent_path());
  std::ofstream(stale) << "old";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("LOCALAPPDATA", base.c_str(), 1);
        runShell(brokenTable);
      },
      testing::ExitedWithCode(101),
      "thread 'create-gen-ctx' panicked: malformed constant\nthe generated context panicked during creation");
  // Preparation ran before the context: the caches were already cleared.
  EXPECT_FALSE(fs::exists(stale));
  fs::remove_all(base);
}

TEST(StartUp, TheEditorTakesNoOptionsAndOnlyTheTestBuildTakesItsDrivers) {
  const char* plain[] = {"vexmoor-editor"};
  RunOptions toStdout;
  toStdout.writeConsoleToStdout = true;
  EXPECT_TRUE(parseRunOptions(1, plain, toStdout).writeConsoleToStdout);
  // The editor itself: every argument is an unknown option, the test lanes' ones too.
  for (const char* argument :
       {"--test-control=/run/t/control.sock", "--automation", "--own-origin=http://127.0.0.1:5173", "--anything"}) {
    const char* argv[] = {"vexmoor-editor", argument};
    EXPECT_EXIT(parseRunOptions(2, argv), testing::ExitedWithCode(2), std::string("unknown option: ") + argument);
  }

  // The test build's entry takes its two options, in their exact form only.
  DriverOptions driver;
  const auto claim = [&driver](std::string_view arg) { return claimDriverOption(arg, driver); };
  const char* controlled[] = {"vexmoor-editor-test", "--test-control=/run/t/control.sock", "--automation",
                              "--own-origin=http://127.0.0.1:41234"};
  parseRunOptions(4, controlled, {}, claim);
  ASSERT_TRUE(driver.testControl);
  EXPECT_EQ(driver.testControl->socketPath, "/run/t/control.sock");
  EXPECT_TRUE(driver.automation);
  EXPECT_EQ(driver.ownOrigin, "http://127.0.0.1:41234");
  // Only a loopback server's origin, written plainly, can be given the channel.
  for (const char* argument :
       {"--test-control=", "--test-control", "test-control=/x", "--automation=no", "--own-origin=",
        "--own-origin=https://127.0.0.1:443", "--own-origin=http://127.0.0.1", "--own-origin=http://127.0.0.1:",
        "--own-origin=http://127.0.0.1:0", "--own-origin=http://127.0.0.1:65536", "--own-origin=http://127.0.0.1:80/",
        "--own-origin=http://127.0.0.1:80@evil.example", "--own-origin=http://localhost:5173",
        "--own-origin=http://127.0.0.10:80", "--own-origin=http://example.com:80", "--own-origin=vexmoor://localhost"}) {
    DriverOptions none;
    EXPECT_FALSE(claimDriverOption(argument, none)) << argument;
    EXPECT_FALSE(none.testControl || none.automation || none.ownOrigin) << argument;
    const char* argv[] = {"vexmoor-editor-test", argument};
    EXPECT_EXIT(parseRunOptions(2, argv, {}, claim), testing::ExitedWithCode(2), "unknown option");
  }
}

TEST(PageRestart, WaitsLongerWhileThePageEndsAtLoadThenGivesUp) {
  using platform::PageRestartPolicy;
  using std::chrono::seconds;
  PageRestartPolicy policy;
  auto now = PageRestartPolicy::Clock::time_point{} + std::chrono::hours(1);
  // Never a reload at once: a web process that ends while WebKit still launches it takes the shell down.
  EXPECT_EQ(policy.pageEnded(now), seconds(1));
  policy.reloaded(now);
  // A page that ran a while before it ended counts afresh.
  now += seconds(60);
  EXPECT_EQ(policy.pageEnded(now), seconds(1));
  // Ending right after every reload: 3 s, then 10 s, then no more.
  for (const auto wait : {seconds(3), seconds(10)}) {
    policy.reloaded(now);
    now += seconds(1);
    EXPECT_EQ(policy.pageEnded(now), wait);
    now += wait;
  }
  policy.reloaded(now);
  EXPECT_EQ(policy.pageEnded(now + seconds(1)), std::nullopt);
  EXPECT_EQ(policy.endsAtLoad(), PageRestartPolicy::kMaximumEndsAtLoad);
  // The user's own start begins the count again.
  policy.reset();
  EXPECT_EQ(policy.pageEnded(now + seconds(2)), seconds(1));
}

TEST(PageRestart, TheGiveUpPageLinksToAStartWithoutRestoring) {
  using platform::addressWithoutRestoring;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vexmoor://localhost/index.html", "vexmoor://localhost/index.html?restore=0"},
      {"http://127.0.0.1:5173/?x=1#/editor", "http://127.0.0.1:5173/?x=1&restore=0#/editor"},
      {"http://127.0.0.1:5173/#/editor?y", "http://127.0.0.1:5173/?restore=0#/editor?y"},
      {"vexmoor://localhost/index.html?restore=0", "vexmoor://localhost/index.html?restore=0"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(addressWithoutRestoring(address), expected) << address;
  const std::string page = platform::gaveUpPage(3, "http://h/?a=1&b=\"><script>x</script>");
  EXPECT_NE(page.find("ended 3 times"), std::string::npos);
  EXPECT_NE(page.find("href=\"http://h/?a=1&amp;b=%22%3E%3Cscript%3Ex%3C/script%3E\""), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(PageRestart, ARestartingPageOffersItsAutosavedWork) {
  using platform::addressRestoring;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vexmoor://localhost/index.html?restore=0", "vexmoor://localhost/index.html"},
      {"http://127.0.0.1:5173/?x=1&restore=0#/editor", "http://127.0.0.1:5173/?x=1#/editor"},
      {"http://127.0.0.1:5173/?restore=0&x=1&restore=0", "http://127.0.0.1:5173/?x=1"},
      {"http://127.0.0.1:5173/?restore=01#/a?restore=0", "http://127.0.0.1:5173/?restore=01#/a?restore=0"},
      {"vexmoor://localhost/index.html#/editor", "vexmoor://localhost/index.html#/editor"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(addressRestoring(address), expected) << address;
}

// Every end of the web process the shell did not ask for is answered, in every state: a reload, or the
// give-up page; the window is never left without a page.
TEST(PageRestart, EveryEndOfTheWebProcessIsAnsweredWhateverTheShellShows) {
  using platform::PageRestarts;
  using Kind = PageRestarts::Answer::Kind;
  using State = PageRestarts::State;
  using std::chrono::seconds;
  auto now = PageRestarts::Clock::time_point{} + std::chrono::hours(1);
  const std::string page = "http://127.0.0.1:5173/#/editor";
  const std::string withoutRestoring = "http://127.0.0.1:5173/?restore=0#/editor";

  PageRestarts restarts;
  // Ended while editing: a reload after a second; an end while the reload waits changes nothing.
  EXPECT_EQ(restarts.processEnded(false, now), (PageRestarts::Answer{Kind::ReloadAfter, seconds(1)}));
  EXPECT_EQ(restarts.state(), State::ReloadDue);
  EXPECT_EQ(restarts.processEnded(false, now).kind, Kind::Nothing);
  EXPECT_EQ(restarts.reloadNow(page, now), std::nullopt);  // a plain reload of the same address
  EXPECT_EQ(restarts.state(), State::Page);
  restarts.loadStarted();
  // An end the shell asked for is none of its business.
  EXPECT_EQ(restarts.processEnded(true, now).kind, Kind::Nothing);
  EXPECT_EQ(restarts.state(), State::Page);

  // Ending at every load: 3 s, 10 s, then the give-up page.
  for (const auto wait : {seconds(3), seconds(10)}) {
    now += seconds(1);
    EXPECT_EQ(restarts.processEnded(false, now), (PageRestarts::Answer{Kind::ReloadAfter, wait}));
    now += wait;
    restarts.reloadNow(page, now);
    restarts.loadStarted();
  }
  now += seconds(1);
  EXPECT_EQ(restarts.processEnded(false, now).kind, Kind::ShowGaveUpPage);
  EXPECT_EQ(restarts.showingGaveUpPage(page), withoutRestoring);
  EXPECT_EQ(restarts.state(), State::GaveUp);
  restarts.loadStarted();  // the give-up page's own load
  EXPECT_EQ(restarts.state(), State::GaveUp);

  // The give-up page's own process ends (also before its load started): it is shown again, with the
  // same link, and the next load is again its own.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(restarts.processEnded(false, now).kind, Kind::ShowGaveUpPage);
    EXPECT_EQ(restarts.showingGaveUpPage(page), withoutRestoring);
  }
  restarts.loadStarted();
  EXPECT_EQ(restarts.state(), State::GaveUp);
  EXPECT_EQ(restarts.endsAtLoad(), 3);

  // "Start without restoring" (any load but the give-up page's own): a start of the user's, counted
  // afresh; its page ending later is reloaded, and comes back offering the autosaved work.
  restarts.loadStarted();
  EXPECT_EQ(restarts.state(), State::Page);
  EXPECT_EQ(restarts.gaveUpAddress(), "");
  now += seconds(1);
  EXPECT_EQ(restarts.processEnded(false, now), (PageRestarts::Answer{Kind::ReloadAfter, seconds(1)}));
  EXPECT_EQ(restarts.reloadNow(withoutRestoring, now), page);

  // Given up a second time from the page started without restoring: the link is the same start.
  for (const auto wait : {seconds(3), seconds(10)}) {
    now += seconds(1);
    EXPECT_EQ(restarts.processEnded(false, now).delay, wait);
    restarts.reloadNow(page, now += wait);
  }
  EXPECT_EQ(restarts.processEnded(false, now + seconds(1)).kind, Kind::ShowGaveUpPage);
  EXPECT_EQ(restarts.showingGaveUpPage(withoutRestoring), withoutRestoring);
  restarts.loadStarted();
  restarts.loadStarted();
  EXPECT_EQ(restarts.state(), State::Page);

  // Quitting: nothing is brought back, whatever ends.
  restarts.quitting();
  EXPECT_EQ(restarts.processEnded(false, now + seconds(60)).kind, Kind::Nothing);
  restarts.loadStarted();
  EXPECT_EQ(restarts.state(), State::Quitting);
}

// An environment of the given variables only.
static platform::EnvironmentLookup lookupIn(const std::map<std::string, std::string>& variables) {
  return [&variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

// Without a GPU the web view paints without compositing, unless WebKit's own variables were set.
TEST(CompositingChoice, PaintsWithoutCompositingOnlyWhereThereIsNoGpu) {
  const fs::path withGpu = fs::temp_directory_path() / "vexmoor-dri-gpu";
  const fs::path withoutGpu = fs::temp_directory_path() / "vexmoor-dri-none";
  fs::remove_all(withGpu);
  fs::remove_all(withoutGpu);
  fs::create_directories(withGpu);
  fs::create_directories(withoutGpu);
  std::ofstream(withGpu / "renderD128").put('x');
  std::ofstream(withoutGpu / "card0").put('x');
  struct Row {
    std::map<std::string, std::string> environment;
    fs::path dri;
    bool withoutCompositing;
  };
  const Row rows[] = {
      {{}, withGpu, false},
      {{}, withoutGpu, true},
      {{}, fs::temp_directory_path() / "vexmoor-dri-missing", true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, withGpu, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, withGpu, false},
      {{{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, withoutGpu, false},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, withoutGpu, false},
  };
  for (const auto& row : rows) {
    const auto lookup = lookupIn(row.environment);
    EXPECT_EQ(platform::paintsWithoutCompositing(lookup, row.dri), row.withoutCompositing)
        << row.dri << " with " << row.environment.size() << " variables";
  }
  fs::remove_all(withGpu);
  fs::remove_all(withoutGpu);
}

// Painting without compositing, GTK draws with its CPU renderer; a renderer the user chose stays, and
// with compositing nothing is set.
TEST(CompositingChoice, WindowDrawsOnTheCpuOnlyWithoutCompositing) {
  struct Row {
    std::map<std::string, std::string> environment;
    bool withoutCompositing;
    std::optional<std::string> renderer;
  };
  const Row rows[] = {
      {{}, true, "cairo"},
      {{}, false, std::nullopt},
      {{{"GSK_RENDERER", "gl"}}, true, std::nullopt},
      {{{"GSK_RENDERER", ""}}, true, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto setting = platform::windowRendererSetting(lookupIn(row.environment), row.withoutCompositing);
    EXPECT_EQ(setting ? std::optional<std::string>(setting->value) : std::nullopt, row.renderer)
        << row.environment.size() << " variables, without compositing " << row.withoutCompositing;
    if (setting) {
      EXPECT_EQ(setting->name, "GSK_RENDERER");
    }
  }
}
