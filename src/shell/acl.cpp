/*
 * Answers whether a page may call a command, from tables built out of the fixed list below.
 * buildAccessControlTables turns each module and command into a key such as "plugin:fs|exists" and
 * stores a grant under it. isCommandAllowed finds the grants by that key and compares them with
 * the call's origin, while callerHoldsCapability compares the origin with the capability alone,
 * whatever the command. Both match window, web view and remote origin names through globMatch.
 */
#include "shell/acl.hpp"

#include <utility>

namespace vexmoor {
namespace {

// The commands each module's permission sets allow, as resolved from the grant.
const std::vector<std::pair<std::string, std::vector<std::string>>>& grantedCommandsByModule() {
  // Built on the first call and shared afterwards. The strings become parts of the look-up keys,
  // so a command missing here gets no grant from buildAccessControlTables and is refused when
  // called under its "plugin:" key.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kModules = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"dialog", {"message", "open", "save"}},
      {"export", {"choose_destination", "wait_saved"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_file_chunks", "read_file_chunks_next", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next"}},
      {"media", {"create", "write", "probe", "convert", "stabilize", "waveform", "progress", "cancel", "read", "release", "export_capabilities", "export_open",
                 "export_frame", "export_audio", "export_finish", "receive", "reference", "reopen", "forget_reference", "store_open", "store_write", "store_cancel", "keep", "sweep"}},
      {"interpolation", {"open", "close"}},
      {"sound", {"open", "close"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return kModules;
}

// Two conditions must hold: the page is of the grant's kind, and its window or its web view
// matches a pattern. One matching label of either sort is enough, and a grant with both lists
// empty matches nothing.
bool grantMatches(const CommandGrant& grant, const CallOrigin& origin) {
  // A local grant ignores the origin pattern, and a remote grant refuses a local page even if its
  // origin would fit the pattern.
  const bool contextMatches = grant.context == CommandGrant::Context::Local
                                  ? origin.localPage
                                  : !origin.localPage && globMatch(grant.remoteOriginPattern, origin.pageOrigin);
  if (!contextMatches) return false;
  for (const auto& w : grant.windows)
    if (globMatch(w, origin.windowLabel)) return true;
  for (const auto& w : grant.webviews)
    if (globMatch(w, origin.webviewLabel)) return true;
  return false;
}

}  // namespace

// The window and page settings here also shape the command grants, since buildAccessControlTables
// copies the window and web view patterns from this result. The permission names play no part in
// the checks below, so adding one does not by itself allow a command.
CapabilityGrant programCapability() {
  CapabilityGrant grant;
  grant.windows = {"main"};
  grant.localPages = true;
  grant.permissions = {"core:default", "dialog:default", "dialog:allow-open", "dialog:allow-save", "export:default",
                       "fs:default", "media:default", "interpolation:default", "sound:default"};
  return grant;
}

AccessControlTables buildAccessControlTables() {
  AccessControlTables tables;
  tables.capability = programCapability();
  // One grant serves as the template: every key receives its own copy, so all listed commands
  // share the same window and web view patterns and are open to local pages only.
  CommandGrant grant;
  grant.context = CommandGrant::Context::Local;
  grant.windows = tables.capability.windows;
  grant.webviews = tables.capability.webviews;
  for (const auto& [module, commands] : grantedCommandsByModule())
    for (const auto& command : commands) {
      // The key must have exactly the form that isCommandAllowed is asked for: module "app" and
      // command "version" give "plugin:app|version".
      std::string key = "plugin:";
      key.append(module).append("|").append(command);
      tables.allowedCommands[key].push_back(grant);
    }
  // "dialog:default" already allows open and save; their own permissions add a second, identical grant.
  tables.allowedCommands["plugin:dialog|open"].push_back(grant);
  tables.allowedCommands["plugin:dialog|save"].push_back(grant);
  // Enters "fs" with a default-constructed scope, so a look-up of that module finds an entry.
  tables.globalScopes["fs"] = ScopeLists{};
  tables.permissionManifests = {"core",           "core:app",  "core:event",   "core:image",  "core:menu", "core:path",
                                "core:resources", "core:tray", "core:webview", "core:window", "dialog",    "export", "fs", "media", "interpolation", "sound"};
  return tables;
}

// Matches the whole text, case-sensitively, without recursion, by remembering the latest star and
// going back to it on a mismatch. For "ma*n" and "main", 'm' and 'a' match, the star is noted at
// text position 2, 'n' fails against 'i', and the retry from position 3 matches 'n'.
bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star begins by covering no characters; mark is where the text after it is currently
      // assumed to start.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Lets the star cover one more character and tries the rest of the pattern again from there.
      // Since mark only grows, the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, what remains of the pattern may only be stars: "main*" matches "main",
  // but "main?" does not.
  return p == pattern.size();
}

// A matching denial wins over any allowance, because the denied grants are searched first. Keys
// without the "plugin:" prefix are allowed without consulting the tables, whereas a prefixed key
// that has no entry is refused.
bool isCommandAllowed(const AccessControlTables& tables, std::string_view key, const CallOrigin& origin) {
  if (key.rfind("plugin:", 0) != 0) return true;
  const std::string k(key);
  if (const auto denied = tables.deniedCommands.find(k); denied != tables.deniedCommands.end())
    for (const auto& grant : denied->second)
      if (grantMatches(grant, origin)) return false;
  const auto allowed = tables.allowedCommands.find(k);
  if (allowed == tables.allowedCommands.end()) return false;
  for (const auto& grant : allowed->second)
    if (grantMatches(grant, origin)) return true;
  return false;
}

// Follows the same two steps as grantMatches, page kind first and then label, but on the
// capability, which may admit local pages and several remote patterns at once.
bool callerHoldsCapability(const AccessControlTables& tables, const CallOrigin& origin) {
  const auto& cap = tables.capability;
  bool contextMatches = cap.localPages && origin.localPage;
  // A local page is not compared with the remote patterns, so localPages alone decides for it.
  for (const auto& pattern : cap.remoteOrigins)
    if (!origin.localPage && globMatch(pattern, origin.pageOrigin)) contextMatches = true;
  if (!contextMatches) return false;
  for (const auto& w : cap.windows)
    if (globMatch(w, origin.windowLabel)) return true;
  for (const auto& w : cap.webviews)
    if (globMatch(w, origin.webviewLabel)) return true;
  return false;
}

}  // namespace vexmoor
