// The configuration the shell is built with. Fixed at build time; the native side reads no settings file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/embedded_assets.hpp"
#include "shell/acl.hpp"

namespace vexmoor {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string preRelease;
  std::string build;
  // Throws std::invalid_argument for text that is not a semantic version.
  static SemanticVersion parse(std::string_view text);
  std::string toString() const;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Vexmoor Editor";
  Size innerSize{1400, 900};
  Size minInnerSize{1024, 700};
  std::optional<Size> maxInnerSize;
  bool centered = false;  // no position: the system places the window
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool alwaysOnBottom = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> theme;  // not set: follows the system
  bool devtools = true;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool incognito = false;
  bool javascriptEnabled = true;
  bool generalAutofillEnabled = true;
  bool dragDropEnabled = true;
  bool useHttpsScheme = false;
};

struct DevServer {
  std::string host;
  int port = 0;
  std::string path;
  std::string url() const { return "http://" + host + ":" + std::to_string(port) + path; }
  std::string origin() const { return "http://" + host + ":" + std::to_string(port); }
};

struct ShellConfiguration {
  std::string productName;
  std::string version;
  std::string identifier;
  std::optional<std::string> mainBinaryName;
  std::vector<WindowSettings> windows;
  std::optional<std::string> contentSecurityPolicy;
  bool withGlobalPageApi = true;
  bool freezePrototype = false;
  std::string frontendDist;
  DevServer devServer;
  std::vector<std::string> buildHookCommands;
  std::vector<std::string> bundleIcons;
  std::string installerName;
};

struct PackageInformation {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string packageName;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const uint8_t> rgba;
};

struct ApplicationContext {
  ShellConfiguration configuration;
  std::shared_ptr<const EmbeddedAssetSource> assets;
  WindowIcon defaultWindowIcon;
  PackageInformation packageInformation;
  AccessControlTables accessControl;
  std::vector<std::string> pageApiScripts;
};

// The local scheme and its origin; the page's own origin for the Access-Control-Allow-Origin header.
inline constexpr const char* kLocalScheme = "vexmoor";
inline constexpr const char* kLocalOrigin = "vexmoor://localhost";

// True in development builds, which load the page from the development server instead of the table.
bool isDevelopmentBuild();

// Builds the context from the embedded table; everything else is constant. No input or output.
ApplicationContext createApplicationContext(EmbeddedAssetTable assets);

}  // namespace vexmoor
