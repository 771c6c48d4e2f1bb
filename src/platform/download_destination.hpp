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

// The name a download of `url` is saved under: its last path component, percent-decoded and made safe.
std::string downloadNameOfUrl(std::string_view url);

// Writes `bytes` to `path` beside it first and renames it over, so the path never holds part of the file;
// the reason when that fails.
std::optional<std::string> writeDownload(const std::filesystem::path& path, std::string_view bytes);

// Under automation, a file of this name in the answer folder makes the next save dialog count as dismissed
// (the file is removed).
inline constexpr const char* kAutomationDismissMarker = ".dismiss-next-save";

// The folder the save dialog of an export opens in: the last export's folder while it exists, else the
// user's Videos folder, else the home folder.
std::filesystem::path exportDialogFolder(const std::filesystem::path& lastExport, const std::filesystem::path& videos,
                                         const std::filesystem::path& home);

// Under automation: whether the test asked for the next save dialog to be dismissed (and takes the ask back).
bool takeAutomationDismissal(const std::filesystem::path& answerFolder);

// The folder that answers the save dialog: the variable's value when automation is on and it names an
// absolute path; nothing otherwise (the native dialog asks).
std::optional<std::filesystem::path> automationSaveFolder(bool automation, const char* variableValue);

}  // namespace vexmoor::platform
