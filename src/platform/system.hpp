// Operating-system services start-up needs before any window exists.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vexmoor::platform {

// The system's own folder for per-user application data, where the system has one that is not found
// through LOCALAPPDATA/USERPROFILE (on Linux: XDG_DATA_HOME, else ~/.local/share).
std::optional<std::filesystem::path> systemLocalDataFolder();

// Raw value of an environment variable, nullopt when unset.
std::optional<std::string> environmentVariable(const std::string& name);

// Reads a variable and removes it from the process environment (so no child process inherits it).
std::optional<std::string> takeEnvironmentVariable(const std::string& name);

// Sets a variable of the process environment; on failure returns the system's error text.
std::optional<std::string> setEnvironmentVariable(const std::string& name, const std::string& value);

// Where there is no GPU, has GTK draw the window on the CPU (see windowRendererSetting); before any other
// thread starts, as the web view's processes inherit the environment. On failure returns the system's
// error text.
std::optional<std::string> prepareSoftwareDrawing();

// Runs `work` on a new named thread with the given stack size and waits for it. Returns the system's
// error text when the thread cannot be created.
std::optional<std::string> runOnThread(const std::string& name, size_t stackSize, const std::function<void()>& work);

}  // namespace vexmoor::platform
