/*
 * Checks how a suggested file name or a link becomes a plain file name, how that name is joined to
 * a folder, how the bytes are written there, and which folder a save or export starts from. The
 * naming cases compare strings and paths only. The writing and dialog cases work on real files,
 * each in a temporary folder whose name carries the process id, so that runs side by side do not
 * collide, and remove it at the end.
 */
#include "platform/download_destination.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vexmoor::platform {
namespace {

TEST(DownloadDestination, SuggestedNamesBecomeSafeFileNames) {
  // Both slash kinds separate folders, and only the last component counts. Leading dots, trailing
  // dots and spaces, control characters and reserved punctuation are dropped; when nothing
  // remains, as with "..." or "folder/", the name falls back to "download".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Project.mp4", "My Project.mp4"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\system.ini", "system.ini"},
      {"/absolute/path/clip.webm", "clip.webm"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {"", "download"},
      {"a<b>c:d\"e|f?g*.mov", "abcdefg.mov"},
      {std::string("tab\tnew\nline\x7f.wav"), "tabnewline.wav"},
      {"name. . ", "name"},
      {"folder/", "download"},
      {"Été — 2026.mp4", "Été — 2026.mp4"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safeDownloadName(suggested), expected) << suggested;
}

TEST(DownloadDestination, LongNamesAreCutAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 150; ++i) name += "é";  // 300 bytes
  const std::string safe = safeDownloadName(name + ".mp4");
  EXPECT_LE(safe.size(), 200u);
  // An é takes two bytes in UTF-8, so an odd size would mean one was split.
  EXPECT_EQ(safe.size() % 2, 0u);
  // The 304 bytes are cut to the first 200, which is 100 whole letters; the extension goes with
  // the rest.
  EXPECT_EQ(safe, std::string(name.substr(0, 200)));
}

TEST(DownloadDestination, PathsStayInTheirFolder) {
  EXPECT_EQ(downloadPathIn("/tmp/out", "../../escape.mp4"), std::filesystem::path("/tmp/out/escape.mp4"));
  // ".." leaves no name of its own, so only the containing folder is checked.
  EXPECT_EQ(downloadPathIn("/tmp/out", "..").parent_path(), std::filesystem::path("/tmp/out"));
}

TEST(DownloadDestination, ALinkToTheShellsOwnFileIsSavedUnderItsLastPathComponent) {
  // The query and fragment are cut before percent-decoding: %3F becomes a question mark inside the
  // name and is dropped as reserved, leaving "café.txt". An encoded slash still separates folders.
  // Without any path, the host serves as the name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vexmoor://localhost/installer/Vexmoor%20Editor_0.1.0_x64_en-US.msi", "Vexmoor Editor_0.1.0_x64_en-US.msi"},
      {"vexmoor://localhost/fonts/a.json?v=2#top", "a.json"},
      {"vexmoor://localhost/assets/..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"vexmoor://localhost/caf%C3%A9%3F.txt", "café.txt"},
      {"vexmoor://localhost/", "download"},
      {"vexmoor://localhost", "localhost"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(downloadNameOfUrl(url), expected) << url;
}

TEST(DownloadDestination, ADownloadIsWrittenWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("vexmoor-download-write-" + std::to_string(::getpid()));
  fs::create_directories(base);
  // The zeros in the middle would expose a write that stops at the first null byte; the whole is
  // 3007 bytes.
  const std::string bytes = std::string("\xD0\xCF\x11\xE0", 4) + std::string(3000, '\0') + "end";
  const fs::path file = base / "Vexmoor Editor_0.1.0_x64_en-US.msi";
  {
    // The enclosing block closes this stream, so the old content is on disk before the replacement
    // starts.
    std::ofstream old(file, std::ios::binary);
    old << "an older, longer file that is replaced whole by the new one";
  }
  // An empty optional means success; a value carries the reason for failure.
  EXPECT_EQ(writeDownload(file, bytes), std::nullopt);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_FALSE(fs::exists(file.string() + ".partial"));
  // A folder that is not there: a reason, and nothing left behind.
  EXPECT_TRUE(writeDownload(base / "missing" / "x.msi", bytes).has_value());
  EXPECT_FALSE(fs::exists(base / "missing"));
  fs::remove_all(base);
}

TEST(DownloadDestination, TheTestAnswerNeedsAutomationAndAnAbsoluteFolder) {
  EXPECT_FALSE(automationSaveFolder(false, "/tmp/out"));
  EXPECT_FALSE(automationSaveFolder(true, nullptr));
  EXPECT_FALSE(automationSaveFolder(true, ""));
  EXPECT_FALSE(automationSaveFolder(true, "relative/dir"));
  EXPECT_EQ(automationSaveFolder(true, "/tmp/out"), std::filesystem::path("/tmp/out"));
}

TEST(DownloadDestination, TheExportDialogOpensInTheLastFolderThenVideos) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("vexmoor-dialog-folder-" + std::to_string(::getpid()));
  fs::create_directories(base / "last");
  fs::create_directories(base / "Videos");
  const fs::path home = base, last = base / "last", videos = base / "Videos", gone = base / "gone";
  // Each row holds the last export folder, the video folder and the expected result. A last folder
  // that is empty, relative or gone gives way to the video folder, and home is used when that is
  // missing too.
  const std::vector<std::tuple<fs::path, fs::path, fs::path>> cases = {
      {last, videos, last},
      {"", videos, videos},
      {gone, videos, videos},          // the last folder was removed since
      {"relative/last", videos, videos},
      {gone, base / "no-videos", home},
  };
  for (const auto& [lastExport, videoFolder, expected] : cases)
    EXPECT_EQ(exportDialogFolder(lastExport, videoFolder, home), expected) << lastExport;

  EXPECT_FALSE(takeAutomationDismissal(base));
  // The temporary stream closes at the end of this statement, so the marker exists before the next
  // call, which consumes it.
  std::ofstream(base / kAutomationDismissMarker).put('\n');
  EXPECT_TRUE(takeAutomationDismissal(base));
  EXPECT_FALSE(takeAutomationDismissal(base));  // once only
  fs::remove_all(base);
}

}  // namespace
}  // namespace vexmoor::platform
