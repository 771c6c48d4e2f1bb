/*
 * Builds the constant data the application starts from: window and package details, icon, access
 * tables and page scripts. createApplicationContext assembles it in one go, and the version text
 * passes through SemanticVersion::parse on the way, so a malformed one throws and stops the
 * start-up.
 */
#include "shell/context.hpp"

#include <charconv>
#include <stdexcept>

#include "shell/page_scripts.hpp"

namespace vexmoor {
namespace {

constexpr size_t kIconBytes = size_t{32} * 32 * 4;
// Four bytes a pixel in the order red, green, blue, alpha: 32 × 32 × 4 = 4096 bytes, filled with
// an opaque red at compile time.
constexpr std::array<uint8_t, kIconBytes> makeRedSquare() {
  std::array<uint8_t, kIconBytes> pixels{};
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 220;
    pixels[i + 1] = 38;
    pixels[i + 2] = 38;
    pixels[i + 3] = 255;
  }
  return pixels;
}
// Needs static storage, because WindowIcon holds only a span over these bytes.
constexpr auto kWindowIconPixels = makeRedSquare();

// The whole text must be digits: "1x" fails since from_chars stops before the end, and a number
// too large for int fails through ec. "0" passes, while "01" is refused for its leading zero.
int parseNumber(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || (text.size() > 1 && text[0] == '0'))
    throw std::invalid_argument("invalid version number: " + std::string(text));
  return value;
}

}  // namespace

SemanticVersion SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  // The build part is cut off first because it may hold a dash itself. "1.2.3+a-b" gives the build
  // "a-b" and no pre-release; looking for the dash first would split inside the build.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.preRelease = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  const size_t a = text.find('.');
  const size_t b = a == std::string_view::npos ? a : text.find('.', a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos)
    throw std::invalid_argument("invalid version: " + std::string(text));
  v.major = parseNumber(text.substr(0, a));
  v.minor = parseNumber(text.substr(a + 1, b - a - 1));
  v.patch = parseNumber(text.substr(b + 1));
  return v;
}

std::string SemanticVersion::toString() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!preRelease.empty()) s += "-" + preRelease;
  if (!build.empty()) s += "+" + build;
  return s;
}

bool isDevelopmentBuild() {
#ifdef VEXMOOR_DEVELOPMENT
  return true;
#else
  return false;
#endif
}

ApplicationContext createApplicationContext(EmbeddedAssetTable assets) {
  ShellConfiguration config;
  config.productName = "Vexmoor Editor";
  config.version = "0.1.0";
  config.identifier = "com.vexmoor.editor";
  config.windows = {WindowSettings{}};
  config.frontendDist = "../apps/web/dist";
  config.devServer = {"127.0.0.1", 5173, "/"};
  config.bundleIcons = {"icons/icon.ico", "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  config.installerName = "Vexmoor Editor_0.1.0_x64_en-US.msi";

  PackageInformation package;
  package.name = "Vexmoor Editor";
  package.version = SemanticVersion::parse(config.version);
  package.authors = "you";
  package.description = "Vexmoor Editor - Professional video editing in your browser";
  package.packageName = "vexmoor-editor";

  // Moves config and package, so whatever reads them, like the version parse above, has to come
  // first.
  ApplicationContext context{
      std::move(config),
      std::make_shared<const EmbeddedAssetSource>(assets),
      WindowIcon{32, 32, std::span<const uint8_t>(kWindowIconPixels)},
      std::move(package),
      buildAccessControlTables(),
      pageApiScripts(),
  };
  return context;
}

}  // namespace vexmoor
