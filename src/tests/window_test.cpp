// Drives the real shell binary (with the fixture page embedded) in a window under Xvfb. The page runs its
// checks and prints one "[ShellCheck] <name> <JSON>" console line each; the test reads them from the
// shell's standard output. Every wait is bounded and the shell is always stopped.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct ShellRun {
  std::map<std::string, Json> checks;
  std::vector<std::string> childBrowserArguments;  // the variable as the web view's processes got it
  std::string output;
  bool exited = false;
  int exitCode = -1;
};

// The value of an environment variable (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS by default) in each direct
// child process of `parent`, "<unset>" where it has none.
std::vector<std::string> childBrowserArguments(pid_t parent,
                                               const std::string& variable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") {
  std::vector<std::string> values;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream statFile(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    std::ifstream envFile(entry.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(envFile)), std::istreambuf_iterator<char>());
    std::string value = "<unset>";
    for (size_t start = 0; start < env.size();) {
      const size_t end = env.find('\0', start);
      const std::string var = env.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (var.rfind(variable + "=", 0) == 0) value = var.substr(variable.size() + 1);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    values.push_back(value);
  }
  return values;
}

// The shell as a child process with USERPROFILE set to `profile` and LOCALAPPDATA unset. Its output is
// collected and the page's check lines parsed; every wait has a deadline and the destructor always stops
// the process (SIGTERM, then SIGKILL).
class ShellProcess {
 public:
  explicit ShellProcess(const fs::path& profile, std::vector<std::string> args = {},
                        const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("LOCALAPPDATA=", 0) == 0 || entry.rfind("USERPROFILE=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("USERPROFILE=" + profile.string());
    env.push_back("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--inherited");
    for (const auto& e : extraEnv) env.push_back(e);
    args.insert(args.begin(), FIXTURE_SHELL);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(FIXTURE_SHELL, argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }

  ~ShellProcess() {
    stop();
    if (fd_ >= 0) close(fd_);
  }

  // Waits until the page has reported `name` (or reported an error, or the shell ended).
  bool waitFor(const std::string& name, std::chrono::milliseconds deadline) {
    return waitUntil([&] { return run.checks.count(name) > 0; }, deadline);
  }

  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
      if (done()) return true;
      if (run.checks.count("error") || reap()) break;
      readAvailable(100);
    }
    return done();
  }

  // Asks the shell to stop; gives it 10 s to end its event loop normally.
  void stop() {
    if (pid_ <= 0 || run.exited) return;
    if (run.childBrowserArguments.empty()) run.childBrowserArguments = childBrowserArguments(pid_);
    kill(pid_, SIGTERM);
    const auto stopBy = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < stopBy && !reap()) readAvailable(100);
    if (!run.exited) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      run.exited = true;
      run.exitCode = 128 + SIGKILL;
    }
    while (readAvailable(0)) {
    }
  }

  pid_t pid() const { return pid_; }

  ShellRun run;

 private:
  bool reap() {
    if (run.exited) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    run.exited = true;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  bool readAvailable(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    run.output.append(buf, size_t(n));
    pending_.append(buf, size_t(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
      const std::string line = pending_.substr(0, nl);
      const size_t at = line.find("[ShellCheck] ");
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + 13);
      const size_t space = rest.find(' ');
      if (space == std::string::npos) continue;
      try {
        run.checks[rest.substr(0, space)] = Json::parse(rest.substr(space + 1));
      } catch (const Json::exception&) {
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
};

// Runs the shell until the page has finished its checks, then stops it.
ShellRun runShell(const fs::path& profile, std::chrono::seconds deadline) {
  ShellProcess shell(profile);
  shell.waitFor("done", deadline);
  shell.stop();
  return shell.run;
}

// Real key presses through the X server's XTest extension, loaded at run time (no headers needed).
class Keyboard {
 public:
  Keyboard() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11_ || !xtst_) return;
    open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
    keysym_ = reinterpret_cast<unsigned long (*)(const char*)>(dlsym(x11_, "XStringToKeysym"));
    keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11_, "XKeysymToKeycode"));
    flush_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFlush"));
    close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
    fake_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeKeyEvent"));
    button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeButtonEvent"));
    if (open_ && keysym_ && keycode_ && flush_ && close_ && fake_ && button_) display_ = open_(nullptr);
  }
  ~Keyboard() {
    if (display_) close_(display_);
    if (xtst_) dlclose(xtst_);
    if (x11_) dlclose(x11_);
  }
  bool available() const { return display_ != nullptr; }

  // Presses the keys in order (a chord such as Control_L, Shift_L, i) and releases them in reverse.
  void press(const std::vector<std::string>& keys) {
    std::vector<unsigned> codes;
    for (const auto& k : keys) codes.push_back(keycode_(display_, keysym_(k.c_str())));
    for (const unsigned c : codes) fake_(display_, c, 1, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake_(display_, *it, 0, 0);
    flush_(display_);
  }

  // Turns the mouse wheel (buttons 4 and 5) a few notches while Control is held.
  void scrollWithControl() {
    const unsigned control = keycode_(display_, keysym_("Control_L"));
    fake_(display_, control, 1, 0);
    for (const unsigned b : {4u, 4u, 4u, 5u}) {
      button_(display_, b, 1, 0);
      button_(display_, b, 0, 0);
    }
    fake_(display_, control, 0, 0);
    flush_(display_);
  }

 private:
  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  void* display_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  unsigned long (*keysym_)(const char*) = nullptr;
  unsigned char (*keycode_)(void*, unsigned long) = nullptr;
  int (*flush_)(void*) = nullptr;
  int (*close_)(void*) = nullptr;
  int (*fake_)(void*, unsigned, int, unsigned long) = nullptr;
  int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
};

bool hasDisplay() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// An empty folder of this test run under the temporary folder.
fs::path freshProfile(const std::string& prefix) {
  const fs::path profile = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
  fs::remove_all(profile);
  return profile;
}

Json check(const ShellRun& run, const std::string& name) {
  const auto it = run.checks.find(name);
  return it == run.checks.end() ? Json() : it->second;
}

}  // namespace

TEST(ShellWindow, PageUsesTheShellAndKeepsItsStorageAcrossStarts) {
  if (!hasDisplay()) GTEST_SKIP() << "no display: run under xvfb-run";
  const fs::path profile = freshProfile("vexmoor-window-");
  const fs::path app = profile / "AppData" / "Local" / "com.vexmoor.editor";
  const fs::path staleCache = app / "EBWebView" / "Cache" / "stale" / "entry";
  const auto plantStaleCache = [&] {
    fs::create_directories(staleCache.parent_path());
    std::ofstream(staleCache) << "old cache entry";
  };

  plantStaleCache();
  const ShellRun first = runShell(profile, std::chrono::seconds(90));
  SCOPED_TRACE(first.output);
  ASSERT_TRUE(first.checks.count("done")) << "the page did not finish its checks";
  EXPECT_EQ(check(first, "page"), Json({{"origin", "vexmoor://localhost"}, {"secure", true}, {"api", "function"}}));
  EXPECT_EQ(check(first, "greet"), Json({{"ok", true}, {"value", "Ciao, World! Benvenuto in Vexmoor Editor."}}));
  EXPECT_EQ(check(first, "set-title"),
            Json({{"ok", false}, {"error", "Command plugin:window|set_title not allowed by ACL"}}));
  EXPECT_EQ(check(first, "title"), Json({{"ok", true}, {"value", "Vexmoor Editor"}}));
  EXPECT_EQ(check(first, "app-version"), Json({{"ok", true}, {"value", "0.1.0"}}));
  // A sandboxed frame inside the page reaches the handler but not the commands.
  EXPECT_EQ(check(first, "opaque-frame"),
            Json({{"reached", true}, {"reply", {{"ok", false}, {"error", "Command greet not allowed by ACL"}}}}));
  // Frames of the page's own origin reach neither the handler's commands nor the top page's; once one
  // has been in the page, its document calls nothing more (the page then starts again).
  EXPECT_EQ(check(first, "frameless-greet"), Json({{"ok", true}, {"value", "Ciao, World! Benvenuto in Vexmoor Editor."}}));
  const Json refusedAcl = {{"ok", false}, {"error", "Command greet not allowed by ACL"}};
  const Json closed = {{"ok", false}, {"error", "Error: the command channel is closed: this page holds a frame"}};
  const Json fromFrame = {{"own", {{"ok", true}, {"value", refusedAcl}}}, {"viaTop", closed}, {"viaPost", closed}};
  EXPECT_EQ(check(first, "same-origin-frames"),
            Json({{"sandboxed", fromFrame}, {"plain", fromFrame}, {"topAfterwards", closed}}));
  EXPECT_EQ(check(first, "nul"), Json({{"ok", false}, {"error", "Error: invalid command message: it contains a NUL character"}}));
  // Nobody closes the message box, so alert returning proves it did not wait for it.
  EXPECT_EQ(check(first, "alert-returned"), Json(true));
  EXPECT_EQ(check(first, "indexeddb"), Json({{"ok", true}, {"value", {{"found", false}}}}));
  // The inherited value is replaced before the web view's processes start, so they see the new one.
  ASSERT_FALSE(first.childBrowserArguments.empty());
  for (const auto& value : first.childBrowserArguments) EXPECT_EQ(value, "--disable-features=ServiceWorker");
  EXPECT_TRUE(first.exited);
  EXPECT_EQ(first.exitCode, 0) << "SIGTERM should end the event loop normally";
  // The folders are under P/AppData/Local/com.vexmoor.editor; the cache was cleared at start.
  EXPECT_FALSE(fs::exists(staleCache));
  EXPECT_TRUE(fs::is_directory(app / "EBWebView" / "Data"));
  EXPECT_FALSE(fs::is_empty(app / "EBWebView" / "Data"));

  plantStaleCache();
  const ShellRun second = runShell(profile, std::chrono::seconds(90));
  SCOPED_TRACE(second.output);
  ASSERT_TRUE(second.checks.count("done")) << "the page did not finish its checks on the second start";
  const Json idb = check(second, "indexeddb");
  EXPECT_EQ(idb["ok"], true);
  EXPECT_EQ(idb["value"]["found"], true) << "the IndexedDB record of the first start is gone";
  EXPECT_FALSE(fs::exists(staleCache));
  fs::remove_all(profile);
}

TEST(ShellWindow, ConfirmZoomKeysAndTheDeveloperToolsHotkey) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under xvfb-run";
  Keyboard keyboard;
  if (!keyboard.available()) GTEST_SKIP() << "no XTest on this display";
  const fs::path profile = fs::temp_directory_path() / ("vexmoor-keys-" + std::to_string(::getpid()));
  fs::remove_all(profile);
  {
    ShellProcess shell(profile);
    struct DumpOutputOnFailure {
      const ShellProcess& shell;
      ~DumpOutputOnFailure() {
        if (testing::Test::HasFailure()) std::cerr << "shell output:\n" << shell.run.output << std::endl;
      }
    } dump{shell};
    ASSERT_TRUE(shell.waitFor("ready-for-keys", std::chrono::seconds(90)));
    const int pageHeight = check(shell.run, "ready-for-keys").get<int>();
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Each step repeats its keys until the page shows their effect, so a slow machine only makes it
    // slower; every repeat is harmless where the keys land instead (the page ignores them).
    const auto repeatUntil = [&](const std::function<void()> keys, const std::string& name) {
      for (int attempt = 0; attempt < 15; ++attempt) {
        keys();
        if (shell.waitFor(name, milliseconds(4000))) return true;
      }
      return false;
    };
    // The alert's box has the focus: Escape closes it, then "c" in the page asks the first question.
    ASSERT_TRUE(repeatUntil(
        [&] {
          keyboard.press({"Escape"});
          keyboard.press({"c"});
        },
        "confirm-asking-1"));
    // The page is held until the box is answered; Escape answers no.
    EXPECT_FALSE(shell.waitFor("confirm-1", milliseconds(1500))) << "confirm did not wait for the answer";
    ASSERT_TRUE(repeatUntil([&] { keyboard.press({"Escape"}); }, "confirm-1"));
    EXPECT_EQ(check(shell.run, "confirm-1")["answer"], false);
    EXPECT_GE(check(shell.run, "confirm-1")["waitedMs"].get<int>(), 1500);
    // Second question, answered with the Yes button's mnemonic.
    ASSERT_TRUE(repeatUntil([&] { keyboard.press({"c"}); }, "confirm-asking-2"));
    ASSERT_TRUE(repeatUntil([&] { keyboard.press({"Alt_L", "y"}); }, "confirm-2"));
    EXPECT_EQ(check(shell.run, "confirm-2")["answer"], true);
    // Ctrl with plus, minus or the mouse wheel does not zoom the page.
    ASSERT_TRUE(repeatUntil([&] { keyboard.press({"z"}); }, "zoom-1"));
    keyboard.press({"Control_L", "equal"});
    keyboard.press({"Control_L", "KP_Add"});
    keyboard.press({"Control_L", "minus"});
    keyboard.scrollWithControl();
    // The page counts the zoom keys and wheel turns as they arrive; once all have, "z" reads the page.
    const Json before = check(shell.run, "zoom-1");
    const auto zoomInputArrived = [&] {
      const Json input = check(shell.run, "zoom-input");
      return input.is_object() && input["keys"].get<int>() - before["keys"].get<int>() >= 3 &&
             input["wheel"].get<int>() - before["wheel"].get<int>() >= 1;
    };
    ASSERT_TRUE(shell.waitUntil(zoomInputArrived, seconds(45))) << "the zoom keys and wheel did not reach the page";
    ASSERT_TRUE(repeatUntil([&] { keyboard.press({"z"}); }, "zoom-2"));
    // The page got exactly the keys and the wheel turns, and neither width nor pixel ratio moved.
    const Json after = check(shell.run, "zoom-2");
    EXPECT_EQ(after["keys"].get<int>() - before["keys"].get<int>(), 3) << "the zoom keys did not reach the page";
    EXPECT_GE(after["wheel"].get<int>() - before["wheel"].get<int>(), 1) << "the wheel turns did not reach the page";
    EXPECT_EQ(after["width"], before["width"]);
    EXPECT_EQ(after["ratio"], before["ratio"]);
    // Ctrl+Shift+I opens the developer tools docked under the page, which makes the page shorter; the same
    // keys close them again. Pressed once each: a repeat would toggle back.
    const auto height = [&] { return shell.run.checks.count("resized") ? check(shell.run, "resized").get<int>() : -1; };
    keyboard.press({"Control_L", "Shift_L", "i"});
    ASSERT_TRUE(shell.waitUntil([&] { return height() > 0 && height() < pageHeight; }, seconds(45)))
        << "the developer tools did not open";
    keyboard.press({"Control_L", "Shift_L", "i"});
    ASSERT_TRUE(shell.waitUntil([&] { return height() == pageHeight; }, seconds(45)))
        << "the developer tools did not close";
  }
  fs::remove_all(profile);
}

namespace {

// A client of the shell's test-control socket.
class ControlClient {
 public:
  explicit ControlClient(const fs::path& socketPath) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ControlClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  void send(const std::string& text) { (void)!write(fd_, text.data(), text.size()); }

  // The next reply line, or nothing when the shell closed the connection or the deadline passed.
  std::optional<Json> reply(std::chrono::milliseconds deadline, bool* closed = nullptr) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
      if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return Json::parse(line);
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (closed) *closed = true;
        return std::nullopt;
      }
      pending_.append(buf, size_t(n));
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace

TEST(ShellWindow, TestControlOpensOnlyWithItsFlagAndAnswersOnlyTheToken) {
  if (!hasDisplay()) GTEST_SKIP() << "no display: run under xvfb-run";
  const fs::path profile = freshProfile("vexmoor-control-");
  fs::create_directories(profile);
  const fs::path socketPath = profile / "control.sock";
  const std::string token = "Zq3LmN8pR2vX6tY0wB4cD7fH1jK5sU9eA_-o";
  const std::string tokenVariable = "VEXMOOR_TEST_CONTROL_TOKEN=" + token;

  {
    // Without the flag there is no socket, whatever the environment says.
    ShellProcess shell(profile, {}, {tokenVariable});
    ASSERT_TRUE(shell.waitFor("done", std::chrono::seconds(90))) << shell.run.output;
    shell.stop();
    EXPECT_EQ(shell.run.output.find("test control listening"), std::string::npos);
    EXPECT_FALSE(fs::exists(socketPath));
  }
  {
    // A token that is too short ends the run before any window opens.
    ShellProcess shell(profile, {"--test-control=" + socketPath.string()}, {"VEXMOOR_TEST_CONTROL_TOKEN=short"});
    shell.waitUntil([] { return false; }, std::chrono::seconds(20));
    EXPECT_TRUE(shell.run.exited);
    EXPECT_EQ(shell.run.exitCode, 2);
    EXPECT_FALSE(fs::exists(socketPath));
  }

  {
    // A path that is already taken is neither used nor replaced: the run ends.
    std::ofstream(socketPath) << "someone else's file";
    ShellProcess shell(profile, {"--test-control=" + socketPath.string()}, {tokenVariable});
    shell.waitUntil([] { return false; }, std::chrono::seconds(90));
    EXPECT_TRUE(shell.run.exited) << shell.run.output;
    EXPECT_EQ(shell.run.exitCode, 2);
    EXPECT_NE(shell.run.output.find("the test-control socket path already exists"), std::string::npos)
        << shell.run.output;
    std::ifstream kept(socketPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's file");
    fs::remove(socketPath);
  }

  // Started with an open umask, the socket is still private (the shell does not rely on the umask).
  const mode_t umaskBefore = ::umask(0);
  ShellProcess shell(profile, {"--test-control=" + socketPath.string()}, {tokenVariable});
  ::umask(umaskBefore);
  ASSERT_TRUE(shell.waitUntil([&] { return fs::exists(socketPath); }, std::chrono::seconds(90))) << shell.run.output;
  struct stat info {};
  ASSERT_EQ(lstat(socketPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The web view's processes never see the token.
  for (const auto& value : childBrowserArguments(shell.pid(), "VEXMOOR_TEST_CONTROL_TOKEN"))
    EXPECT_EQ(value, "<unset>");

  {
    // A wrong token: the connection closes and the request after it is never run.
    ControlClient client(socketPath);
    ASSERT_TRUE(client.connected());
    client.send(token.substr(0, token.size() - 1) + "x\n{\"id\":1,\"op\":\"evaluate\",\"script\":\"return 1;\"}\n");
    bool closed = false;
    EXPECT_FALSE(client.reply(std::chrono::seconds(10), &closed));
    EXPECT_TRUE(closed);
  }
  ControlClient client(socketPath);
  ASSERT_TRUE(client.connected());
  client.send(token + "\n");
  client.send(R"({"id":1,"op":"evaluate","script":"return await Promise.resolve(6 * 7);"})"
              "\n"
              R"({"id":2,"op":"evaluate","script":"throw new TypeError('not here');"})"
              "\n"
              R"({"id":3,"op":"launch"})"
              "\n");
  std::map<long long, Json> replies;
  for (int i = 0; i < 3; ++i)
    if (const auto reply = client.reply(std::chrono::seconds(20))) replies[(*reply)["id"].get<long long>()] = *reply;
  EXPECT_EQ(replies[1], Json::parse(R"({"id":1,"ok":true,"value":42})"));
  EXPECT_EQ(replies[2]["ok"], false);
  EXPECT_NE(replies[2]["error"].get<std::string>().find("TypeError"), std::string::npos) << replies[2];
  EXPECT_EQ(replies[3], Json::parse(R"({"id":3,"ok":false,"error":"unknown operation: launch"})"));

  shell.stop();
  EXPECT_EQ(shell.run.exitCode, 0);
  EXPECT_FALSE(fs::exists(socketPath));
  // Nothing of the socket's making is left beside it.
  for (const auto& entry : fs::directory_iterator(profile))
    EXPECT_EQ(entry.path().filename().string().rfind(".vexmoor-control-", 0), std::string::npos) << entry.path();
  fs::remove_all(profile);
}

// A navigation is answered once its page is there: a load once WebKit has finished it, a move within
// the document (only the part after '#' differs) once the page and the view have the new address.
TEST(ShellWindow, TestControlAnswersANavigationOnceItsPageIsThere) {
  if (!hasDisplay()) GTEST_SKIP() << "no display: run under xvfb-run";
  const fs::path profile = freshProfile("vexmoor-navigate-");
  fs::create_directories(profile);
  const fs::path socketPath = profile / "control.sock";
  const std::string token = "Nv7QpR2sT4uW6xY8zA0bC3dE5fG9hJ1kL_-m";
  ShellProcess shell(profile, {"--test-control=" + socketPath.string()}, {"VEXMOOR_TEST_CONTROL_TOKEN=" + token});
  ASSERT_TRUE(shell.waitUntil([&] { return fs::exists(socketPath); }, std::chrono::seconds(90))) << shell.run.output;
  ControlClient client(socketPath);
  ASSERT_TRUE(client.connected());
  client.send(token + "\n");
  long long id = 0;
  const auto call = [&](const Json& request) {
    Json sent = request;
    sent["id"] = ++id;
    client.send(sent.dump() + "\n");
    const auto reply = client.reply(std::chrono::seconds(60));
    return reply ? *reply : Json();
  };
  const auto evaluate = [&](const std::string& script) {
    return call({{"op", "evaluate"}, {"script", script}})["value"];
  };
  const std::string page = "vexmoor://localhost/about.html";
  struct Case {
    std::string url;
    std::string what;
  };
  for (const Case& c : {Case{page, "a load"}, Case{page + "#part", "a move within the document"},
                        Case{page + "#other", "a second move within the document"}, Case{page, "a load again"},
                        Case{"vexmoor://localhost/", "a load of another page"}}) {
    SCOPED_TRACE(c.what + ": " + c.url);
    EXPECT_EQ(call({{"op", "navigate"}, {"url", c.url}})["ok"], true);
    // When the answer comes, the page is the new one, fully loaded, and the view says so.
    EXPECT_EQ(evaluate("return location.href;"), c.url);
    EXPECT_EQ(evaluate("return document.readyState;"), "complete");
    EXPECT_EQ(call({{"op", "url"}})["value"], c.url);
  }
  // A reload is a load: the document the answer finds is a new one.
  evaluate("window.__beforeReload = true; return true;");
  EXPECT_EQ(call({{"op", "reload"}})["ok"], true);
  EXPECT_EQ(evaluate("return [window.__beforeReload === undefined, document.readyState];"),
            Json::array({true, "complete"}));
  shell.stop();
  EXPECT_EQ(shell.run.exitCode, 0) << shell.run.output;
  fs::remove_all(profile);
}
