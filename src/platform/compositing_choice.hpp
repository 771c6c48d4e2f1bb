// Whether the web view should paint its pages without compositing. With no GPU render node WebKit can
// only draw through Mesa's software rasteriser, and compositing there has the compositor thread, Skia's
// painter threads and the page's WebGL all drawing on it at once: on a loaded machine that now and then
// crashed the web process, and compositing in software is slower than painting the page on the CPU.
// WebGL2 keeps working without compositing (its pictures are put into the page's own painting). Someone
// who set WebKit's own compositing variables, or has a GPU, keeps WebKit's choice.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexmoor::platform {

// An environment variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// `driFolder` is where the system's GPU nodes are (/dev/dri): a "renderD…" node there is a GPU.
bool paintsWithoutCompositing(const EnvironmentLookup& environment, const std::filesystem::path& driFolder);

struct EnvironmentSetting {
  std::string name;
  std::string value;
};

// What to set before the window toolkit starts, where the web view paints without compositing: GTK
// then draws its window with its own CPU renderer instead of through Mesa's software rasteriser (whose
// threads cost about as much processor time again as the rest of the window, and gain nothing when no
// GPU is there). The page's WebGL still draws through that rasteriser. A renderer the user chose is kept.
std::optional<EnvironmentSetting> windowRendererSetting(const EnvironmentLookup& environment, bool withoutCompositing);

}  // namespace vexmoor::platform
