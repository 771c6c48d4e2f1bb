/*
 * Turns suggested names and addresses into plain file names, picks folders for saving, and writes
 * finished downloads to disk. Every name passes through safeDownloadName, so a result joined to a
 * folder stays directly inside it.
 */
#include "platform/download_destination.hpp"

#include <cstddef>
#include <fstream>

#include "assets/text.hpp"

namespace vexmoor::platform {
namespace {

constexpr std::size_t kMaxNameBytes = 200;

bool reserved(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return true;
  switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// The length of `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::size_t utf8Prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // If a three-byte character starts at byte 199, byte 200 is a continuation byte, so the cut
  // moves back to 199 and drops the whole character.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

void trimTrailing(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  // Only the last component of a path counts.
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  for (const char c : suggested)
    if (!reserved(static_cast<unsigned char>(c))) name.push_back(c);
  // Leading dots go too, so ".profile" becomes "profile" and ".." ends up as "download".
  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  trimTrailing(name);
  name.resize(utf8Prefix(name, kMaxNameBytes));
  // The cut may have left a dot or space at the new end.
  trimTrailing(name);
  return name.empty() ? "download" : name;
}

std::filesystem::path downloadPathIn(const std::filesystem::path& folder, std::string_view suggested) {
  return folder / safeDownloadName(suggested);
}

std::string downloadNameOfUrl(std::string_view url) {
  // The query goes first, since it may contain slashes. Decoding comes last: "x/a%2Fb.txt?v=1/2"
  // gives "a%2Fb.txt", then "a/b.txt", and finally "b.txt".
  url = url.substr(0, url.find_first_of("?#"));
  if (const auto slash = url.find_last_of('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  return safeDownloadName(percentDecodeLossy(url));
}

std::optional<std::string> writeDownload(const std::filesystem::path& path, std::string_view bytes) {
  // Written beside the target, so the rename stays on one file system and an existing file is
  // replaced only by a complete one.
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Stream errors stick, so this also catches a failed open or write.
    if (!out.flush()) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      return "cannot write " + partial.string();
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (!error) return std::nullopt;
  std::filesystem::remove(partial, error);
  return "cannot save " + path.string();
}

std::optional<std::filesystem::path> automationSaveFolder(bool automation, const char* variableValue) {
  // An unset, empty or relative value gives no folder.
  if (!automation || variableValue == nullptr || *variableValue == '\0') return std::nullopt;
  std::filesystem::path folder(variableValue);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::filesystem::path exportDialogFolder(const std::filesystem::path& lastExport, const std::filesystem::path& videos,
                                         const std::filesystem::path& home) {
  std::error_code ec;
  // An empty path is not absolute, so with no last export the videos folder is tried next.
  for (const auto* folder : {&lastExport, &videos})
    if (folder->is_absolute() && std::filesystem::is_directory(*folder, ec)) return *folder;
  return home;
}

bool takeAutomationDismissal(const std::filesystem::path& answerFolder) {
  std::error_code ec;
  // True only if a marker was there to remove, so one marker dismisses one dialog; errors count as
  // no marker.
  return std::filesystem::remove(answerFolder / kAutomationDismissMarker, ec);
}

}  // namespace vexmoor::platform
