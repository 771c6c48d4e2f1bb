// How the local scheme answers a request from the embedded asset table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/embedded_assets.hpp"

namespace vexmoor {

struct SchemeResponse {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string servedKey;  // the table key that answered, empty for an error
};

// Steps before the table is consulted: cut query and fragment, strip the origin, drop one trailing "/",
// percent-decode, and turn the empty path into "index.html" or remove one leading "/".
std::string requestPath(std::string_view url, std::string_view origin);

// The table key for a path: a leading "/", "/" and "\" both separate, "." components dropped and ".."
// components kept as they are (no key holds one, so such a path matches nothing).
std::string lookupKey(std::string_view path);

// The media type of a signature match, or nullopt when the bytes match none of the known formats.
std::optional<std::string_view> sniffMediaType(std::string_view bytes);

// The answer's media type: signatures first (skipped for ".svg" paths), then the extension table.
std::string mediaTypeFor(std::string_view bytes, std::string_view requestedPath);

// The whole answer for one request; `origin` is the page's own origin ("vexmoor://localhost").
SchemeResponse answerLocalRequest(const EmbeddedAssetSource& source, std::string_view url, std::string_view origin);

}  // namespace vexmoor
