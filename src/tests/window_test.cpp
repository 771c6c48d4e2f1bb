// Drives the real shell binary (with the fixture page embedded) in a window under Xvfb. The page runs its
// checks and prints one "[ShellCheck] <name> <JSON>" console line each; the test reads them from the
// shell's standard output. Every wait is bounded and the shell is always stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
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

// The value of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS in each direct child process of `parent`.
std::vector<std::string> childBrowserArguments(pid_t parent) {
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
      if (var.rfind("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=", 0) == 0) value = var.substr(38);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    values.push_back(value);
  }
  return values;
}

// Starts the shell with USERPROFILE set to `profile` and LOCALAPPDATA unset, collects the page's check
// lines until "done" (or the deadline), then asks the shell to stop with SIGTERM.
ShellRun runShell(const fs::path& profile, std::chrono::seconds deadline) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("LOCALAPPDATA=", 0) == 0 || entry.rfind("USERPROFILE=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("USERPROFILE=" + profile.string());
  env.push_back("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--inherited");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    char* argv[] = {const_cast<char*>(FIXTURE_SHELL), nullptr};
    execve(FIXTURE_SHELL, argv, envp.data());
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);

  ShellRun run;
  std::string pending;
  const auto readAvailable = [&](int timeoutMs) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) return false;
    run.output.append(buf, size_t(n));
    pending.append(buf, size_t(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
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
  };
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end && !run.checks.count("done") && !run.checks.count("error")) {
    readAvailable(200);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.exited = true;
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
  }
  if (!run.exited) {
    run.childBrowserArguments = childBrowserArguments(pid);
    kill(pid, SIGTERM);
    const auto stopBy = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < stopBy) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        run.exited = true;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      readAvailable(100);
    }
    if (!run.exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  while (readAvailable(0)) {
  }
  close(out[0]);
  return run;
}

Json check(const ShellRun& run, const std::string& name) {
  const auto it = run.checks.find(name);
  return it == run.checks.end() ? Json() : it->second;
}

}  // namespace

TEST(ShellWindow, PageUsesTheShellAndKeepsItsStorageAcrossStarts) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    GTEST_SKIP() << "no display: run under xvfb-run";
  const fs::path profile = fs::temp_directory_path() / ("vexmoor-window-" + std::to_string(::getpid()));
  fs::remove_all(profile);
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
