// Where a download from the page is saved. The user picks the place in the native save dialog; under
// automation a test may answer that dialog with a folder instead (VEXMOOR_AUTOMATION_SAVE_DIR), and the
// file then goes into that folder under its suggested name, made safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexmoor::platform {

// The environment variable through which a test answers the save dialog (honoured only with --automation).
inline constexpr const char* kAutomationSaveDirVariable = "VEXMOOR_AUTOMATION_SAVE_DIR";

// A file name from what the page suggests: the last path component only, without control characters,
// characters that file systems reserve, leading dots or trailing dots and blanks; at most 200 bytes
// (cut at a character boundary); "download" when nothing is left.
std::string safeDownloadName(std::string_view suggested);

// The path in `folder` for a download suggested as `suggested`.
std::filesystem::path downloadPathIn(const std::filesystem::path& folder, std::string_view suggested);

// The folder that answers the save dialog: the variable's value when automation is on and it names an
// absolute path; nothing otherwise (the native dialog asks).
std::optional<std::filesystem::path> automationSaveFolder(bool automation, const char* variableValue);

}  // namespace vexmoor::platform
