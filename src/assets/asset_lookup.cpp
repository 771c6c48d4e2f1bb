/*
 * Turns a request's URL into a table key, and the bytes stored under that key into a complete
 * answer. answerLocalRequest drives the work: requestPath reduces the URL to a path, lookupKey
 * normalises that path and its fallbacks into keys, and the first key the source holds is
 * unpacked. mediaTypeFor then picks the type from the bytes or, failing that, from the extension.
 * Nothing is kept between calls, so a result depends on the arguments alone.
 */
#include "assets/asset_lookup.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "assets/text.hpp"

namespace vexmoor {

std::string requestPath(std::string_view url, std::string_view origin) {
  const size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (url.size() > origin.size() && url.substr(0, origin.size()) == origin) path = url.substr(origin.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percentDecodeLossy(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// Rebuilds the key part by part, so "a//b/./c" and "/a/b/c" both give "/a/b/c". A path with no
// usable part gives "/".
std::string lookupKey(std::string_view path) {
  std::string key;
  size_t start = 0;
  // The bound is inclusive, but the loop still ends: the last part has end == path.size(), which
  // moves start one past it.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// `prefix` must be in upper case, because only the bytes are converted before the comparison.
bool startsWithNoCase(std::string_view bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(bytes[i])) != prefix[i]) return false;
  return true;
}

bool looksLikeHtml(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  bytes.remove_prefix(i);
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (const auto tag : kTags) {
    if (!startsWithNoCase(bytes, tag)) continue;
    // A tag counts only when a byte follows it, and that byte must be a space or ">" except after
    // "<!--". So "<pre>" is not taken for "<P", while "<br>" fails on "<B" and is then matched by
    // "<BR".
    if (bytes.size() == tag.size()) continue;
    const char next = bytes[tag.size()];
    if (next == ' ' || next == '>' || tag == "<!--") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> sniffMediaType(std::string_view b) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of literals with zero bytes. As a plain C string this one would
  // end at its first byte, and the empty prefix would match any input.
  if (startsWith(b, "\0asm"sv)) return "application/wasm";
  if (startsWith(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return "application/x-ole-storage";
  if (startsWith(b, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (startsWith(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (startsWith(b, "GIF87a"sv) || startsWith(b, "GIF89a"sv)) return "image/gif";
  // RIFF is a shared container: its four-byte format name sits at offset 8, after the tag and a
  // length, so at least 12 bytes are needed to tell WebP from WAVE.
  if (startsWith(b, "RIFF"sv) && b.size() >= 12 && b.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (startsWith(b, "RIFF"sv) && b.size() >= 12 && b.substr(8, 4) == "WAVE"sv) return "audio/x-wav";
  if (startsWith(b, "\0\0\1\0"sv) && b.size() >= 6) return "image/vnd.microsoft.icon";
  if (startsWith(b, "%PDF"sv)) return "application/pdf";
  if (startsWith(b, "wOFF"sv)) return "application/font-woff";
  if (startsWith(b, "wOF2"sv)) return "application/font-woff";
  if (startsWith(b, "OTTO"sv)) return "application/font-sfnt";
  if (startsWith(b, "\0\1\0\0\0"sv)) return "application/font-sfnt";
  if (startsWith(b, "PK\3\4"sv)) return "application/zip";
  if (startsWith(b, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (startsWith(b, "ID3"sv)) return "audio/mpeg";
  if (startsWith(b, "OggS"sv)) return "audio/ogg";
  if (startsWith(b, "fLaC"sv)) return "audio/x-flac";
  if (startsWith(b, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp"sv) return "video/mp4";
  if (startsWith(b, "#!"sv)) return "text/x-shellscript";
  if (startsWith(b, "<?xml "sv)) return "text/xml";
  if (looksLikeHtml(b)) return "text/html";
  return std::nullopt;
}

std::string mediaTypeFor(std::string_view bytes, std::string_view requestedPath) {
  // An SVG is text that may open with "<?xml " or a comment, which the signatures would report as
  // text/xml or text/html, so the path's ending decides instead.
  const bool isSvg = requestedPath.size() >= 4 && requestedPath.substr(requestedPath.size() - 4) == ".svg";
  if (!isSvg) {
    if (const auto sniffed = sniffMediaType(bytes); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  // The extension is what follows the last "." of the path (so "/workers/.gitkeep" has "gitkeep").
  const size_t dot = requestedPath.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = requestedPath.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& [e, type] : kByExtension)
    if (e == ext) return std::string(type);
  // An extension outside the table ends here, and the comparison is case-sensitive: "gitkeep" and
  // "JS" both give text/html, whereas a path without any dot has already returned
  // application/octet-stream.
  return "text/html";
}

SchemeResponse answerLocalRequest(const EmbeddedAssetSource& source, std::string_view url, std::string_view origin) {
  const std::string path = requestPath(url, origin);
  SchemeResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));

  // The order is the priority. For "about" the keys tried are "/about", "/about.html",
  // "/about/index.html" and "/index.html", so an unknown path gets the start page with status 200
  // if the table holds it.
  const std::array<std::string, 4> candidates = {lookupKey(path), lookupKey(path + ".html"),
                                                 lookupKey(path + "/index.html"), lookupKey("index.html")};
  const auto found =
      std::find_if(candidates.begin(), candidates.end(), [&](const std::string& key) { return source.contains(key); });
  std::optional<std::string> bytes;
  if (found != candidates.end()) bytes = source.lookup(*found);
  // Reached both when no candidate is in the table and when the chosen record's stream cannot be
  // unpacked.
  if (!bytes) {
    response.status = 500;
    response.contentType = "text/plain";
    response.body = "asset not found: " + path;
    return response;
  }
  response.servedKey = *found;
  if (found->size() >= 5 && found->substr(found->size() - 5) == ".html") *bytes = toUtf8Lossy(*bytes);
  // The extension is taken from the requested path, not from the key that answered.
  response.contentType = mediaTypeFor(*bytes, path);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace vexmoor
