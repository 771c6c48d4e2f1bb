/*
 * Reads the environment and the GPU device folder to decide how pages are painted, then derives
 * the window renderer from that decision.
 */
#include "platform/compositing_choice.hpp"

#include <system_error>

namespace vexmoor::platform {

bool paintsWithoutCompositing(const EnvironmentLookup& environment, const std::filesystem::path& driFolder) {
  for (const char* name : {"WEBKIT_FORCE_COMPOSITING_MODE", "WEBKIT_DISABLE_COMPOSITING_MODE"})
    if (environment(name)) return false;
  // Any value but "0" and "false" turns this on, even where a render node exists.
  if (const auto software = environment("LIBGL_ALWAYS_SOFTWARE"); software && *software != "0" && *software != "false")
    return true;
  std::error_code ec;
  // A missing or unreadable folder ends the loop and counts as having no GPU.
  for (std::filesystem::directory_iterator it(driFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

std::optional<EnvironmentSetting> windowRendererSetting(const EnvironmentLookup& environment, bool withoutCompositing) {
  if (!withoutCompositing || environment("GSK_RENDERER")) return std::nullopt;
  return EnvironmentSetting{"GSK_RENDERER", "cairo"};
}

}  // namespace vexmoor::platform
