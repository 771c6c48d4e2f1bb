// Scripts added to every page of the window before the page's own scripts run. They reach the native side
// only through `window.__VEXMOOR_IPC__.post(text) -> Promise<text>`, which the platform backend defines.
#pragma once

#include <string>
#include <vector>

namespace vexmoor {

// The three page API scripts, in order: the page API bundle (`window.__VEXMOOR__` with `core.invoke` and
// one member per core module), the dialog plug-in's API and the file-system plug-in's API.
std::vector<std::string> pageApiScripts();

// The dialog plug-in's page script: `window.alert` sends "plugin:dialog|message" and returns at once.
std::string dialogPluginPageScript();

// The shell's own page scripts: Ctrl+Shift+I toggles the developer tools.
std::vector<std::string> framePageScripts();

}  // namespace vexmoor
