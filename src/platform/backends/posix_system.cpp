/*
 * Gives the shell its data folder, its environment variables and a way to run work on a thread
 * with a chosen stack size. Values from `getenv` are copied into strings at once. The functions
 * that change something return an error text, and an empty optional means success.
 */
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/compositing_choice.hpp"
#include "platform/system.hpp"

namespace vexmoor::platform {

std::optional<std::filesystem::path> systemLocalDataFolder() {
  // A relative XDG_DATA_HOME is skipped; HOME=/home/me then gives /home/me/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> takeEnvironmentVariable(const std::string& name) {
  auto value = environmentVariable(name);
  ::unsetenv(name.c_str());
  return value;
}

std::optional<std::string> setEnvironmentVariable(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::optional<std::string> prepareSoftwareDrawing() {
  const auto lookup = [](std::string_view name) { return environmentVariable(std::string(name)); };
  const auto setting = windowRendererSetting(lookup, paintsWithoutCompositing(lookup, "/dev/dri"));
  // No setting means there is nothing to change, which counts as success.
  if (!setting) return std::nullopt;
  if (auto error = setEnvironmentVariable(setting->name, setting->value))
    return setting->name + "=" + setting->value + ": " + *error;
  return std::nullopt;
}

namespace {

struct ThreadWork {
  std::string name;
  // Borrowed, not copied: `runOnThread` joins before it returns, so the caller's function outlives
  // the thread.
  const std::function<void()>* work;
};

void* threadMain(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  // Linux refuses thread names above 15 characters plus the terminating zero, so longer ones are
  // cut.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  (*job->work)();
  return nullptr;
}

}  // namespace

std::optional<std::string> runOnThread(const std::string& name, size_t stackSize, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stackSize);
  ThreadWork job{name, &work};
  pthread_t thread;
  // A refused stack size skips the creation; pthread calls return their error code, so `rc` and
  // not `errno` is reported.
  if (rc == 0) rc = pthread_create(&thread, &attr, threadMain, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  // The thread reads `job` from this stack frame, so the join must come before the return.
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace vexmoor::platform
