#include "shell/modules.hpp"

#include <cmath>
#include <filesystem>
#include <sstream>

#include "assets/text.hpp"
#include "shell/greet.hpp"

namespace vexmoor {

namespace fs = std::filesystem;

namespace {

std::string unsupported(const std::string& module, const std::string& command) {
  return "command " + command + " of plugin " + module + " is not available on this platform";
}

// Window and web-view commands may name their target; only our one label exists.
bool targetsLabel(const CommandCall& call, const std::string& label) {
  if (!call.args.is_object() || !call.args.contains("label")) return true;
  const Json& value = call.args["label"];
  return value.is_null() || (value.is_string() && value.get<std::string>() == label);
}

Json physicalSize(int width, int height, double scale) {
  return {{"width", std::lround(width * scale)}, {"height", std::lround(height * scale)}};
}

const Json& optionsOf(const CommandCall& call) {
  static const Json kEmpty = Json::object();
  if (!call.args.is_object()) return kEmpty;
  const auto it = call.args.find("options");
  return it != call.args.end() && it->is_object() ? *it : kEmpty;
}

template <typename T>
T option(const Json& options, const char* key, T fallback) {
  const auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const Json::exception&) {
    return fallback;
  }
}

}  // namespace

int ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  const int rid = next_++;
  resources_[rid] = std::move(resource);
  return rid;
}

bool ResourceTable::close(int rid) {
  std::lock_guard lock(mutex_);
  return resources_.erase(rid) > 0;
}

void AppModule::call(const std::string& command, const CommandCall&, Responder responder) {
  const auto& config = context_.configuration;
  if (command == "name") return responder.resolve(context_.packageInformation.name);
  if (command == "version") return responder.resolve(context_.packageInformation.version.toString());
  if (command == "identifier") return responder.resolve(config.identifier);
  if (command == "framework_version") return responder.resolve(host_.frameworkVersion());
  if (command == "bundle_type") return responder.resolve(nullptr);  // not run from an installer package
  if (command == "supports_multiple_windows") return responder.resolve(false);
  responder.reject(unsupported("app", command));
}

void WindowModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (!targetsLabel(call, label_)) return responder.reject("window not found");
  if (command == "get_all_windows") return responder.resolve(Json::array({label_}));
  if (command == "internal_toggle_maximize") {
    host_.toggleMaximize();
    return responder.resolve(nullptr);
  }
  const platform::WindowState s = host_.windowState();
  if (command == "title") return responder.resolve(s.title);
  if (command == "inner_size") return responder.resolve(physicalSize(s.innerWidth, s.innerHeight, s.scaleFactor));
  if (command == "outer_size") return responder.resolve(physicalSize(s.outerWidth, s.outerHeight, s.scaleFactor));
  if (command == "scale_factor") return responder.resolve(s.scaleFactor);
  if (command == "theme") return responder.resolve(s.theme);
  const std::map<std::string, bool> flags = {
      {"is_maximized", s.maximized}, {"is_minimized", s.minimized},     {"is_fullscreen", s.fullscreen},
      {"is_focused", s.focused},     {"is_visible", s.visible},         {"is_decorated", s.decorated},
      {"is_resizable", s.resizable}, {"is_maximizable", s.maximizable}, {"is_minimizable", s.minimizable},
      {"is_closable", s.closable},   {"is_enabled", s.enabled},         {"is_always_on_top", s.alwaysOnTop},
  };
  if (const auto it = flags.find(command); it != flags.end()) return responder.resolve(it->second);
  responder.reject(unsupported("window", command));
}

void WebviewModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (!targetsLabel(call, label_)) return responder.reject("webview not found");
  if (command == "internal_toggle_devtools") {
    host_.toggleDeveloperTools();
    return responder.resolve(nullptr);
  }
  if (command == "get_all_webviews")
    return responder.resolve(Json::array({{{"label", label_}, {"windowLabel", label_}}}));
  const platform::WindowState s = host_.windowState();
  // The web view fills the window's whole client area.
  if (command == "webview_position") return responder.resolve({{"x", 0}, {"y", 0}});
  if (command == "webview_size") return responder.resolve(physicalSize(s.innerWidth, s.innerHeight, s.scaleFactor));
  responder.reject(unsupported("webview", command));
}

void ResourcesModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command != "close") return responder.reject(unsupported("resources", command));
  if (!call.args.is_object() || !call.args.contains("rid") || !call.args["rid"].is_number_integer())
    return responder.reject("invalid args `rid` for command `close`: command close missing required key rid");
  if (!resources_->close(call.args["rid"].get<int>())) return responder.reject("resource id is invalid");
  responder.resolve(nullptr);
}

void DialogPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "message") {
    const StringArgument message = readStringArgument(call, "message", "message");
    if (!message.value) return responder.reject(message.error);
    platform::MessageDialogRequest request;
    request.message = *message.value;
    request.title = option<std::string>(call.args, "title", "Vexmoor Editor");
    request.kind = option<std::string>(call.args, "kind", "info");
    request.okLabel = option<std::string>(call.args, "okLabel", "OK");
    request.cancelLabel = option<std::string>(call.args, "cancelLabel", "");
    // Answers when the box is closed; the caller decides whether to wait for it.
    host_.showMessageDialog(request, [responder](bool first) { responder.resolve(first); });
    return;
  }
  if (command == "open" || command == "save") {
    const Json& options = optionsOf(call);
    platform::FileDialogRequest request;
    request.save = command == "save";
    request.directory = !request.save && option<bool>(options, "directory", false);
    request.multiple = !request.save && option<bool>(options, "multiple", false);
    request.title = option<std::string>(options, "title", "");
    request.defaultPath = option<std::string>(options, "defaultPath", "");
    if (const auto filters = options.find("filters"); filters != options.end() && filters->is_array())
      for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        platform::FileFilter filter{option<std::string>(f, "name", ""),
                                    option<std::vector<std::string>>(f, "extensions", {})};
        request.filters.push_back(std::move(filter));
      }
    const bool recursive = option<bool>(options, "recursive", false);
    const bool multiple = request.multiple;
    const bool directory = request.directory;
    auto scope = scope_;
    host_.showFileDialog(request,
                         [responder, scope, multiple, directory, recursive](const std::vector<fs::path>& picked) {
                           if (picked.empty()) return responder.resolve(nullptr);
                           Json paths = Json::array();
                           for (const auto& p : picked) {
                             if (directory)
                               scope->allowDirectory(p, recursive);
                             else
                               scope->allowFile(p);
                             paths.push_back(p.string());
                           }
                           responder.resolve(multiple ? paths : paths[0]);
                         });
    return;
  }
  responder.reject(unsupported("dialog", command));
}

namespace {

struct LineReader {
  std::ifstream in;
};

std::string readWhole(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "failed to open file at path: " + path.string();
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void FsPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "read_text_file_lines_next") {
    if (!call.args.is_object() || !call.args.contains("rid") || !call.args["rid"].is_number_integer())
      return responder.reject(
          "invalid args `rid` for command `read_text_file_lines_next`: command read_text_file_lines_next missing "
          "required key rid");
    const auto reader = resources_->get<LineReader>(call.args["rid"].get<int>());
    if (!reader) return responder.reject("resource id is invalid");
    std::string line;
    if (std::getline(reader->in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return responder.resolve(Json::array({toUtf8Lossy(line), false}));
    }
    return responder.resolve(Json::array({nullptr, true}));
  }

  const StringArgument pathArg = readStringArgument(call, "path", command);
  if (!pathArg.value) return responder.reject(pathArg.error);
  const std::string& text = *pathArg.value;
  const fs::path path(text);
  if (!scope_->isAllowed(path)) return responder.reject("forbidden path: " + text);

  std::error_code ec;
  if (command == "exists") return responder.resolve(fs::exists(path, ec));
  if (command == "mkdir") {
    const bool recursive = option<bool>(optionsOf(call), "recursive", false);
    if (recursive)
      fs::create_directories(path, ec);
    else
      fs::create_directory(path, ec);
    if (ec) return responder.reject("failed to create directory at path: " + text + " with error: " + ec.message());
    return responder.resolve(nullptr);
  }
  if (command == "read_dir") {
    Json entries = Json::array();
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(e)},
                         {"isFile", it->is_regular_file(e)},
                         {"isSymlink", it->is_symlink(e)}});
    }
    if (ec) return responder.reject("failed to read directory at path: " + text + " with error: " + ec.message());
    return responder.resolve(entries);
  }
  if (command == "read_file" || command == "read_text_file") {
    std::string error;
    const std::string bytes = readWhole(path, error);
    if (!error.empty()) return responder.reject(error);
    if (command == "read_text_file") return responder.resolve(toUtf8Lossy(bytes));
    Json array = Json::array();
    for (const char c : bytes) array.push_back(static_cast<uint8_t>(c));
    return responder.resolve(array);
  }
  if (command == "read_text_file_lines") {
    auto reader = std::make_shared<LineReader>();
    reader->in.open(path, std::ios::binary);
    if (!reader->in) return responder.reject("failed to open file at path: " + text);
    return responder.resolve(resources_->add(reader));
  }
  responder.reject(unsupported("fs", command));
}

}  // namespace vexmoor
